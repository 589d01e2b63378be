// The default face's search: the steps of face_choice.hpp over what the
// system lists (glyphs.hpp), and the one line that says what the face found
// cannot draw.
#include "platform/face_choice.hpp"

#include <string>
#include <vector>

namespace platform {
namespace {

// The layout's cell widths: ASCII and half-width katakana take half a cell.
int cell_advance(char32_t c) {
  return c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F) ? kHalfWidth : kFullWidth;
}

// Appends one code point as one to four UTF-8 bytes. U+3042, for example, takes the three-byte
// branch: 0xE0 | 3, 0x80 | 1 and 0x80 | 2 give E3 81 82.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// An ascent of 0 still counts as opened; only a negative result is a failure. The face is closed
// again either way, so the caller has to reopen it to draw.
bool opens(const FaceFile& face) {
  const bool opened = glyphs_open(face) >= 0;
  glyphs_close();
  return opened;
}

// Fewer missing characters first, then fewer drawn outside the cell.
bool better(const FaceFit& a, const FaceFit& b) {
  if (a.missing.size() != b.missing.size()) return a.missing.size() < b.missing.size();
  return a.outside.size() < b.outside.size();
}

constexpr char kAdvice[] =
    "install fonts-ipafont-gothic (IPAGothic), or on Windows put ipag.ttf beside the program";

std::string shortfall_of(const FaceFile& face, const FaceFit& fit, std::u32string_view characters) {
  std::u32string japanese;
  for (char32_t c : characters) {
    // Every character from U+0080 up counts as Japanese here, full-width punctuation included.
    if (c >= 0x80) japanese += c;
  }
  const std::string name = face.family.empty() ? face.path : face.family;
  std::string line;
  // The two searches together test that both strings hold the same set of characters, whatever
  // their order. A face that also lacks one digit fails the first search and gets the counted line
  // instead. Without the empty check, a purely ASCII text with nothing missing would match too.
  if (!japanese.empty() && fit.missing.find_first_not_of(japanese) == std::u32string::npos &&
      japanese.find_first_not_of(fit.missing) == std::u32string::npos) {
    line = "no Japanese font is installed: " + name +
           " draws only the Latin letters of the game's texts";
  } else {
    line = name;
    if (!fit.missing.empty()) {
      line += " lacks " + std::to_string(fit.missing.size()) + " of the game's " +
              std::to_string(characters.size()) + " characters (" + utf8(fit.missing) + ")";
    }
    if (!fit.outside.empty()) {
      line += fit.missing.empty() ? " draws " : " and draws ";
      line += std::to_string(fit.outside.size()) + " of them beyond its 16-pixel cell, cut (" +
              utf8(fit.outside) + ")";
    }
  }
  return line + "; " + kAdvice;
}

}  // namespace

FaceFit measure_face(const FaceFile& face, std::u32string_view characters) {
  FaceFit fit;
  const int ascent = glyphs_open(face);
  fit.opened = ascent >= 0;
  if (!fit.opened) {
    glyphs_close();
    return fit;
  }
  for (char32_t c : characters) {
    // Without this skip a blank would be listed as missing, since it leaves no ink.
    if (c <= 0x20 || c == 0x3000) continue;  // blanks only advance
    const Glyph g = render_glyph(c);
    bool inked = false;
    for (std::uint8_t set : g.ink) inked = inked || set != 0;
    // The cell row of the bitmap's top edge, counted down from 0. With an ascent of 14 and g.top
    // of 12 it is row 2: a height of 14 ends exactly at 16 and fits, 15 does not.
    const int top = ascent - g.top;
    if (g.missing || !inked) {
      fit.missing += c;
    } else if (top < 0 || top + g.height > kCellHeight || g.advance != cell_advance(c)) {
      fit.outside += c;
    }
  }
  glyphs_close();
  return fit;
}

FaceChoice choose_face(std::span<const FaceStep> order, std::u32string_view characters) {
  FaceChoice best;
  FaceFit best_fit;
  bool have_best = false;
  for (const FaceStep& step : order) {
    std::vector<FaceFile> faces;
    switch (step.kind) {
      case FaceStep::kNamed:
        faces = faces_named(step.family);
        break;
      case FaceStep::kShipped:
        // An empty family marks that no file is shipped, and the step then offers no faces.
        if (FaceFile shipped = shipped_face(step.file, step.family); !shipped.family.empty()) {
          faces.push_back(std::move(shipped));
        }
        break;
      case FaceStep::kCovering:
        faces = faces_covering(characters);
        break;
    }
    for (const FaceFile& face : faces) {
      if (step.kind != FaceStep::kCovering) {
        // Named faces are the layout's own: taken as they are.
        if (opens(face)) return FaceChoice{face, {}};
        continue;
      }
      const FaceFit fit = measure_face(face, characters);
      if (fit.fits()) return FaceChoice{face, {}};
      // An unopened face has two empty lists and would beat every real candidate, hence the check
      // on opened. Ties keep the earlier face, so the order from faces_covering decides between
      // equals.
      if (fit.opened && (!have_best || better(fit, best_fit))) {
        best.face = face;
        best_fit = fit;
        have_best = true;
      }
    }
  }
  // Reached only when no face was returned above. best.face is still empty here, because named and
  // shipped faces that fail to open are never recorded.
  if (!have_best) {
    best.shortfall = "no font is installed that the game can draw its texts with; ";
    best.shortfall += kAdvice;
  } else {
    best.shortfall = shortfall_of(best.face, best_fit, characters);
  }
  return best;
}

FaceChoice choose_default_face() { return choose_face(kDefaultFaceOrder, kGameCharacters); }

}  // namespace platform
