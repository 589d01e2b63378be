// Which face the default font is made from. The game's layout was made with
// "ＭＳ ゴシック": its 16-pixel cell, 8-pixel half-width and 16-pixel
// full-width advances. That face is used where the system has it; then
// IPAGothic, which has the same metrics (installed, or the file shipped beside
// the program); then whichever of the system's faces draws every character of
// the game's texts inside its cell, measured by rendering them. When none
// does, the best of them is used, and the person who started the game is told
// what it lacks.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/glyphs.hpp"

namespace platform {

// Every character that the game's texts draw in the default font (the digits
// for its scores), each once; spaces only advance and are not listed.
inline constexpr std::u32string_view kGameCharacters =
    U"!()0123456789:CES[]"
    U"「」！。・"
    U"あいくけこさしすたちってでなのまゆりを"
    U"アキグケコジスチャョンーパポ"
    U"下入了力勝夢手果終結負霊";

// How one face draws `characters`, found by rendering each of them.
struct FaceFit {
  bool opened = false;
  std::u32string missing;  // characters the face has no glyph for
  std::u32string outside;  // characters whose ink leaves the cell's rows, or whose
                           // advance is not the cell's (8 half-width, 16 full-width)
  bool fits() const { return opened && missing.empty() && outside.empty(); }
};
// Opens `face` with the glyph renderer, so not while the default font is open.
FaceFit measure_face(const FaceFile& face, std::u32string_view characters);

// One step of the search: a family the system must really have, a file
// shipped beside the program, or the system's faces that cover the text best.
struct FaceStep {
  enum Kind { kNamed, kShipped, kCovering } kind;
  const char* family = "";
  const char* file = "";
};

inline constexpr FaceStep kDefaultFaceOrder[] = {
    {FaceStep::kNamed, "ＭＳ ゴシック"},
    {FaceStep::kNamed, "MS Gothic"},
    {FaceStep::kNamed, "IPAGothic"},
    {FaceStep::kShipped, "IPAGothic", "ipag.ttf"},
    {FaceStep::kCovering},
};

struct FaceChoice {
  FaceFile face;          // empty when the system offers no face at all
  std::string shortfall;  // one line on what the face cannot draw; empty when it draws all
};

// Takes the first named or shipped face that opens, else the first covering
// face that fits `characters`, else the covering face that fits best. Touches
// only the glyph renderer (not while the default font is open), so it may run
// on another thread while the window opens.
FaceChoice choose_face(std::span<const FaceStep> order, std::u32string_view characters);

// choose_face over kDefaultFaceOrder and kGameCharacters.
FaceChoice choose_default_face();

}  // namespace platform
