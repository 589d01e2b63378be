#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ReadFile;
using platform_test::ScratchDirectory;

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(GameCharacters, HoldEveryCharacterOfEveryTextTheScreenDraws) {
  // The platform cannot see the game: its list is checked against the
  // screen's source, every string literal of it ("%d" draws the digits, "%s"
  // another literal).
  const std::filesystem::path screen =
      std::filesystem::path(__FILE__).parent_path() / "../../../src/game/screen.cpp";
  std::ifstream file(screen, std::ios::binary);
  ASSERT_TRUE(file) << screen;
  std::u32string listed(kGameCharacters);
  std::string line;
  int literals = 0;
  const std::regex literal(R"re("([^"\\]*)")re");
  while (std::getline(file, line)) {
    if (line.find("#include") != std::string::npos) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), literal), end; it != end; ++it) {
      ++literals;
      std::string text = (*it)[1];
      for (std::size_t at; (at = text.find('%')) != std::string::npos;) {
        text.replace(at, 2, text.compare(at, 2, "%d") == 0 ? "0123456789" : "");
      }
      for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (c == U' ') continue;
        EXPECT_NE(listed.find(c), std::u32string::npos) << utf8(c) << " in " << text;
      }
    }
  }
  EXPECT_GE(literals, 19);
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitPlatform(), 0);
    ASSERT_GE(MeasureText("A"), 0) << "no font: install fonts-ipafont-gothic";
  }
  void TearDown() override { ShutdownPlatform(); }
  ScratchDirectory dir_;
};

TEST_F(TextTest, HalfWidthAdvancesEightAndFullWidthSixteen) {
  struct Advance {
    const char* text;
    int width;
  };
  const Advance cases[] = {
      {"A", 8},
      {" ", 8},
      {"1", 8},
      {"ｱ", 8},  // half-width katakana
      {"あ", 16},
      {"　", 16},  // full-width space
      {"！", 16},
      {"・", 16},
      {"「ジャンケン!」", 7 * 16 + 8},
      {"あなたの手を入力して下さい(グー:1 チョキ:2 パー:3)", 400},
      {"", 0},
  };
  for (const Advance& c : cases) EXPECT_EQ(MeasureText(c.text), c.width) << c.text;
}

TEST_F(TextTest, InkStaysInsideTheStringsCellsInTheGivenColour) {
  const std::uint32_t yellow = PackColour(255, 255, 0);
  const std::uint32_t black = PackColour(0, 0, 0);
  const char* texts[] = {"「ジャンケン!」", "gjy|_WM@", "結果:あなたの負けです・・・",
                         "ESCキーで終了します。"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ClearBackBuffer(0);
    const int x = 100, y = 200;
    ASSERT_EQ(DrawFormattedText(x, y, yellow, "%s", text), 0);
    const int width = MeasureText(text);
    const std::uint32_t* pixels = BackBufferPixels();
    int inked = 0, outside = 0, wrong_colour = 0;
    for (int py = 0; py < 480; ++py) {
      for (int px = 0; px < 640; ++px) {
        std::uint32_t p = pixels[py * 640 + px];
        if (p == black) continue;
        ++inked;
        wrong_colour += p != yellow;
        outside += px < x || px >= x + width || py < y || py >= y + kCellHeight;
      }
    }
    EXPECT_GT(inked, 10 * static_cast<int>(std::string(text).size() / 3));
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(wrong_colour, 0);
  }
}

TEST_F(TextTest, EveryGlyphOfTheGamesTextsKeepsAllItsRowsInsideItsCell) {
  // Every character the game draws, each alone at the bottom of the screen,
  // where its cell's last row is the screen's last row: all of its ink shows.
  const std::uint32_t white = PackColour(255, 255, 255);
  const int x = 300, y = 480 - kCellHeight;
  for (char32_t c : kGameCharacters) {
    const std::string character = utf8(c);
    SCOPED_TRACE(character);
    InkBox box = ink_box(c);
    ASSERT_GT(box.pixels, 0);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.top + box.height, kCellHeight);
    ClearBackBuffer(0);
    // A full-width space after it keeps a bold stroke past the advance
    // inside the text: only the rows are in question here.
    DrawFormattedText(x, y, white, "%s　", character.c_str());
    const std::uint32_t* pixels = BackBufferPixels();
    int lit = 0;
    for (int py = y; py < 480; ++py) {
      for (int px = x - 8; px < x + 24; ++px) {
        lit += pixels[py * 640 + px] == white;
      }
    }
    EXPECT_EQ(lit, box.pixels);
  }
  // IPAGothic's tallest ideographs fill the cell to its last row: the baseline
  // sits at 14 pixels, not at the 15 that FreeType's rounded size metric gives.
  for (char32_t c : {U'夢', U'勝'}) EXPECT_EQ(ink_box(c).top + ink_box(c).height, kCellHeight);
}

TEST_F(TextTest, EveryCharactersInkIsIpaGothicsThroughFreeTypeAndBoundedUnderGdi) {
  // The pixels each of the game's characters inks in IPAGothic, as FreeType
  // renders it (outline emboldened by 40/64 pixel), in kGameCharacters' order.
  const int freetype[] = {
      30, 24, 24, 44, 24, 32, 32, 40,  36,  37, 27, 42,  38,  12, 32,  36, 34, 36,
      36, 26, 28, 30, 14, 6,  70, 43,  26,  58, 32, 46,  33,  51, 52,  49, 27, 36,
      43, 64, 58, 59, 72, 45, 57, 44,  47,  52, 43, 39,  44,  42, 48,  37, 39, 31,
      15, 43, 70, 49, 44, 36, 54, 133, 111, 62, 98, 107, 113, 95, 120,
  };
  ASSERT_EQ(std::size(freetype), kGameCharacters.size());
  for (std::size_t i = 0; i < kGameCharacters.size(); ++i) {
    const int ink = ink_box(kGameCharacters[i]).pixels;
    SCOPED_TRACE(utf8(kGameCharacters[i]));
#ifdef _WIN32
    // GDI's regular glyphs are FreeType's; the weight comes from overstriking
    // one pixel to the right, which also reaches the columns that FreeType's
    // 40/64 pixel leaves unset: more ink, never less, by at most a third.
    EXPECT_GE(ink, freetype[i]);
    EXPECT_LE(ink, freetype[i] * 4 / 3 + 1);
#else
    EXPECT_EQ(ink, freetype[i]);
#endif
  }
}

TEST_F(TextTest, SpacesOnlyAdvanceAndEveryGlyphStartsAtItsCell) {
  // "A A": the second A must be the first one moved 16 pixels right.
  ClearBackBuffer(0);
  DrawFormattedText(0, 0, PackColour(255, 255, 255), "A A");
  const std::uint32_t* pixels = BackBufferPixels();
  int ink = 0;
  for (int y = 0; y < kCellHeight; ++y) {
    for (int x = 0; x < 8; ++x) {
      ink += pixels[y * 640 + x] != PackColour(0, 0, 0);
      EXPECT_EQ(pixels[y * 640 + x], pixels[y * 640 + x + 16]) << x << "," << y;
      EXPECT_EQ(pixels[y * 640 + x + 8], PackColour(0, 0, 0)) << "the space drew";
    }
  }
  EXPECT_GT(ink, 10);
}

TEST_F(TextTest, TextAtTheEdgesIsClippedAndLongTextIsBounded) {
  const std::uint32_t white = PackColour(255, 255, 255);
  for (int x : {-20, 630, -100000}) {
    for (int y : {-8, 470, 100000})
      EXPECT_EQ(DrawFormattedText(x, y, white, "ジャンケン%d", 42), 0);
  }
  // Far beyond the 2048-byte format buffer: cut, never overrun.
  std::string long_text(5000, 'W');
  EXPECT_EQ(DrawFormattedText(0, 300, white, "%s%s", long_text.c_str(), "あ"), 0);
}

TEST(Utf8, MalformedBytesBecomeReplacementCharactersOneByteAtATime) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  const Case cases[] = {
      {"aあ", U"aあ"},
      {"\xE3\x81", U"\uFFFD\uFFFD"},            // cut short
      {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xFF"
       "a",
       U"\uFFFDa"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
  };
  for (const Case& c : cases) {
    std::u32string decoded;
    for (std::size_t pos = 0; pos < c.bytes.size();) decoded += next_code_point(c.bytes, pos);
    EXPECT_EQ(decoded, c.expected);
  }
}

TEST(Log, LinesAreMillisecondsColonTabsTextCrLf) {
  ScratchDirectory dir;
  platform_test::WriteFile("Log.txt", "old content\n");
  ASSERT_TRUE(log_open("Log.txt"));
  log_line("first");
  log_line("nested twice", 2);
  log_format("グラフィックファイル %s がありません", "画像/グー.png");
  log_close();
  log_line("after close is dropped");
  std::regex format(
      "[0-9]+:first\r\n"
      "[0-9]+:\t\tnested twice\r\n"
      "[0-9]+:グラフィックファイル 画像/グー.png がありません\r\n");
  std::string log = ReadFile("Log.txt");
  EXPECT_TRUE(std::regex_match(log, format)) << log;
}

TEST(Log, UnwritableLogIsSkippedAndThePlatformRuns) {
  ScratchDirectory dir;
  // A non-empty directory in the log's place: it can be neither removed nor replaced.
  platform_test::WriteFile("Log.txt/keep", "x");
  ASSERT_EQ(InitPlatform(), 0);
  EXPECT_EQ(LoadPicture("missing.png"), -1);
  EXPECT_EQ(ClearBackBuffer(0), 0);
  EXPECT_EQ(ShutdownPlatform(), 0);
  EXPECT_EQ(ReadFile("Log.txt/keep"), "x");
}

}  // namespace
}  // namespace platform
