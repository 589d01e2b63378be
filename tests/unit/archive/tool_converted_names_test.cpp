// janken-archive on siblings whose stored names differ but convert to one
// UTF-8 name: every command treats them as two entries of one name, keeps the
// one a lookup finds (as the game and cat find it) and shows them apart.
#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace archive::test {
namespace {

struct PairCase {
  const char* what;
  Bytes (*archive)();
  const char* hidden;  // as list shows it
  const char* kept;
  const char* path;  // the file the lookup finds, and its content
  const char* content;
};

const PairCase kPairs[] = {
    {"files", ConvertedFilePair, "d/\\xFA\\x4A.txt", "d/\\x87\\x54.txt", "d/Ⅰ.txt", "nec"},
    {"folders", ConvertedFolderPair, "\\x87\\x90/", "\\x81\\xE0/", "≒/a.txt", "found"},
};

class ToolConvertedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath(); }
  TempDir dir_;
};

TEST_F(ToolConvertedNamesTest, EveryCommandKeepsWhatTheLookupFindsAndReportsTheOther) {
  for (const PairCase& c : kPairs) {
    SCOPED_TRACE(c.what);
    const std::string archive = dir_ / (std::string(c.what) + ".DXA");
    WriteBytes(archive, c.archive());
    std::string hidden = c.hidden;
    if (hidden.back() == '/') hidden.pop_back();

    // list shows both, by their bytes.
    const ToolRun list = Tool({"list", archive});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find(std::string(c.hidden) + "\t"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(std::string(c.kept) + "\t"), std::string::npos) << list.output;

    const ToolRun test = Tool({"test", archive});
    EXPECT_EQ(test.status, 1) << test.output;
    EXPECT_NE(test.output.find(hidden + ": a second entry of this name in one folder"),
              std::string::npos)
        << test.output;

    // extract writes what cat reads, once, and says what it left out.
    const fs::path out = dir_.path() / (std::string("out-") + c.what);
    const ToolRun extract = Tool({"extract", archive, out.string()});
    EXPECT_EQ(extract.status, 1) << extract.output;
    EXPECT_NE(extract.output.find(hidden + ": a second entry of this name in one folder"),
              std::string::npos)
        << extract.output;
    EXPECT_EQ(ReadBytes(Utf8(out / U8(c.path))), ToBytes(c.content));
    EXPECT_EQ(Tool({"cat", archive, c.path}).output, c.content);
    EXPECT_EQ(Tree(out).size(), 2u) << "one folder and one file";
  }
}

}  // namespace
}  // namespace archive::test
