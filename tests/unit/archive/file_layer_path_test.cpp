/*
 * Checks how a path and a working directory become one absolute path in two spellings, one as
 * given and one with ASCII letters upper-cased. Rows of a table pass through the POSIX or the
 * Windows function, and one shared helper judges both results. The working directory is an
 * argument, so no test touches the disk or the process's own directory. The last two tests cover
 * the root's length and the upper-casing by itself.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "archive/asset_path.hpp"

namespace archive {
namespace {

struct PathCase {
  const char* name;
  const char* working_directory;
  const char* path;
  const char* real;  // nullptr: no result
  // Read only when real is set, so a refused row may leave it nullptr.
  const char* upper;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase. A failing row then prints its name.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// The separator comes from the calling test, because it depends on the function under test and not
// on the row.
void ExpectResolved(const std::optional<NormalisedPath>& got, const PathCase& c, char separator) {
  if (c.real == nullptr) {
    EXPECT_FALSE(got.has_value());
    return;
  }
  // The assertion leaves only this helper, but that is enough to keep the lines below from
  // dereferencing an empty optional.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->real, c.real);
  EXPECT_EQ(got->upper, c.upper);
  EXPECT_EQ(got->separator, separator);
  // Both spellings keep their separators in the same places, so a prefix of one
  // names the same directory as the prefix of the other.
  ASSERT_EQ(got->real.size(), got->upper.size());
  // The size check above keeps i in range for both strings. In "/g/画像/a.png" the separators stand
  // at bytes 0, 2 and 9 of either spelling, since each kanji takes three bytes and upper-casing
  // changes no length.
  for (std::size_t i = 0; i < got->real.size(); ++i)
    EXPECT_EQ(got->real[i] == separator, got->upper[i] == separator) << i;
}

class NormalisePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(NormalisePathTest, ResolvesAgainstTheWorkingDirectory) {
  const PathCase& c = GetParam();
  // The path goes first here, while a row lists the working directory first. Both are strings, so
  // the compiler would not notice a swap.
  ExpectResolved(NormalisePosixPath(c.path, c.working_directory), c, '/');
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

// The Windows rules, compiled and tested on every system: drives, both
// separators, the working directory's drive, network paths.
class NormaliseWindowsPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(NormaliseWindowsPathTest, ResolvesAgainstTheWorkingDirectory) {
  const PathCase& c = GetParam();
  ExpectResolved(NormaliseWindowsPath(c.path, c.working_directory), c, '\\');
}

// A row's name becomes part of the test's name, so it must be unique and hold only letters and
// digits. The drive letter is upper-cased even in the real spelling: "c:/games/janken/" with
// "a.wav" gives "C:\games\janken\a.wav". A single leading separator keeps the working drive, which
// for a network directory is server and share: "\x.png" from "\\srv\games\janken" gives
// "\\srv\games\x.png".
INSTANTIATE_TEST_SUITE_P(
    Table, NormaliseWindowsPathTest,
    testing::Values(PathCase{"Relative", "D:\\Game", "画像/グー.png", "D:\\Game\\画像\\グー.png",
                             "D:\\GAME\\画像\\グー.PNG"},
                    PathCase{"BothSeparators", "D:\\Game", "画像\\sub/パー.png",
                             "D:\\Game\\画像\\sub\\パー.png", "D:\\GAME\\画像\\SUB\\パー.PNG"},
                    PathCase{"WorkingDirectoryWithSlashes", "c:/games/janken/", "a.wav",
                             "C:\\games\\janken\\a.wav", "C:\\GAMES\\JANKEN\\A.WAV"},
                    PathCase{"DriveLetterStartsThere", "D:\\Game", "e:\\data\\x.png",
                             "E:\\data\\x.png", "E:\\DATA\\X.PNG"},
                    PathCase{"DriveWithoutSeparatorStartsAtItsRoot", "D:\\Game", "e:x.png",
                             "E:\\x.png", "E:\\X.PNG"},
                    PathCase{"OneSeparatorStartsAtTheWorkingDrive", "D:\\Game\\sub",
                             "\\data\\x.png", "D:\\data\\x.png", "D:\\DATA\\X.PNG"},
                    PathCase{"DotDotNeverRemovesTheDrive", "D:\\Game", "..\\..\\..\\x.png",
                             "D:\\x.png", "D:\\X.PNG"},
                    PathCase{"DotsDropped", "D:\\Game", ".\\画像\\.\\x\\..\\a.png",
                             "D:\\Game\\画像\\a.png", "D:\\GAME\\画像\\A.PNG"},
                    PathCase{"DriveRoot", "D:\\", "..", "D:\\", "D:\\"},
                    PathCase{"NetworkPath", "D:\\Game", "\\\\server\\share\\画像\\a.png",
                             "\\\\server\\share\\画像\\a.png", "\\\\SERVER\\SHARE\\画像\\A.PNG"},
                    PathCase{"NetworkWithSlashes", "D:\\Game", "//server/share/a.png",
                             "\\\\server\\share\\a.png", "\\\\SERVER\\SHARE\\A.PNG"},
                    PathCase{"RelativeToANetworkWorkingDirectory", "\\\\srv\\games\\janken",
                             "画像\\a.png", "\\\\srv\\games\\janken\\画像\\a.png",
                             "\\\\SRV\\GAMES\\JANKEN\\画像\\A.PNG"},
                    PathCase{"NetworkWorkingDrive", "\\\\srv\\games\\janken", "\\x.png",
                             "\\\\srv\\games\\x.png", "\\\\SRV\\GAMES\\X.PNG"},
                    PathCase{"LongPathPrefixOfTheWorkingDirectory", "\\\\?\\C:\\Game", "a.png",
                             "C:\\Game\\a.png", "C:\\GAME\\A.PNG"},
                    PathCase{"RelativeNeedsAWorkingDirectory", "", "a", nullptr, nullptr},
                    PathCase{"RelativeWorkingDirectoryRefused", "Game", "a", nullptr, nullptr}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// Where the search starts: the first directory below the root.
TEST(NormalisedPathTest, RootSizeMarksTheOutermostCandidate) {
  EXPECT_EQ(NormalisePosixPath("/a/b", "/")->root_size, 1u);
  // The relative path is joined to the drive first, so the root is the three bytes "D:\".
  EXPECT_EQ(NormaliseWindowsPath("a\\b", "D:\\")->root_size, 3u);
  // Only the two leading backslashes count as the root here, so the server name already lies below
  // it.
  EXPECT_EQ(NormaliseWindowsPath("\\\\s\\x\\b", "D:\\")->root_size, 2u);
}

TEST(UpperCaseAsciiTest, TouchesOnlyAsciiLetters) {
  std::string all;
  // Zero is left out, so all[i] holds the byte i + 1 and the string has 255 bytes.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string upper = UpperCaseAscii(all);
  ASSERT_EQ(upper.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(all[i]);
    // The casts matter where char is signed: byte 0xE3 would otherwise compare as -29 and not 227.
    // 'a' (97) must become 65, while 0xE3 stays, which keeps UTF-8 names intact.
    unsigned char want = (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
    EXPECT_EQ(static_cast<unsigned char>(upper[i]), want) << "byte " << int(b);
  }
}

}  // namespace
}  // namespace archive
