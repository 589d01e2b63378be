// The default font's glyphs from FreeType: a face file opened at the 16-pixel
// cell, each glyph emboldened towards weight 600 and rendered 1-bit.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/glyphs.hpp"

namespace platform {
namespace {

// Emboldening towards weight 600, in 26.6 pixels of extra stroke width.
constexpr FT_Pos kEmboldenStrength = 40;

struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

Face& face() {
  static Face f;
  return f;
}

// The baseline's depth in the 16-pixel cell: the face's ascender share of its
// ascender-to-descender height, scaled to the cell. FreeType's size metric
// rounds the ascender on its own (15 for IPAGothic, whose share gives 14), which
// would put every line a pixel low and push the lowest row of ink out of the cell.
int cell_ascent(FT_Face face) {
  long above = face->ascender;
  long below = -static_cast<long>(face->descender);
  if (above <= 0 || below < 0) {
    // No usable design metrics (a bitmap-only face): the size metric is all there is.
    return std::clamp(static_cast<int>((face->size->metrics.ascender + 32) >> 6), 0, kCellHeight);
  }
  return static_cast<int>((above * kCellHeight * 2 + (above + below)) / (2 * (above + below)));
}

}  // namespace

int glyphs_open(const FaceFile& file) {
  glyphs_close();
  if (file.path.empty()) return -1;
  Face& f = face();
  if (FT_Init_FreeType(&f.library) != 0) return -1;
  if (FT_New_Face(f.library, file.path.c_str(), file.index, &f.face) != 0 ||
      FT_Set_Pixel_Sizes(f.face, 0, kCellHeight) != 0) {
    glyphs_close();
    return -1;
  }
  return cell_ascent(f.face);
}

void glyphs_close() {
  Face& f = face();
  if (f.face != nullptr) FT_Done_Face(f.face);
  if (f.library != nullptr) FT_Done_FreeType(f.library);
  f = Face{};
}

Glyph render_glyph(char32_t code_point) {
  Glyph glyph;
  Face& f = face();
  if (f.face == nullptr) return glyph;
  FT_UInt index = FT_Get_Char_Index(f.face, code_point);
  glyph.missing = index == 0;  // drawn as the face's own stand-in, its glyph 0
  if (FT_Load_Glyph(f.face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) != 0) return glyph;
  FT_GlyphSlot slot = f.face->glyph;
  // Fixed pitch: the face's own advance decides between half and full width.
  int advance = static_cast<int>((slot->advance.x + 32) >> 6);
  glyph.advance = advance <= (kHalfWidth + kFullWidth) / 2 ? kHalfWidth : kFullWidth;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline_EmboldenXY(&slot->outline, kEmboldenStrength, 0);
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.height = static_cast<int>(bitmap.rows);
  glyph.ink.resize(static_cast<std::size_t>(glyph.width) * glyph.height);
  for (int y = 0; y < glyph.height; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (int x = 0; x < glyph.width; ++x) {
      glyph.ink[static_cast<std::size_t>(y) * glyph.width + x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
  }
  return glyph;
}

}  // namespace platform
