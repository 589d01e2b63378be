// The default font's glyphs on Windows, from GDI: "ＭＳ ゴシック" where the
// system has it, otherwise IPAGothic from the ipag.ttf shipped beside the
// program, registered for this process only. The font is the game's default
// font (16-pixel cell, fixed pitch, default character set, no anti-aliasing),
// taken at its regular weight and brought to weight 600 here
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
#include <string>

#include "archive/win32/wide.hpp"
#include "platform/glyphs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace platform {
namespace {

// The system's face, by its Japanese name and by the name other locales list
// it under; CreateFont takes either.
constexpr const wchar_t* kSystemFaces[] = {L"ＭＳ ゴシック", L"MS Gothic"};
constexpr wchar_t kShippedFile[] = L"ipag.ttf";
constexpr char kShippedFamily[] = "IPAGothic";

struct Gdi {
  HDC dc = nullptr;
  HFONT font = nullptr;
  HGDIOBJ previous_font = nullptr;
  std::wstring registered_file;  // added for this process, removed at close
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

std::wstring beside_program(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + name;
}

void release_font(Gdi& g) {
  if (g.dc != nullptr && g.previous_font != nullptr) SelectObject(g.dc, g.previous_font);
  if (g.font != nullptr) DeleteObject(g.font);
  if (g.dc != nullptr) DeleteDC(g.dc);
  if (!g.registered_file.empty()) RemoveFontResourceExW(g.registered_file.c_str(), FR_PRIVATE, 0);
  g = Gdi{};
}

}  // namespace

FaceFile find_default_face() {
  FaceFile face;
  for (const wchar_t* name : kSystemFaces) {
    if (system_has_face(name)) {
      face.family = archive::win32::Narrow(name);
      return face;
    }
  }
  const std::wstring shipped = beside_program(kShippedFile);
  if (!shipped.empty() && GetFileAttributesW(shipped.c_str()) != INVALID_FILE_ATTRIBUTES) {
    face.path = archive::win32::Narrow(shipped);
    face.family = kShippedFamily;
  }
  return face;
}

int glyphs_open(const FaceFile& file) {
  glyphs_close();
  if (file.family.empty()) return -1;
  Gdi& g = gdi();
  if (!file.path.empty()) {
    const std::wstring path = archive::win32::Widen(file.path);
    if (AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr) == 0) {
      log_format("フォントファイルを読み込めません：%s", file.path.c_str());
      return -1;
    }
    g.registered_file = path;
  }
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
  wchar_t chosen[LF_FACESIZE] = L"";
  GetTextFaceW(g.dc, LF_FACESIZE, chosen);
  log_format("フォント：%s (%s) %s", archive::win32::Narrow(chosen).c_str(), file.family.c_str(),
             file.path.empty() ? "system" : file.path.c_str());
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
