// extract over files that are already there: each is replaced only by a
// whole new file; a damaged entry or a full disk leaves it as it was.
#include <gtest/gtest.h>

#include <set>

#include "archive/reader.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

class ToolExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath(); }

  // Every name in `folder`.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(Utf8(e.path().filename()));
    return names;
  }

  TempDir dir_;
};

TEST_F(ToolExtractTest, AFailedExtractLeavesTheFileThatWasThere) {
  const std::string text = Compressible(300000);
  const std::string archive = dir_ / "a.DXA";
  WriteBytes(archive, Pack({{"t.txt", text, false}, {"ok.txt", "new", false}}));
  // The same archive with t.txt's block damaged: its size says more bytes
  // than the archive holds.
  const auto opened = OpenArchive(archive).archive;
  ASSERT_TRUE(opened);
  const ArchiveFileEntry entry = opened->LookUp("t.txt").entry;
  ASSERT_TRUE(entry.IsCompressed());
  Bytes plain = Descrambled(ReadBytes(archive));
  plain[opened->header().data_start + entry.data_offset + ArchiveBlockHeader::kBlockSizeAt + 2] ^=
      0x40;
  const std::string damaged = dir_ / "damaged.DXA";
  WriteBytes(damaged, Scrambled(plain));

  const fs::path out = dir_.path() / "out";
  WriteText(out / "t.txt", "precious");
  WriteText(out / "ok.txt", "old");
  const ToolRun run = Tool({"extract", damaged, Utf8(out)});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("t.txt: damaged archive"), std::string::npos) << run.output;
  EXPECT_EQ(ReadBytes(Utf8(out / "t.txt")), ToBytes("precious"));
  EXPECT_EQ(ReadBytes(Utf8(out / "ok.txt")), ToBytes("new")) << "the sound entry replaced its file";
  EXPECT_EQ(Names(out), (std::set<std::string>{"ok.txt", "t.txt"})) << "nothing else is left";

#ifndef _WIN32
  // A full disk, as a file size limit: the new t.txt cannot be written.
  const ToolRun full = Shell("trap '' XFSZ; ulimit -f 64; " + Quote(ToolPath()) + " extract " +
                             Quote(archive) + " " + Quote(Utf8(out)));
  EXPECT_EQ(full.status, 1) << full.output;
  EXPECT_NE(full.output.find("t.txt: cannot write the file: File too large"), std::string::npos)
      << full.output;
  EXPECT_EQ(ReadBytes(Utf8(out / "t.txt")), ToBytes("precious"));
  EXPECT_EQ(Names(out), (std::set<std::string>{"ok.txt", "t.txt"}));
#endif

  // A sound archive replaces it.
  const ToolRun sound = Tool({"extract", archive, Utf8(out)});
  EXPECT_EQ(sound.status, 0) << sound.output;
  EXPECT_EQ(ReadBytes(Utf8(out / "t.txt")), ToBytes(text));
  EXPECT_EQ(Names(out), (std::set<std::string>{"ok.txt", "t.txt"}));
}

#ifndef _WIN32
TEST_F(ToolExtractTest, AKilledExtractLeavesNoPartOfAFileUnderItsName) {
  // 512 MiB of zeros in a block of about 256 KB: the extract is killed
  // (SIGKILL, no handler runs) once a megabyte of it is on disk.
  constexpr std::uint32_t kSize = 512u << 20;
  const std::string archive = dir_ / "zeros.DXA";
  WriteBytes(archive, ArchiveOfZeros(kSize));
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  const std::string o = Quote(Utf8(out));
  const ToolRun run = Shell(Quote(ToolPath()) + " extract " + Quote(archive) + " " + o +
                            " & pid=$!; i=0; while [ $i -lt 4000 ] && "
                            "[ -z \"$(find " +
                            o +
                            " -type f -size +1M)\" ]; do "
                            "sleep 0.002; i=$((i+1)); done; kill -9 $pid; wait $pid; echo $?");
  ASSERT_EQ(run.output, "137\n") << "the extract was not killed mid-write";
  const fs::path zeros = out / "zeros.bin";
  if (fs::exists(zeros)) {
    EXPECT_EQ(fs::file_size(zeros), kSize) << "a part under the real name";
  }

  // The next extract writes it whole and removes what the killed one left.
  const ToolRun again = Tool({"extract", archive, Utf8(out)});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(fs::file_size(zeros), kSize);
  EXPECT_EQ(Names(out), (std::set<std::string>{"small.txt", "zeros.bin"}));
}
#endif

}  // namespace
}  // namespace archive::test
