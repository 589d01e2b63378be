// janken-archive's test, cat, extract with paths and list --long, on archives
// made by our own packer and on damaged ones.
#include <gtest/gtest.h>

#include "archive/reader.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

// Runs the built janken-archive on small archives and checks its exit status, its messages and the
// files it leaves. `SetUp` packs the same four files in three folders for each test, and `Flipped`
// writes a damaged copy beside that archive, which itself stays whole. Most commands go through
// `Tool`, which takes separate arguments; `Shell` takes a whole command line, for the tests that
// need a redirect or a terminal. In the cases here status 0 is success, 1 a command that failed
// and 2 a missing argument.
class ToolCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in `SetUp` keeps the test body from running, so a missing tool is reported
    // once, by its path.
    ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
    text_ = Compressible(30000);
    WriteBytes(archive_, Pack({{"画像/グー.png", text_, false},
                               {"画像/深い/説明.txt", "deep", false},
                               {"サウンド/勝ち１.wav", Noise(5000), false},
                               {"top.txt", "top", false}}));
  }
  // The archive with one byte of its data area flipped at `offset`.
  std::string Flipped(std::size_t offset) {
    Bytes bytes = ReadBytes(archive_);
    // Flips four bits of the byte, so it differs whatever it was: 0x00 becomes 0x55. The copy is
    // made from the whole archive on each call, so damage does not add up.
    bytes[offset] ^= 0x55;
    const std::string path = dir_ / "flipped.DXA";
    WriteBytes(path, bytes);
    return path;
  }

  TempDir dir_;
  // Built from `dir_`, which must therefore stay declared above it.
  std::string archive_ = dir_ / "a.DXA";
  std::string text_;
};

TEST_F(ToolCommandsTest, CatWritesOneFileFoundAsTheGameFindsIt) {
  for (const char* path : {"画像/グー.png", "画像\\グー.PNG", "画像/グー.pNg"}) {
    SCOPED_TRACE(path);
    const ToolRun run = Tool({"cat", archive_, path});
    EXPECT_EQ(run.status, 0);
    // Compared inside EXPECT_TRUE so that a failure prints a length and not 30000 bytes of text.
    EXPECT_TRUE(run.output == text_) << run.output.size() << " bytes";
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // A path that cannot be served gives 1, a missing argument gives 2 with a hint at the usage, and
  // asking for help is a success.
  const Case cases[] = {
      {{"cat", archive_, "画像"}, 1, "画像: is a folder, not a file"},
      {{"cat", archive_, "画像/"}, 1, "画像/: is a folder, not a file"},
      {{"cat", archive_, "ｔop.txt"}, 1, "not found"},  // a full-width letter is not ASCII
      {{"cat", archive_}, 2, "cat needs ARCHIVE and PATH"},
      {{"cat", dir_ / "none.DXA", "x"}, 1, "none.DXA: no such file"},
      {{"cat", "--help"}, 0, "Usage: janken-archive cat ARCHIVE PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

#ifndef _WIN32
// Output that cannot be written, standard output closed or a full disk, fails
// the command that made it, with a message on stderr; a command that writes
// nothing there (extract) still succeeds, and writes its files, not to
// standard output's descriptor.
TEST_F(ToolCommandsTest, StandardOutputThatCannotBeWrittenFailsTheCommand) {
  const fs::path src = dir_.path() / "src";
  WriteText(src / "a.txt", "a");
  const std::string packed = dir_ / "p.DXA";
  const fs::path out = dir_.path() / "out";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--help"}, 1, "cannot write to standard output"},
      {{"--version"}, 1, "cannot write to standard output"},
      {{"help", "pack"}, 1, "cannot write to standard output"},
      {{"extract", "--help"}, 1, "cannot write to standard output"},
      {{"list", archive_}, 1, "cannot write the listing"},
      {{"list", "--long", archive_}, 1, "cannot write the listing"},
      {{"test", archive_}, 1, "cannot write to standard output"},
      {{"cat", archive_, "top.txt"}, 1, "cannot write to standard output"},
      {{"pack", Utf8(src), packed}, 1, "cannot write to standard output"},
      {{"extract", archive_, Utf8(out)}, 0, ""},
  };
  // The first closes descriptor 1; the second opens well but fails every write as a full disk
  // would. With 1 closed, the next file opened takes the lowest free number, so a file that
  // extract writes could land on descriptor 1.
  for (const char* redirect : {">&-", ">/dev/full"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(redirect) + " " + c.args.front() + " " + c.args.back());
      // Clears the files of the previous round, so top.txt below can only come from this run.
      fs::remove_all(out);
      std::string command = Quote(ToolPath());
      for (const auto& a : c.args) command += " " + Quote(a);
      // The braces keep the redirect to the tool's own standard output, while its messages on
      // stderr still reach `run.output`.
      const ToolRun run = Shell("{ " + command + " " + redirect + "; }");
      EXPECT_EQ(run.status, c.status) << run.output;
      // The empty message of extract is found in any output, so that case is held to silence by
      // the check below.
      EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
      if (c.status == 0) {
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(ReadBytes(Utf8(out / "top.txt")), ToBytes("top"));
      }
    }
  }
}
#endif

TEST_F(ToolCommandsTest, TestReportsEachDamagedEntry) {
  const ToolRun sound = Tool({"test", archive_});
  EXPECT_EQ(sound.status, 0) << sound.output;
  EXPECT_NE(sound.output.find("4 files and 3 folders, all sound"), std::string::npos);

  // Damage the compressed file's block header: only that entry is reported,
  // and cat and extract of it fail too.
  const auto a = OpenArchive(archive_).archive;
  // The place to damage is worked out from the sound archive, before the copy is made.
  const auto gu = a->LookUp("画像/グー.png").entry;
  // The block header exists only for a compressed entry; without one the flip would hit plain
  // content.
  ASSERT_TRUE(gu.IsCompressed());
  // `data_offset` counts from `data_start`, and the field to damage lies `kBlockSizeAt` bytes into
  // the block found there.
  const std::string damaged =
      Flipped(a->header().data_start + gu.data_offset + ArchiveBlockHeader::kBlockSizeAt);
  const ToolRun test = Tool({"test", damaged});
  EXPECT_EQ(test.status, 1) << test.output;
  EXPECT_NE(test.output.find("画像/グー.png: damaged archive"), std::string::npos) << test.output;
  // Folders count as entries: 4 files and 3 folders make 7.
  EXPECT_NE(test.output.find("1 of 7 entries damaged"), std::string::npos) << test.output;
  EXPECT_EQ(test.output.find("説明.txt"), std::string::npos) << test.output;
  EXPECT_EQ(Tool({"cat", damaged, "画像/グー.png"}).status, 1);
  const ToolRun extract = Tool({"extract", damaged, dir_ / "out"});
  // One bad entry makes the whole run fail, yet the others are still written, as top.txt shows.
  EXPECT_EQ(extract.status, 1) << extract.output;
  EXPECT_NE(extract.output.find("1 of 7 entries not extracted"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir_ / "out/top.txt"), ToBytes("top"));
  EXPECT_FALSE(fs::exists(U8(dir_ / "out/画像/グー.png"))) << "no half-written file is left";
}

TEST_F(ToolCommandsTest, ExtractWritesOnlyTheNamedPaths) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  };
  // Naming a folder brings all that is below it, and the folders above a named path are made too.
  // Names come out as the archive spells them, not as they were typed: "TOP.txt" gives top.txt.
  const Case cases[] = {
      {{"top.txt"}, {"top.txt"}},
      {{"画像/深い"}, {"画像/", "画像/深い/", "画像/深い/説明.txt"}},
      {{"画像\\深い\\説明.TXT", "TOP.txt"},
       {"top.txt", "画像/", "画像/深い/", "画像/深い/説明.txt"}},
      {{"画像"}, {"画像/", "画像/グー.png", "画像/深い/", "画像/深い/説明.txt"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths.front());
    // A folder for each case, so that files of an earlier one cannot show up in the tree.
    const fs::path out = dir_.path() / ("out" + std::to_string(n++));
    std::vector<std::string> args = {"extract", archive_, out.string()};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> got;
    // The order is that of `Tree`, not of the arguments, which is why top.txt comes first in the
    // third case.
    for (const auto& [path, bytes] : Tree(out)) got.push_back(path);
    EXPECT_EQ(got, c.expected);
  }
  // One path exists and one does not. That not even top.txt is written means that all paths are
  // looked up before the first file is made.
  const ToolRun missing = Tool({"extract", archive_, dir_ / "none", "top.txt", "nothing/here"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("nothing/here: not found in the archive"), std::string::npos)
      << missing.output;
  EXPECT_FALSE(fs::exists(dir_ / "none")) << "nothing is written when a path is missing";
}

TEST_F(ToolCommandsTest, LongListingIsAligned) {
  const ToolRun run = Tool({"list", "--long", archive_});
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> lines;
  // `end` gets its value in the condition, before any use. Text after the last newline would not
  // become a line.
  for (std::size_t at = 0, end; (end = run.output.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(run.output.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 9u) << run.output;  // header, 7 entries, total
  EXPECT_EQ(lines[0].find("size  stored   ratio  modified"), 1u) << lines[0];
  // The ratio column ends at the same place on every line.
  const std::size_t ratio_end = lines[0].find("ratio") + 5;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    // `ratio_end` is the column just after the heading, so a blank there and a character just
    // before it mean that the column is flush right.
    EXPECT_EQ(lines[i][ratio_end], ' ') << lines[i];
    EXPECT_NE(lines[i][ratio_end - 1], ' ') << lines[i];
  }
  EXPECT_NE(run.output.find("30000   "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" 画像/グー.png\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("100.0%"), std::string::npos) << "noise is stored as is";
  // 30000 + 4 + 5000 + 3 bytes, the decoded sizes of the four files.
  EXPECT_NE(run.output.find("4 files, 35007 bytes"), std::string::npos) << run.output;
}

TEST_F(ToolCommandsTest, ProgressShowsOnlyOnATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a pseudo-terminal made by script(1), which only POSIX has";
#else
  const fs::path src = dir_.path() / "src";
  // Four files of 1 MiB give the totals looked for below, "/4 files" and "/4.0 MiB".
  for (int i = 0; i < 4; ++i) WriteText(src / ("f" + std::to_string(i)), Compressible(1 << 20));
  const std::string packed = dir_ / "p.DXA";
  // Quoted here for the shell that script starts; the whole inner command is quoted once more for
  // the outer one.
  const std::string tool = Quote(ToolPath());
  // script(1) runs the commands with a terminal as their stderr.
  const ToolRun tty = Shell("script -qec " +
                            Quote(tool + " pack " + Quote(src.string()) + " " + Quote(packed) +
                                  " && " + tool + " test " + Quote(packed)) +
                            " /dev/null");
  // The -e option passes on the status of the inner commands, and && skips the test after a failed
  // pack, so 0 means that both succeeded.
  ASSERT_EQ(tty.status, 0) << tty.output;
  for (const char* part : {"packing [", "testing [", "/4 files", " MiB/4.0 MiB", "MB/s", "left"}) {
    EXPECT_NE(tty.output.find(part), std::string::npos) << part << "\n" << tty.output;
  }
  // The same test without the terminal from script must leave the progress line out of its output.
  const ToolRun plain = Tool({"test", packed});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output.find("MB/s"), std::string::npos) << plain.output;
#endif
}

}  // namespace
}  // namespace archive::test
