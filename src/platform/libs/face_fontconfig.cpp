// The faces the system has, as fontconfig lists them.
//
// fontconfig answers every query with some face (a bare "MS Gothic" gets
// DejaVu Sans, which has no Japanese glyphs), so a face asked for by name
// counts only when its family really is that name. Each lookup loads the
// configuration afresh and frees it after: nothing of fontconfig is held while
// the game runs, and a changed FONTCONFIG_FILE takes effect at the next start.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glyphs.hpp"

namespace platform {
namespace {

// How many of the covering faces are offered for measuring: each costs a
// rendering of the game's characters.
constexpr std::size_t kCoveringFaces = 4;

struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using Config = std::unique_ptr<FcConfig, ConfigDeleter>;
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

std::string text_of(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch) return {};
  return reinterpret_cast<const char*>(value);
}

bool has_family(FcPattern* pattern, std::string_view wanted) {
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    if (std::string_view(reinterpret_cast<const char*>(family)) == wanted) return true;
  }
  return false;
}

FaceFile face_of(FcPattern* pattern) {
  FaceFile face;
  face.path = text_of(pattern, FC_FILE);
  if (FcPatternGetInteger(pattern, FC_INDEX, 0, &face.index) != FcResultMatch) face.index = 0;
  face.family = text_of(pattern, FC_FAMILY);
  return face;
}

// `query` with the configuration's substitutions and defaults applied.
Pattern prepared(FcConfig* config, const std::string& query) {
  Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(query.c_str())));
  if (!pattern) return pattern;
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

}  // namespace

std::vector<FaceFile> faces_named(std::string_view family) {
  std::vector<FaceFile> faces;
  Config config(FcInitLoadConfigAndFonts());
  if (!config) return faces;
  // Built, not parsed: a family name may hold characters that FcNameParse reads as syntax.
  Pattern pattern(FcPatternCreate());
  if (!pattern) return faces;
  const std::string name(family);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config.get(), pattern.get(), &result));
  if (match && has_family(match.get(), family)) {
    FaceFile face = face_of(match.get());
    if (!face.path.empty()) faces.push_back(std::move(face));
  }
  return faces;
}

// Linux ships no font beside the program: its package depends on IPAGothic.
FaceFile shipped_face(std::string_view, std::string_view) { return {}; }

std::vector<FaceFile> faces_covering(std::u32string_view characters) {
  std::vector<FaceFile> faces;
  Config config(FcInitLoadConfigAndFonts());
  if (!config) return faces;
  Pattern pattern = prepared(config.get(), "monospace:lang=ja");
  if (!pattern) return faces;
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
      FcFontSort(config.get(), pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return faces;
  struct Candidate {
    FaceFile face;
    std::size_t covered;
    bool fixed_pitch;
  };
  std::vector<Candidate> candidates;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    FaceFile face = face_of(font);
    // One face per family: fontconfig puts its regular weight first.
    if (face.path.empty() ||
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const Candidate& c) { return c.face.family == face.family; })) {
      continue;
    }
    FcCharSet* charset = nullptr;
    std::size_t covered = 0;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch) {
      for (char32_t c : characters) covered += FcCharSetHasChar(charset, c) ? 1 : 0;
    }
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
    candidates.push_back({std::move(face), covered, spacing == FC_MONO || spacing == FC_DUAL});
  }
  // The faces that cover the most first, fixed pitch before proportional among
  // equals, and otherwise fontconfig's order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.covered != b.covered) return a.covered > b.covered;
                     return a.fixed_pitch && !b.fixed_pitch;
                   });
  for (std::size_t i = 0; i < candidates.size() && i < kCoveringFaces; ++i) {
    faces.push_back(std::move(candidates[i].face));
  }
  return faces;
}

}  // namespace platform
