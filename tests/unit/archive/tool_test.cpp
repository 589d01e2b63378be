// janken-archive as people use it: pack a folder, list it, extract it again;
// and extract never writes outside its target folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>

#include "archive/reader.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

namespace fs = std::filesystem;

// The build passes the packer's path (and builds it before the tests); the
// environment may point elsewhere.
std::string ToolPath() {
  if (const char* env = std::getenv("JANKEN_ARCHIVE_TOOL")) return env;
  return JANKEN_ARCHIVE_TOOL;
}

struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ToolRun Tool(const std::vector<std::string>& args) {
  std::string command = Quote(ToolPath());
  for (const auto& a : args) command += " " + Quote(a);
  command += " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    run.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path.string(), ToBytes(text));
}

// Every regular file below `root`, by relative path.
std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    files[rel + (e.is_directory() ? "/" : "")] =
        e.is_directory() ? Bytes{} : ReadBytes(e.path().string());
  }
  return files;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
    src_ = dir_.path() / "src";
    WriteText(src_ / "画像" / "グー.png", Noise(3000));
    WriteText(src_ / "画像" / "パー.png", "paper");
    WriteText(src_ / "画像" / "深い" / "もっと深い" / "説明.txt", Compressible(20000));
    WriteText(src_ / "サウンド" / "勝ち２.wav", Compressible(1 << 20));
    WriteText(src_ / "空.txt", "");
    WriteText(src_ / "big.bin", Noise(1 << 20, 9));
    fs::create_directories(src_ / "空のフォルダ");
  }

  TempDir dir_;
  fs::path src_;
};

TEST_F(ToolTest, PackListExtractRoundTrip) {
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
    const std::string archive = (dir_.path() / ("a" + std::to_string(i) + ".DXA")).string();
    args.push_back(src_.string());
    args.push_back(archive);
    const ToolRun pack = Tool(args);
    ASSERT_EQ(pack.status, 0) << pack.output;

    const ToolRun list = Tool({"list", archive});
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("画像/深い/もっと深い/説明.txt\t20000\t"), std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("空.txt\t0\t0\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("big.bin\t1048576\t1048576\n"), std::string::npos) << list.output;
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
  EXPECT_LT(wav.entry.compressed_size, wav.entry.size / 4);
  EXPECT_FALSE(a->LookUp("big.bin").entry.IsCompressed()) << "noise is stored as is";
}

TEST_F(ToolTest, UsageAndInputErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::string archive = (dir_.path() / "e.DXA").string();
  WriteText(dir_.path() / "not.DXA", "plain text");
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
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(ToolTest, NamesOutsideTheCodePageAreRefused) {
  WriteText(src_ / "smile\xF0\x9F\x99\x82.txt", "x");
  const std::string archive = (dir_.path() / "u.DXA").string();
  const ToolRun run = Tool({"pack", src_.string(), archive});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot be represented in code page CP932"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(archive));
  // Nothing half-written is left behind either.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find("u.DXA"), std::string::npos) << e.path();
  }
}

// Packs one file under a harmless name, then rewrites its stored name in the
// table block to `stored` (same length) to make a hostile archive.
Bytes WithStoredName(const std::string& harmless, const std::string& stored,
                     const std::vector<MemoryEntry>& extra = {}) {
  std::vector<MemoryEntry> entries = extra;
  entries.push_back({harmless, "evil", false});
  Bytes plain = Descrambled(Pack(entries));
  const std::uint32_t table = LoadU32(plain.data() + 12);
  const std::string leaf = harmless.substr(harmless.rfind('/') + 1);
  for (std::size_t i = table; i + leaf.size() <= plain.size(); ++i) {
    if (std::equal(leaf.begin(), leaf.end(), plain.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(stored.begin(), stored.end(), plain.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return Scrambled(plain);
}

TEST_F(ToolTest, ExtractRefusesNamesThatLeaveTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"xx", ".."}, {"x", "."}, {"axb", "a/b"}, {"axb", "a\\b"}, {"xetc", "/etc"}};
  for (const auto& [harmless, stored] : cases) {
    SCOPED_TRACE(stored);
    const std::string archive = (dir_.path() / "evil.DXA").string();
    WriteBytes(archive, WithStoredName(harmless, stored));
    const fs::path out = dir_.path() / "out";
    fs::remove_all(out);
    const ToolRun run = Tool({"extract", archive, out.string()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("refusing the stored name"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_FALSE(fs::exists(dir_.path() / "b"));
  }
}

TEST_F(ToolTest, ExtractNeverWritesThroughSymbolicLinks) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  WriteText(outside / "victim.txt", "untouched");
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  fs::create_directory_symlink(outside, out / "dir");
  fs::create_symlink(outside / "victim.txt", out / "file.txt");

  const std::string archive = (dir_.path() / "links.DXA").string();
  WriteBytes(archive,
             Pack({{"dir/victim.txt", "overwritten", false}, {"file.txt", "overwritten", false}}));
  const ToolRun run = Tool({"extract", archive, out.string()});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(ReadBytes((outside / "victim.txt").string()), ToBytes("untouched"));
  EXPECT_TRUE(fs::is_symlink(out / "file.txt"));
}

}  // namespace
}  // namespace archive::test
