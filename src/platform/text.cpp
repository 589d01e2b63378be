// Text in the default font: characters laid out in 16-pixel cells from the
// system's glyphs (glyphs.hpp), cached, and drawn with their ink kept inside
// the text's cells and the screen.
#include "platform/text.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/back_buffer.hpp"
#include "platform/backend.hpp"
#include "platform/glyphs.hpp"
#include "platform/log.hpp"
#include "platform/platform_testing.hpp"

namespace platform {
namespace {

// The cache belongs to the font and goes with it, so glyphs of an earlier face are not drawn after
// a new one is opened.
struct Font {
  int ascent = 0;
  std::unordered_map<char32_t, Glyph> glyphs;
};

std::unique_ptr<Font>& font() {
  static std::unique_ptr<Font> f;
  return f;
}

// Renders a character on first use. The reference stays valid while others are added, because
// unordered_map does not move its elements when it grows; closing the font ends it.
const Glyph& glyph_for(Font& f, char32_t code_point) {
  auto it = f.glyphs.find(code_point);
  if (it == f.glyphs.end()) it = f.glyphs.emplace(code_point, render_glyph(code_point)).first;
  return it->second;
}

// Characters that only move the pen: spaces and control characters.
bool is_blank(char32_t c) { return c <= 0x20 || c == 0x3000; }

// Blanks get a fixed advance without rendering a glyph. A line feed or tab is therefore 8 pixels
// wide like a space, and does not start a new line.
int advance_of(Font& f, char32_t c) {
  if (is_blank(c)) return c == 0x3000 ? kFullWidth : kHalfWidth;
  return glyph_for(f, c).advance;
}

}  // namespace

// `pos` must lie inside the text, since the lead byte is read unchecked.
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
  // The remaining length counts the lead byte, so it must be greater than `extra`. A text ending
  // in E3 81 has 2 bytes left where 3 are needed: E3 gives one U+FFFD, then the stray 81 gives
  // another.
  if (extra < 0 || text.size() - pos <= static_cast<std::size_t>(extra)) {
    ++pos;
    return 0xFFFD;
  }
  // The mask keeps the lead's payload bits, 0x0F for a three-byte form. E3 81 82 goes from 3 to
  // 0xC1 to 0x3042.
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
  // Rejects characters written longer than needed, such as C0 80 for 0, and also surrogates and
  // values past the end of Unicode.
  if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return c;
}

bool font_open(const FaceChoice& choice) {
  // The old font goes first, so a failure below leaves no font open and the text functions return
  // -1.
  font_close();
  if (!choice.shortfall.empty()) {
    tell_user(choice.shortfall);
    log_format("既定のフォントでは描けない文字があります：%s", choice.shortfall.c_str());
  }
  const int ascent = glyphs_open(choice.face);
  if (ascent < 0) return false;
  log_format("フォント：%s %s", choice.face.family.c_str(),
             choice.face.path.empty() ? "(system)" : choice.face.path.c_str());
  auto f = std::make_unique<Font>();
  f->ascent = ascent;
  font() = std::move(f);
  return true;
}

void font_close() {
  // Pairs each glyphs_close with a successful glyphs_open; repeated calls do nothing.
  if (!font()) return;
  glyphs_close();
  font().reset();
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
  // Measured before drawing because the right clip edge depends on the whole width.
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
    // y + ascent is the baseline and g.top counts up from it: with ascent 14 and top 12 the glyph
    // starts at y + 2.
    int gy = y + f->ascent - g.top;
    // The ranges are in the glyph's own rows and columns. With gx at -4 and the clip at 0, columns
    // start at 4; a glyph wholly outside gets an empty range. These bounds also keep gy + row from
    // being negative when it is cast below.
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
  // The sum is a pixel count only while each ink byte is 0 or 1; draw_text accepts any non-zero
  // value.
  for (std::uint8_t set : g.ink) box.pixels += set;
  return box;
}

int MeasureText(const char* text) { return text == nullptr ? -1 : text_width(text); }

}  // namespace platform
