/*
 * Loads small PNG files and compares the pixels they leave on the back buffer with the colours
 * worked out by hand. The tests share one fixture, which starts the platform and covers the screen
 * with one known colour, so a pixel that was skipped shows that colour. A test then writes its
 * files into the scratch directory, loads them by name, draws, and reads single pixels back.
 * Damaged files are made from a good one, and for those the return value and the log line are
 * checked instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

// The PNG fixtures name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {
namespace {

using platform_test::PngSpec;
using platform_test::ReadFile;
using platform_test::ScratchDirectory;
using platform_test::WriteFile;
using platform_test::WritePng;

constexpr int kRgb = 2, kPalette = 3, kGrey = 0, kGreyAlpha = 4, kRgba = 6;

// A running platform in a scratch directory whose back buffer holds a
// non-black background, so that transparent pixels are told from black ones.
class PictureTest : public ::testing::Test {
 protected:
  // The platform has to run before LoadPicture is called, and the scratch directory already exists
  // because members are constructed before SetUp. No sample of the background is exact black, so
  // black keying leaves no hole in it.
  void SetUp() override {
    ASSERT_EQ(InitPlatform(), 0);
    WritePng("bg.png", {.width = 640,
                        .height = 480,
                        .colour_type = kRgb,
                        .samples = Repeat({40, 80, 120}, 640 * 480)});
    int background = LoadPicture("bg.png");
    ASSERT_GT(background, 0);
    ASSERT_EQ(DrawPicture(0, 0, background, 1), 0);
  }
  void TearDown() override { ShutdownPlatform(); }

  static std::vector<std::uint8_t> Repeat(std::vector<std::uint8_t> unit, int times) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  }
  // There is no bounds check: x must be 0 to 639 and y 0 to 479. An x of 640 would quietly read
  // the first pixel of the next row.
  static std::uint32_t At(int x, int y) { return BackBufferPixels()[y * 640 + x]; }

  ScratchDirectory dir_;
  // Must stay the colour SetUp writes into bg.png, since tests compare untouched pixels with it
  // exactly.
  const std::uint32_t bg_ = PackColour(40, 80, 120);
};

// Compares byte by byte, the unused top byte included, so that a blend rounded differently by one
// step still passes. The casts to int come before the subtraction because an unsigned difference
// would wrap: 19 against 20 must give 1, not a huge number.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16, 24}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        tolerance) {
      return false;
    }
  }
  return true;
}

struct AlphaCase {
  const char* name;
  PngSpec picture;
  std::optional<PngSpec> companion;     // written as name_a.png
  // The 0 cannot be mistaken for a colour, because PackColour sets the top byte and even black is
  // 0xFF000000. The length of the list also tells the test where the picture should end on the
  // right.
  std::vector<std::uint32_t> expected;  // 0 stands for the background
};

TEST_F(PictureTest, AlphaRulesCompanionAndColourKey) {
  const std::uint32_t red = PackColour(255, 0, 0), black = PackColour(0, 0, 0),
                      blue = PackColour(0, 0, 255), white = PackColour(255, 255, 255);
  // Blue at alpha 128 over (40, 80, 120).
  const std::uint32_t half_blue = PackColour(20, 40, 188);
  // Some cases turn on one sample. In the tRNS palette, index 3 has no alpha entry and must come
  // out opaque. In the grey with alpha case, the 200 has alpha 0 and still shows, while the 0 has
  // alpha 255 and vanishes. The byte 0xA0 is 1010 0000, so its first four pixels are white, black,
  // white, black. The companion of another size is all zero, so using it would hide the red pixel.
  const AlphaCase cases[] = {
      {"RGBA keeps alpha",
       {.width = 4,
        .colour_type = kRgba,
        .samples = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 0, 0, 0, 255}},
       {},
       {red, 0, half_blue, black}},
      {"palette with tRNS keeps alpha",
       {.width = 4,
        .colour_type = kPalette,
        .samples = {0, 1, 2, 3},
        .palette = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255},
        .palette_alpha = {255, 0, 255}},
       {},
       {red, 0, black, blue}},
      {"palette without tRNS is black keyed",
       {.width = 4,
        .colour_type = kPalette,
        .samples = {0, 1, 0, 1},
        .palette = {0, 0, 0, 255, 0, 0}},
       {},
       {0, red, 0, red}},
      {"RGB with tRNS keeps alpha",
       {.width = 4,
        .colour_type = kRgb,
        .samples = {0, 255, 0, 0, 0, 0, 255, 255, 255, 1, 2, 3},
        .trns_colour = std::vector<std::uint16_t>{0, 255, 0}},
       {},
       {0, black, white, PackColour(1, 2, 3)}},
      {"grey with alpha loses it and is black keyed",
       {.width = 4, .colour_type = kGreyAlpha, .samples = {200, 0, 0, 255, 100, 128, 255, 255}},
       {},
       {PackColour(200, 200, 200), 0, PackColour(100, 100, 100), white}},
      {"grey with tRNS loses it",
       {.width = 4,
        .colour_type = kGrey,
        .samples = {200, 0, 50, 255},
        .trns_colour = std::vector<std::uint16_t>{200}},
       {},
       {PackColour(200, 200, 200), 0, PackColour(50, 50, 50), white}},
      {"1-bit grey is expanded and black keyed",
       {.width = 4, .colour_type = kGrey, .bit_depth = 1, .samples = {0xA0}},
       {},
       {white, 0, white, 0}},
      {"RGB is black keyed, only exact black",
       {.width = 4, .colour_type = kRgb, .samples = {0, 0, 0, 1, 0, 0, 0, 0, 1, 255, 255, 255}},
       {},
       {0, PackColour(1, 0, 0), PackColour(0, 0, 1), white}},
      {"16-bit RGB is reduced and black keyed",
       {.width = 2,
        .colour_type = kRgb,
        .bit_depth = 16,
        .samples = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}},
       {},
       {0, red}},
      {"companion gives RGB an alpha channel, black stays",
       {.width = 4, .colour_type = kRgb, .samples = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255}},
       PngSpec{.width = 4, .colour_type = kGrey, .samples = {255, 0, 255, 128}},
       {red, 0, black, half_blue}},
      {"companion replaces an RGBA picture's own alpha",
       {.width = 2, .colour_type = kRgba, .samples = {255, 0, 0, 0, 0, 0, 255, 255}},
       PngSpec{.width = 2, .colour_type = kGrey, .samples = {255, 0}},
       {red, 0}},
      {"a companion in colour gives its red channel",
       {.width = 3, .colour_type = kRgb, .samples = {0, 0, 255, 0, 0, 255, 0, 0, 255}},
       PngSpec{.width = 3, .colour_type = kRgb, .samples = {255, 0, 0, 0, 255, 255, 128, 0, 0}},
       {blue, 0, half_blue}},
      {"companion of another size is ignored",
       {.width = 2, .colour_type = kRgb, .samples = {255, 0, 0, 0, 0, 0}},
       PngSpec{.width = 3, .colour_type = kGrey, .samples = {0, 0, 0}},
       {red, 0}},
  };
  // Serves as both the row to draw on and the number in the file name. Separate names keep one
  // case from picking up another's companion, and steps of 3 leave blank rows between the pictures
  // for the check below each one.
  int y = 10;
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "画像/case" + std::to_string(y);
    WritePng(name + ".png", c.picture);
    if (c.companion) WritePng(name + "_a.png", *c.companion);
    int picture = LoadPicture((name + ".png").c_str(), 0);
    ASSERT_GT(picture, 0);
    ASSERT_EQ(DrawPicture(10, y, picture, 1), 0);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      std::uint32_t want = c.expected[i] == 0 ? bg_ : c.expected[i];
      EXPECT_PRED3(Near, At(10 + static_cast<int>(i), y), want, 1) << "pixel " << i;
    }
    // The pixels to the left, to the right and below must be untouched, which catches a picture
    // drawn too wide or too tall.
    EXPECT_EQ(At(9, y), bg_);
    EXPECT_EQ(At(10 + static_cast<int>(c.expected.size()), y), bg_);
    EXPECT_EQ(At(10, y + 1), bg_);
    y += 3;
  }
}

TEST_F(PictureTest, OpaqueDrawingShowsKeyedPixelsToo) {
  WritePng("keyed.png", {.width = 2, .colour_type = kRgb, .samples = {0, 0, 0, 9, 9, 9}});
  int picture = LoadPicture("keyed.png");
  // With 0 as the last argument the black pixel must cover the background; with 1 it would be
  // keyed out.
  ASSERT_EQ(DrawPicture(5, 5, picture, 0), 0);
  EXPECT_EQ(At(5, 5), PackColour(0, 0, 0));
  EXPECT_EQ(At(6, 5), PackColour(9, 9, 9));
}

TEST_F(PictureTest, DrawingClipsAtEveryEdgeWithoutWrapping) {
  const std::uint32_t red = PackColour(255, 0, 0);
  WritePng("red.png",
           {.width = 3, .height = 3, .colour_type = kRgb, .samples = Repeat({255, 0, 0}, 9)});
  int picture = LoadPicture("red.png");
  ASSERT_GT(picture, 0);
  struct Placement {
    int x, y, visible;
  };
  // The counts are pixels of the 3 x 3 picture left on the screen: at (-1, -1) two columns and two
  // rows remain, so 4; at (-2, 200) one column of three rows, so 3. The visible parts must not
  // overlap, or the sum would exceed the red pixels counted.
  const Placement placements[] = {{-1, -1, 4},  {638, 478, 4}, {-2, 200, 3},   {639, 100, 3},
                                  {300, -2, 3}, {300, 479, 3}, {-3, 0, 0},     {640, 0, 0},
                                  {0, 480, 0},  {0, -3, 0},    {-100000, 5, 0}};
  int expected = 0;
  for (const Placement& p : placements) {
    ASSERT_EQ(DrawPicture(p.x, p.y, picture, 1), 0);
    expected += p.visible;
  }
  int drawn = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) drawn += At(x, y) == red;
  }
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(At(0, 0), red);
  EXPECT_EQ(At(1, 1), red);
  EXPECT_EQ(At(639, 479), red);
  EXPECT_EQ(At(639, 0), bg_) << "the left overhang must not wrap to the row above";
  // Row 100 of the picture at (639, 100) runs on to x = 640, which in the buffer is the same place
  // as (0, 101).
  EXPECT_EQ(At(0, 1 + 100), bg_) << "the right overhang must not wrap to the next row";
}

TEST_F(PictureTest, PictureLargerThanTheScreenCoversIt) {
  WritePng(
      "big.png",
      {.width = 700, .height = 500, .colour_type = kRgb, .samples = Repeat({1, 2, 3}, 700 * 500)});
  // At (-30, -10) the picture spans x -30 to 669 and y -10 to 489, so all four edges cut it in a
  // single draw.
  ASSERT_EQ(DrawPicture(-30, -10, LoadPicture("big.png"), 1), 0);
  EXPECT_EQ(At(0, 0), PackColour(1, 2, 3));
  EXPECT_EQ(At(639, 479), PackColour(1, 2, 3));
}

// Standard CRC-32 of PNG chunks, to damage a file in a way its CRCs accept.
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string WithIhdrSize(std::string png, std::uint32_t width, std::uint32_t height) {
  auto put_be = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put_be(16, width);  // signature 8, length 4, "IHDR" 4
  put_be(20, height);
  // The CRC covers the chunk's type and its 13 data bytes, 17 in all from offset 12, and is stored
  // right after them at 29. It has to be computed after both sizes are in place, or the file would
  // be refused for its CRC and not for its size.
  put_be(29, Crc32(png.substr(12, 17)));
  return png;
}

TEST_F(PictureTest, MissingAndDamagedFilesFailWithTheirLogLines) {
  const std::string good = platform_test::EncodePng(
      {.width = 32, .height = 32, .colour_type = kRgba, .samples = Repeat({1, 2, 3, 4}, 1024)});
  // A text chunk whose header claims 2 GiB, in a file of 91 bytes.
  std::string huge_text = good.substr(0, 33) + std::string("\x7F\xFF\xFF\xFFtEXtComment", 15);
  huge_text.resize(91, '\0');
  std::string bad_crc = good;
  // The stored CRC is left as it was, so here, unlike in WithIhdrSize, it no longer matches.
  bad_crc[good.size() - 20] ^= 0x55;  // inside the image data
  struct Damage {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file at all
  };
  const Damage cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"not a PNG", "BM this is a bitmap, honestly"},
      {"signature only", good.substr(0, 8)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"damaged data", bad_crc},
      {"huge dimensions", WithIhdrSize(good, 1u << 30, 1u << 30)},
      {"zero width", WithIhdrSize(good, 0, 32)},
      {"more rows than data", WithIhdrSize(good, 32, 4000)},
      {"text chunk claiming 2 GiB", huge_text},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string("画像/") + c.name + ".png";
    // An empty string still counts as bytes: the "empty" case writes a file of no length and
    // expects the load failure line, not the one for a missing file.
    if (c.bytes) WriteFile(path, *c.bytes);
    EXPECT_EQ(LoadPicture(path.c_str(), 0), -1);
    std::string line = c.bytes ? "右記のグラフィックファイルのロードに失敗しました：" + path + " \n"
                               : "グラフィックファイル " + path + " がありません";
    // The log gathers the lines of all cases, so the path in each line ties it to its case. The
    // colon before and the line end after make sure that the whole message matches, not just a
    // part.
    EXPECT_NE(ReadFile("Log.txt").find(":" + line + "\r\n"), std::string::npos);
  }
  EXPECT_EQ(DrawPicture(0, 0, -1, 1), -1);
  EXPECT_EQ(DrawPicture(0, 0, 12345, 1), -1);
}

TEST_F(PictureTest, DamagedCompanionIsLoggedAndThePictureStillLoads) {
  // The black pixel shows which rule was used: a working companion would decide its alpha, while
  // keying makes it transparent.
  WritePng("p.png", {.width = 2, .colour_type = kRgb, .samples = {0, 0, 0, 7, 7, 7}});
  WriteFile("p_a.png", "not a png");
  int picture = LoadPicture("p.png");
  ASSERT_GT(picture, 0);
  DrawPicture(0, 0, picture, 1);
  EXPECT_EQ(At(0, 0), bg_) << "keyed as a picture without companion";
  EXPECT_EQ(At(1, 0), PackColour(7, 7, 7));
  EXPECT_NE(
      ReadFile("Log.txt").find(":右記のグラフィックファイルのロードに失敗しました：p_a.png \n\r\n"),
      std::string::npos);
}

}  // namespace
}  // namespace platform
