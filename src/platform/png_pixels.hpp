// The system codec's pixels, in whatever layout it decoded a PNG to, turned
// into the straight 0xAARRGGBB pixels and alpha that libpng's decoder gives
// the same file: samples of 16 bits keep their high byte, grey of 1, 2 or 4
// bits is scaled to 8, palettes and tRNS come from the file's own chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/png_chunks.hpp"
#include "platform/png_decode.hpp"

namespace platform {

enum class Layout {
  kGrey,     // one sample of `depth` bits
  kIndexed,  // one palette index of `depth` bits
  kBgr,      // three channels of `depth` bits, in this order (8 or 16)
  kRgb,
  kBgrx,  // the fourth channel unused
  kBgra,
  kRgba,
};

struct PixelLayout {
  Layout layout = Layout::kBgra;
  int depth = 8;  // bits per sample: 1, 2, 4, 8 or 16 (16-bit samples little-endian)
  int bits_per_pixel = 32;
};

// Rows of `stride` bytes, top to bottom. `out` has the picture's size set and
// gets pixels and has_alpha. False, with `out` untouched, when `from` is no
// layout above or `rows` is too short for the picture in it.
bool convert_pixels(std::span<const std::uint8_t> rows, std::size_t stride, const PixelLayout& from,
                    const PngHeader& header, const PngChunks& chunks, DecodedPng& out);

}  // namespace platform
