// Text in the default font: a 16-pixel cell, 1-bit glyphs, fixed pitch (8
// pixels for half-width characters, 16 for full-width ones).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/face_choice.hpp"
#include "platform/glyphs.hpp"

namespace platform {

// Creates the font from the chosen face, after saying on stderr and in the log
// what that face cannot draw, if anything. False when there is no face.
bool font_open(const FaceChoice& choice);
void font_close();

// Draws UTF-8 `text` with the top-left of its first cell at (x, y) into the
// 640 x 480 target, clipped to the screen and to the text's cells. Returns the
// text's width (its ink lies within that many pixels from x, and within the
// cell's 16 rows from y), or -1 when there is no font.
int draw_text(std::uint32_t* target, int x, int y, std::uint32_t colour, std::string_view text);

// The width in pixels of `text`, or -1 when there is no font.
int text_width(std::string_view text);

// Where a character's ink falls, before any clipping: `left` from the pen,
// `top` from the top of the cell, and how many pixels are set. All zero for
// blanks and when there is no font.
struct InkBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int pixels = 0;
};
InkBox ink_box(char32_t c);

// Decodes one UTF-8 character at `pos` and moves past it. Malformed bytes give
// U+FFFD and are skipped one at a time.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace platform
