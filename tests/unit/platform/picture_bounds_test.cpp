// What a picture may cost once loaded, and how its runs are drawn when only
// part of a row shows.
#include <gtest/gtest.h>

#include <cstdint>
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
using platform_test::WritePng;

constexpr int kRgb = 2, kPalette = 3, kRgba = 6;

class PictureBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitPlatform(), 0); }
  void TearDown() override { ShutdownPlatform(); }
  static std::uint32_t At(int x, int y) { return BackBufferPixels()[y * 640 + x]; }
  ScratchDirectory dir_;
};

// A 1-bit palette picture whose rows are `row_byte` over and over: 0x55 is
// transparent black and opaque white in turn, 0xFF all white.
PngSpec OneBit(int width, int height, std::uint8_t row_byte) {
  return {.width = width,
          .height = height,
          .colour_type = kPalette,
          .bit_depth = 1,
          .samples =
              std::vector<std::uint8_t>(static_cast<std::size_t>(width + 7) / 8 * height, row_byte),
          .palette = {0, 0, 0, 255, 255, 255},
          .palette_alpha = {0}};
}

TEST_F(PictureBoundsTest, PicturesWhoseDrawingFormCostsTooMuchAreRefused) {
  struct Case {
    const char* name;
    PngSpec spec;
    bool loads;
  };
  // Every other pixel transparent makes a run of every visible pixel: the
  // 8192 x 8192 picture, 18 KB of file, cost 256 MiB of pixels and 384 MiB
  // of runs. Opaque and translucent pixels in turn are 16 bytes a pixel,
  // and 1448 x 1448 of them is the most that fits.
  std::vector<std::uint8_t> in_turn;
  for (int i = 0; i < 1448 / 2 * 1448; ++i)
    in_turn.insert(in_turn.end(), {9, 9, 9, 255, 9, 9, 9, 128});
  const Case cases[] = {
      {"8192 x 8192, every other pixel transparent", OneBit(8192, 8192, 0x55), false},
      {"2048 x 2048, every other pixel transparent", OneBit(2048, 2048, 0x55), false},
      {"4096 x 2048 opaque", OneBit(4096, 2048, 0xFF), false},
      {"2048 x 2048 opaque", OneBit(2048, 2048, 0xFF), true},
      // Opaque, a run a row: 2894 x 2894 is the largest square that fits.
      {"2894 x 2894 opaque", OneBit(2894, 2894, 0xFF), true},
      {"2895 x 2895 opaque", OneBit(2895, 2895, 0xFF), false},
      {"1448 x 1448, opaque and translucent in turn",
       {.width = 1448, .height = 1448, .colour_type = kRgba, .samples = in_turn},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case alone against the bounds, not beside the pictures before it.
    ShutdownPlatform();
    ASSERT_EQ(InitPlatform(), 0);
    const std::string name = std::string(c.name) + ".png";
    WritePng(name, c.spec);
    EXPECT_EQ(LoadPicture(name.c_str()) > 0, c.loads);
    const std::string log = ReadFile("Log.txt");
    EXPECT_EQ(
        log.find("右記のグラフィックファイルのロードに失敗しました：" + name) != std::string::npos,
        !c.loads);
  }
}

TEST_F(PictureBoundsTest, PicturesTogetherCostNoMoreThanTwiceTheMostOneMay) {
  // 1448 x 1448 of opaque and translucent pixels in turn: the most one
  // picture may cost, just under 32 MiB. Two fit; a third does not, though a
  // small picture still does.
  std::vector<std::uint8_t> in_turn;
  for (int i = 0; i < 1448 / 2 * 1448; ++i) {
    in_turn.insert(in_turn.end(), {9, 9, 9, 255, 9, 9, 9, 128});
  }
  WritePng("large.png", {.width = 1448, .height = 1448, .colour_type = kRgba, .samples = in_turn});
  WritePng("small.png", {.width = 10, .height = 10, .colour_type = kRgb});
  EXPECT_GT(LoadPicture("large.png"), 0);
  EXPECT_GT(LoadPicture("large.png"), 0);
  EXPECT_EQ(LoadPicture("large.png"), -1);
  EXPECT_NE(ReadFile("Log.txt").find("右記のグラフィックファイルのロードに失敗しました：large.png"),
            std::string::npos);
  EXPECT_GT(LoadPicture("small.png"), 0);
}

TEST_F(PictureBoundsTest, TwoOfTheLargestPicturesLeaveRoomForTheSmallOnes) {
  // Two opaque 2894 x 2894 characters take all but 7 KB of what large
  // pictures share; three 100 x 100 hands (40 KB each) must load all the
  // same, whichever come first, and a third large picture must not.
  WritePng("character.png", OneBit(2894, 2894, 0xFF));
  WritePng("hand.png", {.width = 100, .height = 100, .colour_type = kRgb});
  const struct {
    const char* name;
    std::vector<const char*> order;
  } cases[] = {
      {"characters first", {"character.png", "character.png", "hand.png", "hand.png", "hand.png"}},
      {"hands first", {"hand.png", "hand.png", "hand.png", "character.png", "character.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShutdownPlatform();
    ASSERT_EQ(InitPlatform(), 0);
    for (const char* picture : c.order) EXPECT_GT(LoadPicture(picture), 0) << picture;
    EXPECT_EQ(LoadPicture("character.png"), -1);
    EXPECT_NE(
        ReadFile("Log.txt").find("右記のグラフィックファイルのロードに失敗しました：character.png"),
        std::string::npos);
  }
}

// Rows of runs of every kind and length, so that the edges of the screen cut
// runs at every point of them: opaque, transparent and translucent.
std::vector<std::uint8_t> Pattern(int width, int height) {
  static const std::uint8_t kAlpha[] = {255, 255, 255, 255, 255, 255, 255, 0,   128, 128,
                                        0,   255, 64,  0,   0,   200, 255, 255, 90};
  std::vector<std::uint8_t> samples;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t a = kAlpha[(x + 3 * y) % sizeof kAlpha];
      samples.insert(samples.end(),
                     {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 40),
                      static_cast<std::uint8_t>(255 - x), a});
    }
  }
  return samples;
}

TEST_F(PictureBoundsTest, RunsCutByTheScreenEdgesDrawAsWhenWhollyInside) {
  WritePng("bg.png", {.width = 640,
                      .height = 480,
                      .colour_type = kRgb,
                      .samples = std::vector<std::uint8_t>(640 * 480 * 3, 77)});
  ASSERT_EQ(DrawPicture(0, 0, LoadPicture("bg.png"), 1), 0);
  WritePng("runs.png",
           {.width = 1000, .height = 4, .colour_type = kRgba, .samples = Pattern(1000, 4)});
  const int picture = LoadPicture("runs.png");
  ASSERT_GT(picture, 0);
  // The reference: drawn at x = 0, only the right edge cuts it.
  ASSERT_EQ(DrawPicture(0, 100, picture, 1), 0);
  for (int shift : {1, 7, 181, 183, 186, 640 - 1}) {
    SCOPED_TRACE(shift);
    const int y = 200 + 10 * (shift % 17);
    ASSERT_EQ(DrawPicture(-shift, y, picture, 1), 0);
    ASSERT_EQ(DrawPicture(640 - shift, y + 5, picture, 1), 0);
    for (int row = 0; row < 4; ++row) {
      for (int x = 0; x + shift < 640; ++x) {
        ASSERT_EQ(At(x, y + row), At(x + shift, 100 + row)) << "left edge, x " << x;
      }
      for (int x = 0; x < shift; ++x) {
        ASSERT_EQ(At(640 - shift + x, y + 5 + row), At(x, 100 + row)) << "right edge, x " << x;
      }
    }
  }
}

}  // namespace
}  // namespace platform
