// Hooks for tests and benchmarks only; the game never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The back buffer's 640 x 480 pixels, row by row, or nullptr when the
// platform is not running.
const std::uint32_t* BackBufferPixels();

// The file whose exclusive lock keeps a second copy from starting.
std::string LockPath();

// The width in pixels that DrawFormattedText gives the UTF-8 text, or -1 when
// there is no font.
int MeasureText(const char* text);

// Clips longer than this many seconds (180 by default) are streamed from their
// file; applies to clips loaded afterwards.
void SetStreamThresholdSeconds(double seconds);

// True when the clip was judged to play from its file rather than from
// memory (with an audio device or without).
bool IsStreamedClip(int sound);

// The bytes a streamed clip's voice holds queued and not yet sounded, in the
// form its backend plays (the mixer's on SDL, the played form on Windows).
std::size_t StreamedClipQueuedBytes(int sound);

}  // namespace platform
