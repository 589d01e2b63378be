#include <gtest/gtest.h>

#include <string>

#include "archive/asset_path.hpp"

namespace archive {
namespace {

struct PathCase {
  const char* name;
  const char* working_directory;
  const char* path;
  const char* real;  // nullptr: no result
  const char* upper;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class NormalisePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(NormalisePathTest, ResolvesAgainstTheWorkingDirectory) {
  const PathCase& c = GetParam();
  auto got = NormalisePosixPath(c.path, c.working_directory);
  if (c.real == nullptr) {
    EXPECT_FALSE(got.has_value());
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->real, c.real);
  EXPECT_EQ(got->upper, c.upper);
  // Both spellings keep their separators in the same places, so a prefix of one
  // names the same directory as the prefix of the other.
  ASSERT_EQ(got->real.size(), got->upper.size());
  for (std::size_t i = 0; i < got->real.size(); ++i)
    EXPECT_EQ(got->real[i] == '/', got->upper[i] == '/') << i;
}

// "パ" is E3 83 91 and "ー" E3 83 BC in UTF-8: no byte of either may change.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalisePathTest,
    testing::Values(
        PathCase{"Relative", "/home/user/game", "画像/グー.png", "/home/user/game/画像/グー.png",
                 "/HOME/USER/GAME/画像/グー.PNG"},
        PathCase{"MultiByteBytesKept", "/g", "画像/パー.png", "/g/画像/パー.png",
                 "/G/画像/パー.PNG"},
        PathCase{"BackslashSeparates", "/g", "画像\\チョキ.png", "/g/画像/チョキ.png",
                 "/G/画像/チョキ.PNG"},
        PathCase{"DotDropped", "/g", "./画像/./a.wav", "/g/画像/a.wav", "/G/画像/A.WAV"},
        PathCase{"DotDotRemovesPrevious", "/g/sub", "../画像/x/../a.png", "/g/画像/a.png",
                 "/G/画像/A.PNG"},
        PathCase{"DotDotStopsAtRoot", "/g", "../../../../a.png", "/a.png", "/A.PNG"},
        PathCase{"DotDotOfWholePath", "/g", "..", "/", "/"},
        PathCase{"EmptyComponentsDropped", "/g//h/", "画像//a.png/", "/g/h/画像/a.png",
                 "/G/H/画像/A.PNG"},
        PathCase{"AbsoluteIgnoresWorkingDirectory", "/g", "/Data/画像/a.png", "/Data/画像/a.png",
                 "/DATA/画像/A.PNG"},
        PathCase{"LeadingBackslashIsAbsolute", "/g", "\\x\\y", "/x/y", "/X/Y"},
        PathCase{"WorkingDirectoryAtRoot", "/", "a", "/a", "/A"},
        PathCase{"BackslashInWorkingDirectoryIsAName", "/a\\b", "c", "/a\\b/c", "/A\\B/C"},
        PathCase{"RelativeNeedsAbsoluteWorkingDirectory", "", "a", nullptr, nullptr},
        PathCase{"RelativeWorkingDirectoryRefused", "rel", "a", nullptr, nullptr}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST(UpperCaseAsciiTest, TouchesOnlyAsciiLetters) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string upper = UpperCaseAscii(all);
  ASSERT_EQ(upper.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(all[i]);
    unsigned char want = (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
    EXPECT_EQ(static_cast<unsigned char>(upper[i]), want) << "byte " << int(b);
  }
}

}  // namespace
}  // namespace archive
