// The system's part of the default font: listing the faces it has, and
// rendering one face's glyphs 1-bit, emboldened to weight 600, for a 16-pixel
// cell. Which face is used is decided by face_choice.cpp; text.cpp lays the
// glyphs out and caches them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr int kCellHeight = 16;
inline constexpr int kHalfWidth = 8;
inline constexpr int kFullWidth = 16;

// A face the renderer can open: its file (and the face's index in it), or,
// where the system renders installed faces by name, the family with an empty
// path. A family with a path is a file to register before use.
struct FaceFile {
  std::string path;
  int index = 0;
  std::string family;
};

struct Glyph {
  int advance = kHalfWidth;  // fixed pitch: kHalfWidth or kFullWidth
  int left = 0;              // from the pen position to the bitmap's left edge
  int top = 0;               // from the baseline up to the bitmap's top edge
  int width = 0;
  int height = 0;
  bool missing = false;           // the face lacks the character: this is its stand-in
  std::vector<std::uint8_t> ink;  // width * height, 1 where the glyph is set
};

// The faces the system really has under `family` (none for a family it would
// only substitute).
std::vector<FaceFile> faces_named(std::string_view family);

// The face in `file` beside the program, when the program ships one there.
FaceFile shipped_face(std::string_view file, std::string_view family);

// A few of the system's faces for monospace Japanese text, those that cover
// most of `characters` first; its default face for text where it has no better.
std::vector<FaceFile> faces_covering(std::u32string_view characters);

// Opens `face` at the 16-pixel cell. Returns the baseline's depth in the cell
// (the ascent), or -1 when the face cannot be opened.
int glyphs_open(const FaceFile& face);

// Closes the open face; safe when none is open.
void glyphs_close();

// The glyph of one character in the open face; an empty glyph of half width
// when there is no face or it cannot render the character.
Glyph render_glyph(char32_t code_point);

}  // namespace platform
