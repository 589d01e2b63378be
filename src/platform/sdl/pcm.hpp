// PCM sample layouts, and the one conversion that needs no converter.
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/wave.hpp"

namespace platform {

// The layout the mixer plays, which every clip is converted to.
struct OutputFormat {
  SDL_AudioFormat format = 0;
  int channels = 0;
  int rate = 0;
};

// The layout of plain PCM or float samples, which need no decoding.
struct PlainFormat {
  SDL_AudioFormat format = 0;
  int channels = 0;
  int rate = 0;
  int block = 0;  // bytes per sample frame
};

// The plain layout a WAVE format record describes, or nullopt for a codec
// that SDL's decoder must handle (or a record whose fields contradict each
// other).
std::optional<PlainFormat> plain_format(
    const std::array<std::uint8_t, kFormatRecordSize>& format_record);

// True for mono 16-bit samples at the output's rate when the output is 16-bit
// stereo: their samples are only duplicated, so they reach the output bit for
// bit (SDL's general converter goes through float and is not exact).
bool duplicates_mono16(const OutputFormat& output, SDL_AudioFormat format, int channels, int rate);

// Appends each of the 16-bit samples in pcm[0, length) twice to `out`.
void duplicate_mono16(const std::uint8_t* pcm, std::size_t length, std::vector<std::uint8_t>& out);

}  // namespace platform
