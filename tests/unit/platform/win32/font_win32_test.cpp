// The default face on Windows when the shipped IPAGothic is not there: the
// system's default face stands in, and the text still draws.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/face_choice.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/text.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ReadFile;
using platform_test::ScratchDirectory;
using namespace std::string_view_literals;

std::filesystem::path program_folder() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return std::filesystem::path(std::wstring(path.data(), length)).parent_path();
}

// The shipped ipag.ttf moved away for the fixture's life.
class WithoutShippedFont {
 public:
  WithoutShippedFont() : file_(program_folder() / "ipag.ttf"), away_(file_.string() + ".away") {
    std::filesystem::rename(file_, away_);
  }
  ~WithoutShippedFont() { std::filesystem::rename(away_, file_); }

 private:
  std::filesystem::path file_, away_;
};

// White pixels of the text drawn at (0, 0): how many, and how many outside
// its first `width` columns and 16 rows.
struct Ink {
  int inside = 0, outside = 0;
};
Ink ink_of(const std::uint32_t* pixels, int width) {
  Ink ink;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (pixels[y * 640 + x] != PackColour(255, 255, 255)) continue;
      (x < width && y < kCellHeight ? ink.inside : ink.outside) += 1;
    }
  }
  return ink;
}

TEST(FontWin32, WithoutTheShippedFileTextStillDraws) {
  ASSERT_TRUE(shipped_face("ipag.ttf", "IPAGothic").path.size() > 0) << "ipag.ttf not beside";
  ScratchDirectory dir;
  {
    WithoutShippedFont away;
    EXPECT_TRUE(shipped_face("ipag.ttf", "IPAGothic").path.empty());
    ASSERT_EQ(InitPlatform(), 0);
  }
  ClearBackBuffer(0);
  const char* text = "ESCキーで終了します。";
  EXPECT_EQ(DrawFormattedText(0, 0, PackColour(255, 255, 255), "%s", text), 0);
  const int width = MeasureText(text);
  const Ink ink = ink_of(BackBufferPixels(), width);
  ShutdownPlatform();
  EXPECT_GT(width, 0);
  EXPECT_GT(ink.inside, 40);
  EXPECT_EQ(ink.outside, 0);
  const std::string log = ReadFile("Log.txt");
  EXPECT_NE(log.find(":フォント："), std::string::npos) << log;
}

TEST(FontWin32, EveryFaceListedForTheTextDrawsWhatItHasAndTheLastIsTheSystemsDefault) {
  // The faces the last step measures, ending with the face GDI's mapper gives
  // when no face is named (under Wine the host's fonts come before it).
  const std::vector<FaceFile> faces = faces_covering(kGameCharacters);
  ASSERT_FALSE(faces.empty());
  ScratchDirectory dir;
  std::vector<std::uint32_t> screen(640 * 480);
  for (const FaceFile& face : faces) {
    SCOPED_TRACE(face.family);
    const FaceFit fit = measure_face(face, kGameCharacters);
    ASSERT_TRUE(fit.opened);
    ASSERT_TRUE(font_open(FaceChoice{face, {}}));
    for (char32_t c : kGameCharacters) {
      // What the face lacks, or draws out of the cell (cut), is in its fit.
      if (fit.missing.find(c) != std::u32string::npos) continue;
      if (fit.outside.find(c) != std::u32string::npos) continue;
      std::fill(screen.begin(), screen.end(), PackColour(0, 0, 0));
      // The game's characters are ASCII or three bytes long in UTF-8.
      const std::string text = c < 0x80 ? std::string(1, static_cast<char>(c))
                                        : std::string{static_cast<char>(0xE0 | c >> 12),
                                                      static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                                                      static_cast<char>(0x80 | (c & 0x3F))};
      const int width = draw_text(screen.data(), 0, 0, PackColour(255, 255, 255), text);
      EXPECT_GT(ink_of(screen.data(), width).inside, 0) << text;
    }
    font_close();
  }
  // The default face has at least the Latin letters: never no text.
  const FaceFit fallback = measure_face(faces.back(), kGameCharacters);
  for (char32_t c : U"!()0123456789:CES[]"sv) {
    EXPECT_EQ(fallback.missing.find(c), std::u32string::npos) << static_cast<char>(c);
  }
}

// Also run by CTest from a copy in a folder whose path is longer than MAX_PATH
// (long-path-copy): Wine starts such a program from Unix, not from Windows.
TEST(FontWin32, TheShippedFileIsFoundBesideTheProgram) {
  const FaceFile shipped = shipped_face("ipag.ttf", "IPAGothic");
  ASSERT_FALSE(shipped.path.empty());
  EXPECT_EQ(std::filesystem::path(std::u8string(shipped.path.begin(), shipped.path.end())),
            program_folder() / "ipag.ttf");
  EXPECT_GE(glyphs_open(shipped), 0);
  glyphs_close();
}

}  // namespace
}  // namespace platform
