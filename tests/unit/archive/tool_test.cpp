// janken-archive as people use it: pack a folder, list it, extract it again;
// and extract never writes outside its target folder.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>

#include "archive/reader.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

// Runs the real command line tool on a small tree built afresh for each test, then judges it by
// exit status, by printed text and by what is on disk afterwards. The source tree, the archives
// and the output folders sit side by side in one temporary folder, so an archive is not packed
// into itself and stray files show up next to it. Some tests also open an archive through the
// library, or build one with a hostile name or path, to look at what the tool alone would not show
// or make.
class ToolTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so a missing tool gives one clear
  // failure instead of many odd ones.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
    src_ = dir_.path() / "src";
    WriteText(src_ / U8("画像") / U8("グー.png"), Noise(3000));
    WriteText(src_ / U8("画像") / U8("パー.png"), "paper");
    WriteText(src_ / U8("画像") / U8("深い") / U8("もっと深い") / U8("説明.txt"),
              Compressible(20000));
    // One MiB that shrinks well; the compression test needs it to fall below a quarter of its
    // size.
    WriteText(src_ / U8("サウンド") / U8("勝ち２.wav"), Compressible(1 << 20));
    WriteText(src_ / U8("空.txt"), "");
    // Noise does not shrink, so its listing can be pinned to exact numbers whatever the pack
    // options.
    WriteText(src_ / "big.bin", Noise(1 << 20, 9));
    // Holds no file, so it survives the round trip only if folders are stored in their own right.
    fs::create_directories(src_ / U8("空のフォルダ"));
  }

  TempDir dir_;
  fs::path src_;
};

TEST_F(ToolTest, PackListExtractRoundTrip) {
  // The empty set stands for the defaults. The code page set names no version, because a code page
  // together with version 3 is refused.
  const std::vector<std::vector<std::string>> option_sets = {{},
                                                             {"--version", "0"},
                                                             {"--version", "2", "--alternate-key"},
                                                             {"--no-compress"},
                                                             {"--codepage", "936"}};
  const auto original = Tree(src_);
  for (std::size_t i = 0; i < option_sets.size(); ++i) {
    std::vector<std::string> args = {"pack"};
    std::string label;
    for (const auto& o : option_sets[i]) label += o + " ";
    SCOPED_TRACE(label);
    args.insert(args.end(), option_sets[i].begin(), option_sets[i].end());
    // A new archive and a new output folder for each option set (a0.DXA and out0, a1.DXA and
    // out1), so leftovers of an earlier round cannot hide a file that is missing now.
    const std::string archive = dir_ / ("a" + std::to_string(i).append(".DXA"));
    args.push_back(Utf8(src_));
    args.push_back(archive);
    const ToolRun pack = Tool(args);
    ASSERT_EQ(pack.status, 0) << pack.output;

    const ToolRun list = Tool({"list", archive});
    ASSERT_EQ(list.status, 0) << list.output;
    // The match stops at the tab after the size: the third column depends on the options, since
    // this text is compressed under some and not under others.
    EXPECT_NE(list.output.find("画像/深い/もっと深い/説明.txt\t20000\t"), std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("空.txt\t0\t0\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("big.bin\t1048576\t1048576\n"), std::string::npos) << list.output;
    // A folder is told from an empty file by the trailing slash and by dashes where the file has
    // zeros.
    EXPECT_NE(list.output.find("空のフォルダ/\t-\t-\n"), std::string::npos) << list.output;

    const fs::path out = dir_.path() / ("out" + std::to_string(i));
    const ToolRun extract = Tool({"extract", archive, out.string()});
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(Tree(out), original);
  }
}

TEST_F(ToolTest, CompressionShowsInTheListing) {
  const std::string archive = (dir_.path() / "c.DXA").string();
  ASSERT_EQ(Tool({"pack", src_.string(), archive}).status, 0);
  const auto a = OpenArchive(archive).archive;
  ASSERT_TRUE(a);
  const auto wav = a->LookUp("サウンド/勝ち２.wav");
  ASSERT_EQ(wav.status, ArchiveStatus::kOk);
  EXPECT_TRUE(wav.entry.IsCompressed());
  // Below 1048576 / 4 = 262144 bytes, so a token saving would not pass.
  EXPECT_LT(wav.entry.compressed_size, wav.entry.size / 4);
  EXPECT_FALSE(a->LookUp("big.bin").entry.IsCompressed()) << "noise is stored as is";
}

TEST_F(ToolTest, UsageAndInputErrors) {
  // The message is only a part of the expected output, so the wording around it may change freely.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::string archive = (dir_.path() / "e.DXA").string();
  WriteText(dir_.path() / "not.DXA", "plain text");
  // Status 2 is for a command line that makes no sense, status 1 for a sensible one whose folder
  // or archive is unusable.
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"pack", src_.string()}, 2, "needs DIR and ARCHIVE"},
      {{"pack", "--version", "5", src_.string(), archive}, 2, "--version must be 0 to 4"},
      {{"pack", "--version", "3", "--codepage", "936", src_.string(), archive},
       2,
       "needs version 4"},
      {{"pack", "--bogus", src_.string(), archive}, 2, "unknown option"},
      {{"pack", (dir_.path() / "nothing").string(), archive}, 1, "is not a folder"},
      {{"list", (dir_.path() / "not.DXA").string()}, 1, "not an archive"},
      {{"list", (dir_.path() / "missing.DXA").string()}, 1, "no such file"},
      {{"--help"}, 0, "Usage: janken-archive"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // The pack cases that name an archive share this path, so one check at the end covers them.
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(ToolTest, EveryNameTheArchiveCannotHoldIsListedBeforePacking) {
  WriteText(src_ / U8("smile\xF0\x9F\x99\x82.txt"), "x");
  WriteText(src_ / U8("画像") / U8("ぐー.PNG"), "x");
#ifdef _WIN32
  // Names equal but for ASCII case, or holding a backslash, cannot even be
  // made on Windows.
  const std::vector<std::string> lines = {
      "smile\xF0\x9F\x99\x82.txt: has a character with no exact counterpart in code page CP932",
      "nothing packed: 1 path cannot be stored"};
#else
  WriteText(src_ / U8("画像") / "GU.png", "x");
  WriteText(src_ / U8("画像") / "gu.PNG", "x");
  WriteText(src_ / "back\\slash", "x");
  fs::create_directories(src_ / "Dir");
  fs::create_directories(src_ / "dir");
  // In a pair that clashes only the later name is reported, so the two pairs, the smile and the
  // backslash make 4 paths, not 6. The backslash itself is printed as \x5C.
  const std::vector<std::string> lines = {
      "smile\xF0\x9F\x99\x82.txt: has a character with no exact counterpart in code page CP932",
      "画像/gu.PNG: has the same name as 画像/GU.png when ASCII case is ignored",
      "dir: has the same name as Dir when ASCII case is ignored",
      "back\\x5Cslash: holds a backslash",
      "nothing packed: 4 paths cannot be stored",
  };
#endif
  const std::string archive = dir_ / "u.DXA";
  const ToolRun run = Tool({"pack", Utf8(src_), archive});
  EXPECT_EQ(run.status, 1);
  for (const std::string& line : lines) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  // Full-width letters are not ASCII: ぐー.PNG and グー.png differ.
  EXPECT_EQ(run.output.find("ぐー"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(archive));
  // Nothing half-written is left behind either.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    // Searches for the name anywhere in the entry, so a temporary file such as u.DXA.tmp would be
    // caught too.
    EXPECT_EQ(e.path().filename().string().find("u.DXA"), std::string::npos) << e.path();
  }
}

TEST_F(ToolTest, ExtractRefusesNamesThatLeaveTheFolder) {
  // Both names of a pair have the same length, as "axb" and "a/b" with 3 bytes each; keep that
  // when adding a case.
  const std::pair<const char*, const char*> cases[] = {
      {"xx", ".."}, {"x", "."}, {"axb", "a/b"}, {"axb", "a\\b"}, {"xetc", "/etc"}};
  for (const auto& [harmless, stored] : cases) {
    SCOPED_TRACE(stored);
    const std::string archive = (dir_.path() / "evil.DXA").string();
    WriteBytes(archive, WithStoredName(harmless, stored));
    const fs::path out = dir_.path() / "out";
    // Without this, files left by one case would make the emptiness check of the next one fail.
    fs::remove_all(out);
    const ToolRun run = Tool({"extract", archive, out.string()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("refusing the stored name"), std::string::npos) << run.output;
    // is_empty throws when the path does not exist, so this also relies on the tool having made
    // the output folder before it refused the name.
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_FALSE(fs::exists(dir_.path() / "b"));
  }
}

TEST_F(ToolTest, ExtractNeverWritesThroughLinks) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  WriteText(outside / "victim.txt", "untouched");
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  try {
    fs::create_directory_symlink(outside, out / "dir");
    fs::create_symlink(outside / "victim.txt", out / "file.txt");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "this system makes no symbolic links here: " << e.what();
  }
  WriteText(outside / "hard.txt", "untouched");
  // A hard link shares its data with the outside file and is_symlink does not detect it. Opening
  // it and writing in place would change outside/hard.txt, so extraction has to put a new file
  // under the name.
  fs::create_hard_link(outside / "hard.txt", out / "hard.txt");

  const std::string archive = (dir_.path() / "links.DXA").string();
  // The first entry reaches the victim through the linked folder, the second through a link to the
  // file itself, the third through shared data.
  WriteBytes(archive, Pack({{"dir/victim.txt", "overwritten", false},
                            {"file.txt", "overwritten", false},
                            {"hard.txt", "overwritten", false}}));
  const ToolRun run = Tool({"extract", archive, out.string()});
  // The folder link is refused; the file links are replaced by the files.
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("dir: exists and is not a folder"), std::string::npos) << run.output;
  EXPECT_EQ(ReadBytes((outside / "victim.txt").string()), ToBytes("untouched"));
  EXPECT_EQ(ReadBytes((outside / "hard.txt").string()), ToBytes("untouched"));
  // Reading out/file.txt would follow a link, so the content check below proves little unless the
  // link itself is gone.
  EXPECT_FALSE(fs::is_symlink(out / "file.txt"));
  EXPECT_EQ(ReadBytes((out / "file.txt").string()), ToBytes("overwritten"));
  EXPECT_EQ(ReadBytes((out / "hard.txt").string()), ToBytes("overwritten"));
}

}  // namespace
}  // namespace archive::test
