// The system's part of the default font: finding the face (FaceFile and
// find_default_face in text.hpp) and rendering its glyphs, 1-bit, emboldened
// to weight 600, for a 16-pixel cell. text.cpp lays them out and caches them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.hpp"

namespace platform {

inline constexpr int kHalfWidth = 8;
inline constexpr int kFullWidth = 16;

struct Glyph {
  int advance = kHalfWidth;  // fixed pitch: kHalfWidth or kFullWidth
  int left = 0;              // from the pen position to the bitmap's left edge
  int top = 0;               // from the baseline up to the bitmap's top edge
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> ink;  // width * height, 1 where the glyph is set
};

// Opens `face` at the 16-pixel cell. Returns the baseline's depth in the cell
// (the ascent), or -1 when the face cannot be opened.
int glyphs_open(const FaceFile& face);
void glyphs_close();

// The glyph of one character; an empty glyph of half width when the face
// cannot render it.
Glyph render_glyph(char32_t code_point);

}  // namespace platform
