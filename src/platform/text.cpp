// The default font: fontconfig finds the face, FreeType renders it.
//
// The face asked for is "ＭＳ ゴシック" (or "MS Gothic"); fontconfig answers
// every query with some face, so the answer is used only when its family
// really is that one. Otherwise the Japanese monospace default is used
// (IPAGothic on Debian), whose advances at 16 pixels are 8 and 16.
#include "platform/text.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/back_buffer.hpp"
#include "platform/log.hpp"
#include "platform/platform_testing.hpp"

namespace platform {
namespace {

constexpr int kHalfWidth = 8;
constexpr int kFullWidth = 16;
// Emboldening towards weight 600, in 26.6 pixels of extra stroke width.
constexpr FT_Pos kEmboldenStrength = 40;

struct Glyph {
  int advance = kHalfWidth;
  int left = 0;  // from the pen position to the bitmap's left edge
  int top = 0;   // from the baseline up to the bitmap's top edge
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> ink;  // width * height, 1 where the glyph is set
};

struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int ascent = 0;
  std::unordered_map<char32_t, Glyph> glyphs;
};

std::unique_ptr<Font>& font() {
  static std::unique_ptr<Font> f;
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

Glyph render_glyph(Font& f, char32_t code_point) {
  Glyph glyph;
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

const Glyph& glyph_for(Font& f, char32_t code_point) {
  auto it = f.glyphs.find(code_point);
  if (it == f.glyphs.end()) it = f.glyphs.emplace(code_point, render_glyph(f, code_point)).first;
  return it->second;
}

// Characters that only move the pen: spaces and control characters.
bool is_blank(char32_t c) { return c <= 0x20 || c == 0x3000; }

int advance_of(Font& f, char32_t c) {
  if (is_blank(c)) return c == 0x3000 ? kFullWidth : kHalfWidth;
  return glyph_for(f, c).advance;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  int extra = lead < 0x80             ? 0
              : (lead & 0xE0) == 0xC0 ? 1
              : (lead & 0xF0) == 0xE0 ? 2
              : (lead & 0xF8) == 0xF0 ? 3
                                      : -1;
  if (extra == 0) {
    ++pos;
    return lead;
  }
  if (extra < 0 || text.size() - pos <= static_cast<std::size_t>(extra)) {
    ++pos;
    return 0xFFFD;
  }
  char32_t c = lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = c << 6 | (b & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return c;
}

FaceFile find_default_face() {
  FaceFile face;
  if (!find_face(face.path, face.index)) face = FaceFile{};
  FcFini();
  return face;
}

bool font_open(const FaceFile& face) {
  font_close();
  if (face.path.empty()) return false;
  const std::string& file = face.path;
  auto f = std::make_unique<Font>();
  if (FT_Init_FreeType(&f->library) != 0) return false;
  if (FT_New_Face(f->library, file.c_str(), face.index, &f->face) != 0 ||
      FT_Set_Pixel_Sizes(f->face, 0, kCellHeight) != 0) {
    if (f->face != nullptr) FT_Done_Face(f->face);
    FT_Done_FreeType(f->library);
    return false;
  }
  f->ascent = cell_ascent(f->face);
  log_format("フォント：%s %s", f->face->family_name ? f->face->family_name : "?", file.c_str());
  font() = std::move(f);
  return true;
}

void font_close() {
  std::unique_ptr<Font>& f = font();
  if (!f) return;
  if (f->face != nullptr) FT_Done_Face(f->face);
  if (f->library != nullptr) FT_Done_FreeType(f->library);
  f.reset();
}

int text_width(std::string_view text) {
  Font* f = font().get();
  if (f == nullptr) return -1;
  int width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    width += advance_of(*f, c);
  }
  return width;
}

int draw_text(std::uint32_t* target, int x, int y, std::uint32_t colour, std::string_view text) {
  Font* f = font().get();
  if (f == nullptr) return -1;
  int width = text_width(text);
  // Ink stays inside the text's cells and the screen.
  int clip_left = std::max(x, 0);
  int clip_right = std::min(x + width, kScreenWidth);
  int clip_top = std::max(y, 0);
  int clip_bottom = std::min(y + kCellHeight, kScreenHeight);
  int pen = x;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (is_blank(c)) {
      pen += advance_of(*f, c);
      continue;
    }
    const Glyph& g = glyph_for(*f, c);
    int gx = pen + g.left;
    int gy = y + f->ascent - g.top;
    int row_from = std::max(0, clip_top - gy);
    int row_to = std::min(g.height, clip_bottom - gy);
    int col_from = std::max(0, clip_left - gx);
    int col_to = std::min(g.width, clip_right - gx);
    for (int row = row_from; row < row_to; ++row) {
      const std::uint8_t* ink = g.ink.data() + static_cast<std::size_t>(row) * g.width;
      std::uint32_t* dst = target + static_cast<std::size_t>(gy + row) * kScreenWidth;
      for (int col = col_from; col < col_to; ++col) {
        if (ink[col]) dst[gx + col] = colour;
      }
    }
    pen += g.advance;
  }
  return width;
}

InkBox ink_box(char32_t c) {
  Font* f = font().get();
  InkBox box;
  if (f == nullptr || is_blank(c)) return box;
  const Glyph& g = glyph_for(*f, c);
  box.left = g.left;
  box.top = f->ascent - g.top;
  box.width = g.width;
  box.height = g.height;
  for (std::uint8_t set : g.ink) box.pixels += set;
  return box;
}

int MeasureText(const char* text) { return text == nullptr ? -1 : text_width(text); }

}  // namespace platform
