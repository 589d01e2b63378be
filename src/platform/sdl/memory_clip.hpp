// Clips decoded whole at load: the samples of a WAVE file converted once to
// the mixer's format and held in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sdl/pcm.hpp"
#include "platform/wave.hpp"

namespace platform {

// Decodes the clip of `file`, as walked by `walk`, into `samples` in the
// output's format. Plain PCM and float samples are read and converted a piece
// at a time, so that the samples are all a clip holds; other codecs go
// through SDL's WAV decoder, which takes the format and data chunks whole.
// Without an output (no audio device) the clip is still read, to judge it,
// but no samples are kept. False when the clip cannot be read, decoded or
// converted.
bool decode_clip(const WaveSource& file, const WaveWalk& walk, const OutputFormat* output,
                 std::vector<std::uint8_t>& samples);

}  // namespace platform
