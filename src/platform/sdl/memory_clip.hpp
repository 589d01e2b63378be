// Clips decoded whole at load: the samples of a WAVE file held in memory,
// converted once to the mixer's format.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/sdl/pcm.hpp"
#include "platform/wave.hpp"

namespace platform {

// Decodes `file`, as walked by `walk`, into `samples` in the output's format.
// Plain PCM and float samples are taken straight from the file; other codecs
// go through SDL's WAV decoder. Without an output (no audio device) the clip
// is still decoded, to judge it, but no samples are kept. False when the clip
// cannot be decoded or converted.
bool decode_clip(std::span<const std::uint8_t> file, const WaveWalk& walk,
                 const OutputFormat* output, std::vector<std::uint8_t>& samples);

}  // namespace platform
