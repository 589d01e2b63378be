// janken-archive against hostile archives and trees: repeated and unprintable
// names, folders nested thousands deep, files and archives over the format's
// limits, a full disk and an interrupted pack.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

#include "tool_fixture.hpp"

namespace archive::test {
namespace {

class ToolHostileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath(); }
  TempDir dir_;
};

TEST_F(ToolHostileTest, TwoEntriesOfOneNameAreDamage) {
  // "dup2.txt" renamed to "dup1.txt" in the table, key and stored name alike.
  const Bytes packed = Pack({{"d/dup1.txt", "first", false}, {"d/dup2.txt", "second", false}});
  const std::string archive = dir_ / "dup.DXA";
  WriteBytes(archive, RenamedInTable(RenamedInTable(packed, "dup2", "dup1"), "DUP2", "DUP1"));

  const ToolRun test = Tool({"test", archive});
  EXPECT_EQ(test.status, 1);
  EXPECT_NE(test.output.find("d/dup1.txt: a second entry of this name in one folder"),
            std::string::npos)
      << test.output;
  // Extract keeps what the game sees (the first) and says why it failed.
  const ToolRun extract = Tool({"extract", archive, dir_ / "out"});
  EXPECT_EQ(extract.status, 1);
  EXPECT_NE(extract.output.find("d/dup1.txt: a second entry of this name in one folder"),
            std::string::npos)
      << extract.output;
  EXPECT_EQ(ReadBytes(dir_ / "out/d/dup1.txt"), ToBytes("first"));
  EXPECT_EQ(Tool({"cat", archive, "d/DUP1.txt"}).output, "first");
}

TEST_F(ToolHostileTest, ControlCharactersAreEscapedInListingsAndRefusedByExtract) {
  struct Case {
    const char* harmless;
    const char* stored;
    const char* listed;
  };
  const Case cases[] = {
      {"aXb.txt", "a\nb.txt", "a\\x0Ab.txt"},
      {"XXXX.txt", "\x1b[2J.txt", "\\x1B[2J.txt"},
      {"aXb",
       "a\x7f"
       "b",
       "a\\x7Fb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    const std::string archive = dir_ / "ctl.DXA";
    WriteBytes(archive, WithStoredName(c.harmless, c.stored, {{"plain.txt", "p", false}}));
    const ToolRun list = Tool({"list", archive});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find(std::string(c.listed) + "\t4\t4\n"), std::string::npos)
        << list.output;
    EXPECT_EQ(list.output.find(c.stored), std::string::npos) << "printed raw";
    const fs::path out = dir_.path() / "out";
    fs::remove_all(out);
    const ToolRun extract = Tool({"extract", archive, out.string()});
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.output.find(std::string(c.listed) + "\": it holds a control character"),
              std::string::npos)
        << extract.output;
    EXPECT_EQ(Tree(out).size(), 1u) << "only plain.txt";
  }
}

TEST_F(ToolHostileTest, DeepArchivesListTestAndExtract) {
  // Every command must stay linear in the entries however deep they nest (the
  // figures are measured by bench/pack.sh; here it must work). Extract goes
  // less deep so that std::filesystem can still remove the result.
#ifdef _WIN32
  // Windows under Wine makes folders about a hundred times slower, and its
  // paths stay short of MAX_PATH for std::filesystem to walk them.
  constexpr int kDepth = 2000;
  constexpr int kExtractDepth = 80;
#else
  constexpr int kDepth = 20000;
  constexpr int kExtractDepth = 1500;
#endif
  const std::string archive = dir_ / "deep.DXA";
  WriteBytes(archive, DeepArchive(kDepth));
  const ToolRun listed = Tool({"list", archive});
  EXPECT_EQ(std::count(listed.output.begin(), listed.output.end(), '\n'), 2 * kDepth + 1);
  EXPECT_EQ(Tool({"test", archive}).status, 0);

  WriteBytes(archive, DeepArchive(kExtractDepth));
  const std::string out = dir_ / "out";
  const ToolRun extract = Tool({"extract", archive, out});
  EXPECT_EQ(extract.status, 0) << extract.output;
  int found = 0;
  for (const auto& e : fs::recursive_directory_iterator(U8(out))) found += e.is_regular_file();
  EXPECT_EQ(found, kExtractDepth);
}

#ifndef _WIN32
// The folders held open on the way down fit the limit on open files, however
// low: a deep tree extracts and packs under a small `ulimit -n`.
TEST_F(ToolHostileTest, DeepTreesFitALowLimitOnOpenFiles) {
  const std::string archive = dir_ / "deep.DXA";
  WriteBytes(archive, DeepArchive(1200));
  const std::string out = dir_ / "out";
  const std::string tool = Quote(ToolPath());
  const ToolRun extract =
      Shell("ulimit -n 40 && " + tool + " extract " + Quote(archive) + " " + Quote(out));
  EXPECT_EQ(extract.status, 0) << extract.output;
  const ToolRun pack = Shell("ulimit -n 16 && " + tool + " pack -j1 " + Quote(out) + " " +
                             Quote(dir_ / "again.DXA"));
  EXPECT_EQ(pack.status, 0) << pack.output;
  const std::string listed = Tool({"list", dir_ / "again.DXA"}).output;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2 * 1200 + 1);
}
#endif

TEST_F(ToolHostileTest, SizesOverTheLimitsAreRefusedBeforeReading) {
  // Sparse files: their sizes are real, their blocks are not.
  auto sparse = [](const fs::path& path, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    WriteText(path, "");
    fs::resize_file(path, size);
  };
  struct Case {
    std::vector<std::pair<const char*, std::uintmax_t>> files;
    const char* message;
  };
  const Case cases[] = {
      {{{"big.bin", 5ull << 30}, {"ok.txt", 10}},
       "big.bin: is over 4 GiB, the largest file an archive can hold"},
      {{{"a.bin", 2ull << 30}, {"b.bin", 2ull << 30}},
       "4294967296 bytes of files would pass the 4 GiB limit of an archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path src = dir_.path() / "src";
    fs::remove_all(src);
    for (const auto& [name, size] : c.files) sparse(src / name, size);
    const std::string archive = dir_ / "big.DXA";
    const ToolRun run = Tool({"pack", src.string(), archive});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(archive));
  }
}

TEST_F(ToolHostileTest, WriteErrorsNameTheArchiveAndTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a shell's file size limit (ulimit -f), which only POSIX has";
#else
  const fs::path src = dir_.path() / "src";
  WriteText(src / "noise.bin", Noise(1 << 20));
  const std::string archive = dir_ / "full.DXA";
  // A file size limit makes every write past 64 KiB fail with EFBIG.
  const ToolRun run = Shell("trap '' XFSZ; ulimit -f 128; " + Quote(ToolPath()) + " pack " +
                            Quote(src.string()) + " " + Quote(archive));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot write " + archive + ": File too large"), std::string::npos)
      << run.output;
  EXPECT_EQ(Shell("ls " + Quote(dir_.path().string())).output, "src\n") << "no temporary file";
#endif
}

TEST_F(ToolHostileTest, AnInterruptedPackRemovesItsTemporaryFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals; Windows' Ctrl+C is tried by tests/windows/packer.cmake";
#else
  const fs::path src = dir_.path() / "src";
  for (int i = 0; i < 32; ++i) WriteText(src / ("f" + std::to_string(i)), Compressible(1 << 20));
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    const std::string archive = dir_ / "p.DXA";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};  // SIGQUIT dumps core
      setrlimit(RLIMIT_CORE, &no_core);
      execl(ToolPath().c_str(), "janken-archive", "pack", src.c_str(), archive.c_str(), nullptr);
      _exit(127);
    }
    // Wait for the temporary file, then interrupt.
    auto temporary = [&] {
      for (const auto& e : fs::directory_iterator(dir_.path())) {
        if (e.path().filename().string().starts_with("p.DXA.")) return true;
      }
      return false;
    };
    for (int i = 0; i < 5000 && !temporary(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "pack ended first";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_FALSE(temporary());
    EXPECT_FALSE(fs::exists(archive));
  }
#endif
}

}  // namespace
}  // namespace archive::test
