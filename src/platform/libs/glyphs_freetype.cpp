// The default font's glyphs on Linux: fontconfig finds the face, FreeType
// renders it.
//
// The face asked for is "ＭＳ ゴシック" (or "MS Gothic"); fontconfig answers
// every query with some face, so the answer is used only when its family
// really is that one. Otherwise the Japanese monospace default is used
// (IPAGothic on Debian), whose advances at 16 pixels are 8 and 16.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/glyphs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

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

bool family_is(FcPattern* pattern, const char* wanted) {
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    if (std::string_view(reinterpret_cast<const char*>(family)) == wanted) return true;
  }
  return false;
}
// Returns the face file and index for `query`, when fontconfig has a match
// whose family is `required` (or any match when `required` is null).
bool match_face(const char* query, const char* required, std::string& file, int& index) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(query));
  if (pattern == nullptr) return false;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  bool found = false;
  FcChar8* path = nullptr;
  if ((required == nullptr || family_is(match, required)) &&
      FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    found = true;
  }
  FcPatternDestroy(match);
  return found;
}

bool find_face(std::string& file, int& index) {
  if (!FcInit()) return false;
  return match_face("ＭＳ ゴシック", "ＭＳ ゴシック", file, index) ||
         match_face("MS Gothic", "MS Gothic", file, index) ||
         match_face("monospace:lang=ja", nullptr, file, index);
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

FaceFile find_default_face() {
  FaceFile face;
  if (!find_face(face.path, face.index)) face = FaceFile{};
  FcFini();
  return face;
}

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
  log_format("フォント：%s %s", f.face->family_name ? f.face->family_name : "?", file.path.c_str());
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
