// janken-archive pack at every level of the table of levels: --level NAME and
// a level's own option write the same archive, which the reader reads back;
// a name not in the table is a usage error that lists the names.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/levels.hpp"
#include "archive/reader.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

TEST(ToolLevelsTest, EveryLevelOfTheTablePacksByNameAndByItsOption) {
  TempDir dir;
  const std::string text = Compressible(200000);
  // UTF-8 names through U8: a narrow path takes the system's code page on
  // Windows.
  WriteText(dir.path() / U8("src/画像/グー.png"), text);
  WriteText(dir.path() / U8("src/サウンド/勝ち１.wav"), Noise(3000));
  const std::string src = Utf8(dir.path() / "src");
  for (const LevelRow& row : kLevelRows) {
    SCOPED_TRACE(row.name);
    const std::string by_name = dir / (std::string(row.name) + ".DXA");
    const ToolRun run = Tool({"pack", "-j", "2", "--level", row.name, src, by_name});
    ASSERT_EQ(run.status, 0) << run.output;
    auto opened = OpenArchive(by_name);
    ASSERT_EQ(opened.status, ArchiveStatus::kOk);
    const auto found = opened.archive->LookUp("画像/グー.png");
    ASSERT_EQ(found.status, ArchiveStatus::kOk);
    EXPECT_TRUE(found.entry.IsCompressed());
    auto entry = OpenEntry(opened.archive, found.entry);
    ASSERT_EQ(entry.status, ArchiveStatus::kOk);
    std::string back(text.size(), '\0');
    EXPECT_EQ(entry.stream->Read(back.data(), back.size()), text.size());
    EXPECT_TRUE(back == text);
    if (*row.option != '\0') {
      // The same header and data area: only the times in the table (reading
      // the files again may change their access times) can differ.
      const std::string by_option = dir / (std::string(row.name) + "-option.DXA");
      ASSERT_EQ(Tool({"pack", row.option, src, by_option}).status, 0);
      const auto data_end = static_cast<std::ptrdiff_t>(opened.archive->header().table_offset);
      const Bytes a = ReadBytes(by_name);
      const Bytes b = ReadBytes(by_option);
      ASSERT_EQ(a.size(), b.size());
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + data_end, b.begin()));
    }
  }

  const ToolRun wrong = Tool({"pack", "--level", "ultra", src, dir / "x.DXA"});
  EXPECT_EQ(wrong.status, 2);
  for (const LevelRow& row : kLevelRows) {
    EXPECT_NE(wrong.output.find(row.name), std::string::npos) << wrong.output;
  }
  EXPECT_FALSE(fs::exists(dir / "x.DXA"));
}

// The numbers 1 to 200,000, one a line: every repeat saves a byte or two. The
// default level stored them while --fast compressed them; packed at each
// level, the file is compressed, and no level stores more than the fastest.
TEST(ToolLevelsTest, NoLevelStoresTheNumbersThatTheFastestCompresses) {
  TempDir dir;
  std::string numbers;
  for (int i = 1; i <= 200000; ++i) numbers += std::to_string(i) + "\n";
  WriteText(dir.path() / "src" / "x", numbers);
  const std::string src = Utf8(dir.path() / "src");
  std::uint32_t fastest = 0;
  for (const LevelRow& row : kLevelRows) {
    SCOPED_TRACE(row.name);
    const std::string out = dir / (std::string(row.name) + ".DXA");
    const ToolRun run = Tool({"pack", "--level", row.name, src, out});
    ASSERT_EQ(run.status, 0) << run.output;
    auto opened = OpenArchive(out);
    ASSERT_EQ(opened.status, ArchiveStatus::kOk);
    const auto found = opened.archive->LookUp("x");
    ASSERT_EQ(found.status, ArchiveStatus::kOk);
    ASSERT_TRUE(found.entry.IsCompressed());
    EXPECT_LT(found.entry.compressed_size, numbers.size());
    if (fastest == 0) fastest = found.entry.compressed_size;
    EXPECT_LE(found.entry.compressed_size, fastest);
  }
}

}  // namespace
}  // namespace archive::test
