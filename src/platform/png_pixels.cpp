#include "platform/png_pixels.hpp"

#include "archive/bytes.hpp"

namespace platform {
namespace {

struct Samples {
  std::uint32_t v[4] = {};  // red, green, blue, alpha (or grey, or index, in v[0])
};

int channel_count(Layout layout) {
  switch (layout) {
    case Layout::kGrey:
    case Layout::kIndexed:
      return 1;
    case Layout::kBgr:
    case Layout::kRgb:
      return 3;
    default:
      return 4;
  }
}

// The row's sample `index`: packed from the top of each byte below 8 bits,
// little-endian at 16.
std::uint32_t sample(const std::uint8_t* row, std::size_t index, int depth) {
  if (depth == 8) return row[index];
  if (depth == 16) return archive::ReadLe16(row + 2 * index);
  const std::size_t bit = index * static_cast<std::size_t>(depth);
  const int shift = 8 - depth - static_cast<int>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << depth) - 1);
}

Samples read_pixel(const std::uint8_t* row, int x, const PixelLayout& from) {
  const int n = channel_count(from.layout);
  std::uint32_t raw[4] = {};
  for (int k = 0; k < n; ++k) {
    raw[k] = sample(row, static_cast<std::size_t>(x) * n + static_cast<std::size_t>(k), from.depth);
  }
  Samples s;
  const std::uint32_t opaque = (1u << from.depth) - 1;
  switch (from.layout) {
    case Layout::kGrey:
      s.v[0] = s.v[1] = s.v[2] = raw[0];
      s.v[3] = opaque;
      break;
    case Layout::kIndexed:
      s.v[0] = raw[0];
      break;
    case Layout::kBgr:
    case Layout::kBgrx:
    case Layout::kBgra:
      s.v[0] = raw[2];
      s.v[1] = raw[1];
      s.v[2] = raw[0];
      s.v[3] = from.layout == Layout::kBgra ? raw[3] : opaque;
      break;
    default:
      s.v[0] = raw[0];
      s.v[1] = raw[1];
      s.v[2] = raw[2];
      s.v[3] = from.layout == Layout::kRgba ? raw[3] : opaque;
      break;
  }
  return s;
}

// To 8 bits as libpng does: the high byte of 16, bit replication below 8.
std::uint32_t to8(std::uint32_t v, int depth) {
  if (depth == 16) return v >> 8;
  if (depth == 8) return v;
  return v * 255 / ((1u << depth) - 1);
}

// The alpha rules: RGBA keeps its alpha; palette and RGB pictures with a
// tRNS chunk gain one from it; grey pictures (with or without alpha or tRNS)
// and the rest have none.
bool keeps_alpha(const PngHeader& header, const PngChunks& chunks) {
  return header.colour_type == 6 ||
         (chunks.has_trns && (header.colour_type == 2 || header.colour_type == 3));
}

// A layout of a depth its channels allow, and rows that hold the whole
// picture in it.
bool fits(std::span<const std::uint8_t> rows, std::size_t stride, const PixelLayout& from,
          int width, int height) {
  const int depth = from.depth;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
  if ((from.layout != Layout::kGrey && from.layout != Layout::kIndexed && depth < 8) ||
      (from.layout == Layout::kIndexed && depth > 8)) {
    return false;
  }
  // Samples are packed: a pixel is its channels and nothing else. Both sides
  // are at most kMaxPngSide and a pixel at most 64 bits, so no product below
  // overflows.
  if (from.bits_per_pixel != channel_count(from.layout) * depth || width < 1 || height < 1 ||
      width > static_cast<int>(kMaxPngSide) || height > static_cast<int>(kMaxPngSide)) {
    return false;
  }
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * from.bits_per_pixel + 7) / 8;
  return stride >= row_bytes &&
         rows.size() >= stride * (static_cast<std::size_t>(height) - 1) + row_bytes;
}

}  // namespace

bool convert_pixels(std::span<const std::uint8_t> rows, std::size_t stride, const PixelLayout& from,
                    const PngHeader& header, const PngChunks& chunks, DecodedPng& out) {
  if (!fits(rows, stride, from, out.width, out.height)) return false;
  out.has_alpha = keeps_alpha(header, chunks);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  // A colour key applies where the codec's pixels still hold the file's own
  // samples (same depth, no alpha of its own): RGB with tRNS.
  const bool key_by_trns = header.colour_type == 2 && chunks.has_trns &&
                           from.layout != Layout::kBgra && from.layout != Layout::kRgba &&
                           from.depth == header.bit_depth;
  std::uint32_t* pixel = out.pixels.data();
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* row = rows.data() + stride * static_cast<std::size_t>(y);
    for (int x = 0; x < out.width; ++x) {
      const Samples s = read_pixel(row, x, from);
      std::uint32_t argb = 0;
      if (from.layout == Layout::kIndexed) {
        argb = chunks.palette[s.v[0] & 0xFF];
      } else {
        std::uint32_t alpha = to8(s.v[3], from.depth);
        if (key_by_trns && s.v[0] == chunks.trns_colour[0] && s.v[1] == chunks.trns_colour[1] &&
            s.v[2] == chunks.trns_colour[2]) {
          alpha = 0;
        }
        argb = alpha << 24 | to8(s.v[0], from.depth) << 16 | to8(s.v[1], from.depth) << 8 |
               to8(s.v[2], from.depth);
      }
      *pixel++ = out.has_alpha ? argb : (argb | 0xFF000000u);
    }
  }
  return true;
}

}  // namespace platform
