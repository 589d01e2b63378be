// The default font's faces and glyphs on Windows, from GDI: the faces the
// system lists (by name, the ipag.ttf shipped beside the program, the Japanese
// faces and the face mapper's default), of which face_choice.cpp picks one;
// a shipped file is registered for this process only. The font is the game's
// default font (16-pixel cell, fixed pitch, default character set, no
// anti-aliasing), taken at its regular weight and brought to weight 600 here
// as on Linux: GDI's own bold simulation also grows the glyphs by a pixel
// downwards, out of the cell.
//
// GDI's 1-bit glyphs of the regular face are the Linux build's FreeType
// glyphs pixel for pixel. Linux emboldens the outline by 40/64 pixel to the
// right; here each glyph is overstruck one pixel to the right, which is what
// that comes to on stems hinted to whole pixels. Over the 119 characters of
// the game's texts and the Latin alphabet, 693 pixels then differ from the
// 5010 that Linux inks (1598 with GDI's own bold).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_io.hpp"
#include "archive/win32/wide.hpp"
#include "platform/glyphs.hpp"

namespace platform {
namespace {

// Larger than any face file the game ships (IPAGothic's is 6 MB).
constexpr std::uint64_t kLargestFaceFile = 64u << 20;

struct Gdi {
  HDC dc = nullptr;
  HFONT font = nullptr;
  HGDIOBJ previous_font = nullptr;
  HANDLE registered = nullptr;  // a face file's font, added for this process, removed at close
};

Gdi& gdi() {
  static Gdi g;
  return g;
}

int CALLBACK note_face(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM wanted) {
  // GDI lists a face asked for by name only when it has it; the check keeps
  // out whatever a substitution table might add.
  return lstrcmpiW(font->lfFaceName, reinterpret_cast<const wchar_t*>(wanted)) == 0 ? 0 : 1;
}

bool system_has_face(const wchar_t* face) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return false;
  LOGFONTW query{};
  query.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
  // The callback stops the listing (0) at the face itself.
  const int result = EnumFontFamiliesExW(dc, &query, note_face, reinterpret_cast<LPARAM>(face), 0);
  DeleteDC(dc);
  return result == 0;
}

// The folder of the program, whatever the length of its path: the buffer
// grows until the whole name fits.
std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 0x100000) return {};  // longer than any path the system takes
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  return path;
}

// The name GDI's face mapper gives a font of the game's kind when no face is
// named: the system's default face for it.
std::wstring default_face() {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return {};
  HFONT font = CreateFontW(-kCellHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                           FIXED_PITCH | FF_MODERN, L"");
  wchar_t name[LF_FACESIZE] = L"";
  if (font != nullptr) {
    HGDIOBJ previous = SelectObject(dc, font);
    if (previous != nullptr) {
      GetTextFaceW(dc, LF_FACESIZE, name);
      SelectObject(dc, previous);
    }
    DeleteObject(font);
  }
  DeleteDC(dc);
  return name;
}

struct JapaneseFaces {
  std::vector<std::wstring> fixed, proportional;
};

int CALLBACK note_japanese_face(const LOGFONTW* font, const TEXTMETRICW*, DWORD type,
                                LPARAM faces) {
  auto& found = *reinterpret_cast<JapaneseFaces*>(faces);
  const std::wstring name = font->lfFaceName;
  // "@" faces are the vertical forms; only outline faces scale to the cell.
  if (name.empty() || name[0] == L'@' || (type & TRUETYPE_FONTTYPE) == 0) return 1;
  auto& list = (font->lfPitchAndFamily & 3) == FIXED_PITCH ? found.fixed : found.proportional;
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  return 1;
}

// Adds the fonts of the file at `path` for this process alone. From memory,
// as GDI's own file registration takes no path longer than MAX_PATH; GDI keeps
// a copy, so the bytes are read only for the call.
HANDLE register_face_file(const std::string& path) {
  archive::SystemFile file;
  if (archive::SystemFile::Open(path, &file) != archive::FileOpenStatus::kOk || file.size() == 0 ||
      file.size() > kLargestFaceFile) {
    return nullptr;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
  if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) return nullptr;
  DWORD fonts = 0;
  return AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &fonts);
}

void release_font(Gdi& g) {
  if (g.dc != nullptr && g.previous_font != nullptr) SelectObject(g.dc, g.previous_font);
  if (g.font != nullptr) DeleteObject(g.font);
  if (g.dc != nullptr) DeleteDC(g.dc);
  if (g.registered != nullptr) RemoveFontMemResourceEx(g.registered);
  g = Gdi{};
}

}  // namespace

std::vector<FaceFile> faces_named(std::string_view family) {
  const std::wstring name = archive::win32::Widen(family);
  if (!system_has_face(name.c_str())) return {};
  return {FaceFile{{}, 0, std::string(family)}};
}

FaceFile shipped_face(std::string_view file, std::string_view family) {
  const std::wstring folder = program_folder();
  if (folder.empty()) return {};
  const std::string path = archive::win32::Narrow(folder) + std::string(file);
  archive::SystemFile found;
  if (archive::SystemFile::Open(path, &found) != archive::FileOpenStatus::kOk) return {};
  return FaceFile{path, 0, std::string(family)};
}

// The Japanese faces the system lists (fixed pitch first), then the face
// mapper's default, which always exists: there is always a face to draw with.
std::vector<FaceFile> faces_covering(std::u32string_view) {
  constexpr std::size_t kJapaneseFaces = 3;
  std::vector<FaceFile> faces;
  JapaneseFaces found;
  if (HDC dc = CreateCompatibleDC(nullptr); dc != nullptr) {
    LOGFONTW query{};
    query.lfCharSet = SHIFTJIS_CHARSET;
    EnumFontFamiliesExW(dc, &query, note_japanese_face, reinterpret_cast<LPARAM>(&found), 0);
    DeleteDC(dc);
  }
  found.fixed.insert(found.fixed.end(), found.proportional.begin(), found.proportional.end());
  for (std::size_t i = 0; i < found.fixed.size() && i < kJapaneseFaces; ++i) {
    faces.push_back(FaceFile{{}, 0, archive::win32::Narrow(found.fixed[i])});
  }
  const std::wstring fallback = default_face();
  if (!fallback.empty() &&
      std::find(found.fixed.begin(), found.fixed.end(), fallback) == found.fixed.end()) {
    faces.push_back(FaceFile{{}, 0, archive::win32::Narrow(fallback)});
  }
  return faces;
}

int glyphs_open(const FaceFile& file) {
  glyphs_close();
  if (file.family.empty()) return -1;
  Gdi& g = gdi();
  if (!file.path.empty() && (g.registered = register_face_file(file.path)) == nullptr) return -1;
  g.dc = CreateCompatibleDC(nullptr);
  // The 16 pixels are the em, as FreeType sizes the face on Linux: a
  // negative height asks for that (a positive one for the face's ascent and
  // descent, 16 x 2203 / 2048 units for IPAGothic, which would shrink it).
  // For "ＭＳ ゴシック" the two are the same.
  g.font = CreateFontW(-kCellHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                       FIXED_PITCH | FF_MODERN, archive::win32::Widen(file.family).c_str());
  TEXTMETRICW metrics{};
  if (g.dc == nullptr || g.font == nullptr ||
      (g.previous_font = SelectObject(g.dc, g.font)) == nullptr ||
      !GetTextMetricsW(g.dc, &metrics)) {
    release_font(g);
    return -1;
  }
  return metrics.tmAscent;
}

void glyphs_close() { release_font(gdi()); }

Glyph render_glyph(char32_t code_point) {
  Glyph glyph;
  Gdi& g = gdi();
  // GDI takes one UTF-16 unit: characters beyond the BMP have no glyph here.
  if (g.dc == nullptr || code_point > 0xFFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return glyph;
  }
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS metrics{};
  const UINT character = static_cast<UINT>(code_point);
  const DWORD size = GetGlyphOutlineW(g.dc, character, GGO_BITMAP, &metrics, 0, nullptr, &identity);
  if (size == GDI_ERROR) return glyph;
  // GDI draws the face's default character for one it lacks; the index says so.
  const wchar_t unit = static_cast<wchar_t>(code_point);
  WORD index = 0;
  glyph.missing =
      GetGlyphIndicesW(g.dc, &unit, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == 1 && index == 0xFFFF;
  // Fixed pitch: the face's own advance decides between half and full width.
  glyph.advance = metrics.gmCellIncX <= (kHalfWidth + kFullWidth) / 2 ? kHalfWidth : kFullWidth;
  if (size == 0) return glyph;  // a blank: GDI reports a 1 x 1 box but no bits
  const int width = static_cast<int>(metrics.gmBlackBoxX);
  const int height = static_cast<int>(metrics.gmBlackBoxY);
  const std::size_t pitch = (static_cast<std::size_t>(width) + 31) / 32 * 4;  // DWORD rows
  std::vector<std::uint8_t> bits(size);
  if (pitch * static_cast<std::size_t>(height) > size ||
      GetGlyphOutlineW(g.dc, character, GGO_BITMAP, &metrics, size, bits.data(), &identity) ==
          GDI_ERROR) {
    return glyph;
  }
  // Overstruck one pixel to the right: one column wider, but not into the
  // next character's cell (where the outline's 40/64 pixel does not reach
  // the next pixel centre either).
  glyph.left = metrics.gmptGlyphOrigin.x;
  glyph.top = metrics.gmptGlyphOrigin.y;
  glyph.width = std::max(width, std::min(width + 1, glyph.advance - glyph.left));
  glyph.height = height;
  glyph.ink.resize(static_cast<std::size_t>(glyph.width) * height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bits.data() + pitch * y;
    std::uint8_t* ink = glyph.ink.data() + static_cast<std::size_t>(y) * glyph.width;
    for (int x = 0; x < width; ++x) {
      if ((row[x >> 3] >> (7 - (x & 7))) & 1) {
        ink[x] = 1;
        if (x + 1 < glyph.width) ink[x + 1] = 1;
      }
    }
  }
  return glyph;
}

}  // namespace platform
