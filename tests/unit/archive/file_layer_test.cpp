// The file layer against real archives and loose files in a temporary working
// directory: which one a path is read from, stream operations on both kinds,
// the remembered last archive, and the two fixed tables.
#include "archive/file_layer.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/writer.hpp"
#include "fixture.hpp"

namespace archive {
namespace {

namespace fs = std::filesystem;
using test::U8;
using test::Utf8;

using Entries = std::vector<std::pair<std::string, std::string>>;  // path inside, content

// A fresh directory tree "<tmp>/root/game" that becomes the working directory
// for the test; the previous working directory comes back afterwards.
class FileLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    top_ = test::MakeTempDir("file_layer_");
    game_ = top_ / "root" / "game";
    fs::create_directories(game_);
    fs::current_path(game_);
  }

  void TearDown() override {
    layer_.reset();
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // Paths (UTF-8) are relative to the game's (working) directory.
  static void WriteFile(const std::string& utf8_path, std::string_view content) {
    const fs::path path = U8(utf8_path);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << utf8_path;
  }

  static std::vector<std::uint8_t> Pack(const Entries& entries, WriterOptions options = {}) {
    std::vector<MemoryEntry> memory;
    for (const auto& [path, content] : entries) memory.push_back({path, content, false});
    std::string error;
    auto bytes = PackInMemory(memory, options, &error);
    EXPECT_TRUE(bytes.has_value()) << error;
    return bytes.value_or(std::vector<std::uint8_t>{});
  }

  static void WriteArchive(const std::string& path, const Entries& entries,
                           WriterOptions options = {}) {
    auto bytes = Pack(entries, options);
    WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  FileLayer& Layer() {
    if (!layer_) {
      layer_ =
          std::make_unique<FileLayer>([this](std::string_view line) { log_.emplace_back(line); });
    }
    return *layer_;
  }

  // Reads a file the way the sound loader does: seek to the end, tell, seek
  // back, one whole read, close. nullopt when the open fails.
  std::optional<std::string> Load(const std::string& path) {
    FileLayer& layer = Layer();
    const int stream = layer.Open(path.c_str());
    if (stream < 0) return std::nullopt;
    EXPECT_EQ(layer.Seek(stream, 0, kSeekEnd), 0);
    const std::int64_t size = layer.Tell(stream);
    EXPECT_EQ(layer.Seek(stream, 0, kSeekSet), 0);
    std::string content(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(layer.Read(stream, content.data(), content.size()), content.size());
    EXPECT_EQ(layer.Close(stream), 0);
    return content;
  }

  // How many archive files this process holds open right now.
#ifdef _WIN32
  // Archives are open for reading with others allowed to read, not to
  // write: an archive below the test's folder that cannot be opened for
  // writing is open.
  int OpenArchiveFiles() const {
    int count = 0;
    for (const auto& e : fs::recursive_directory_iterator(top_)) {
      const std::wstring name = e.path().filename().wstring();
      if (!name.ends_with(L".DXA") && !name.ends_with(L".dxa")) continue;
      const HANDLE h = CreateFileW(e.path().c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        ++count;
      }
    }
    return count;
  }
#else
  static int OpenArchiveFiles() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* e = ::readdir(dir)) {
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      char target[PATH_MAX];
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 4) continue;
      std::string_view t(target, static_cast<std::size_t>(n));
      if (t.ends_with(" (deleted)")) t.remove_suffix(10);
      if (t.ends_with(".DXA") || t.ends_with(".dxa")) ++count;
    }
    ::closedir(dir);
    return count;
  }
#endif

  fs::path previous_;
  fs::path top_;   // holds root/
  fs::path game_;  // root/game, the working directory
  std::vector<std::string> log_;
  std::unique_ptr<FileLayer> layer_;
};

// ---------------------------------------------------------------------------
// Where a path is read from.

struct SourceCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> loose;  // relative to the game directory
  std::vector<std::pair<std::string, Entries>> archives;   // archive path -> contents
  std::vector<std::pair<std::string, std::optional<std::string>>> loads;  // path -> content
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class FileLayerSourceTest : public FileLayerTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(FileLayerSourceTest, ReadsEachPathFromTheArchiveThatStandsInForItsDirectory) {
#ifdef _WIN32
  if (std::string_view(GetParam().name) == "UpperCaseExtensionTriedFirst")
    GTEST_SKIP() << "画像.DXA and 画像.dxa are one file where names ignore case";
#endif
  const SourceCase& c = GetParam();
  for (const auto& [path, content] : c.loose) WriteFile(path, content);
  for (const auto& [path, entries] : c.archives) {
    if (entries.empty()) {
      WriteFile(path, "this is not an archive, only some bytes");
    } else {
      WriteArchive(path, entries);
    }
  }
  for (const auto& [path, want] : c.loads) EXPECT_EQ(Load(path), want) << path;
  EXPECT_TRUE(log_.empty()) << log_.front();
}

const std::string kArchived = "archived";
const std::string kLoose = "loose";

INSTANTIATE_TEST_SUITE_P(
    Table, FileLayerSourceTest,
    testing::Values(
        SourceCase{"ArchiveBeforeLooseFile",
                   {{"画像/グー.png", kLoose}},
                   {{"画像.DXA", {{"グー.png", kArchived}}}},
                   {{"画像/グー.png", kArchived}}},
        SourceCase{"ArchiveLackingTheFileHidesTheLooseFile",
                   {{"画像/チョキ.png", kLoose}, {"サウンド/勝ち１.wav", kLoose}},
                   {{"画像.DXA", {{"グー.png", kArchived}}}},
                   {{"画像/チョキ.png", std::nullopt},
                    {"画像/グー.png", kArchived},
                    {"サウンド/勝ち１.wav", kLoose}}},
        SourceCase{"WorkingDirectorysOwnArchiveInItsParentTakesOver",
                   {{"画像/グー.png", kLoose}, {"サウンド/勝ち１.wav", kLoose}},
                   {{"../game.DXA", {{"画像/グー.png", "outer"}, {"サウンド/勝ち１.wav", "outer"}}},
                    {"画像.DXA", {{"グー.png", "inner"}}}},
                   {{"画像/グー.png", "outer"},
                    {"サウンド/勝ち１.wav", "outer"},
                    {"画像/チョキ.png", std::nullopt}}},
        SourceCase{"SecondByteOfPaIsNotUpperCased",
                   {},
                   {{"画像.DXA", {{"パー.png", kArchived}, {"グー.png", "other"}}}},
                   {{"画像/パー.png", kArchived},
                    {"画像/パー.PNG", kArchived},
                    // "ケ" is 0x83 0x50 in Shift-JIS: "パ" with its 0x70 upper-cased.
                    {"画像/ケー.png", std::nullopt}}},
        SourceCase{"AsciiCaseIgnoredFullWidthNot",
                   {},
                   {{"画像.DXA", {{"Ａbc.png", kArchived}}}},
                   {{"画像/Ａ.png", std::nullopt},
                    {"画像/ＡBC.PNG", kArchived},
                    {"画像/ａbc.png", std::nullopt}}},
        SourceCase{"DotAndDotDotInPaths",
                   {{"画像/グー.png", kLoose}},
                   {{"画像.DXA", {{"グー.png", kArchived}, {"sub/パー.png", "deep"}}}},
                   {{"./画像/グー.png", kArchived},
                    {"画像/./グー.png", kArchived},
                    {"nowhere/../画像/グー.png", kArchived},
                    {"../game/画像/グー.png", kArchived},
                    {"画像/sub/../グー.png", kArchived},
                    {"画像\\sub\\パー.png", "deep"},
                    {"画像/sub/パー.png", "deep"},
                    {"画像/sub", std::nullopt}}},
        SourceCase{"LowerCaseExtension",
                   {{"サウンド/負け１.wav", kLoose}},
                   {{"サウンド.dxa", {{"負け１.wav", kArchived}}}},
                   {{"サウンド/負け１.wav", kArchived}}},
        SourceCase{"UpperCaseExtensionTriedFirst",
                   {},
                   {{"画像.DXA", {{"a.png", "upper"}}}, {"画像.dxa", {{"a.png", "lower"}}}},
                   {{"画像/a.png", "upper"}}},
        SourceCase{
            "CandidateThatIsNoArchivePassedOver",
            {{"画像/グー.png", kLoose}, {"サウンド/勝ち１.wav", kLoose}},
            {{"../game.DXA", {}}, {"画像.DXA", {}}, {"サウンド.DXA", {{"勝ち１.wav", kArchived}}}},
            {{"画像/グー.png", kLoose}, {"サウンド/勝ち１.wav", kArchived}}},
        SourceCase{"NoArchiveMeansLooseFiles",
                   {{"画像/グー.png", kLoose}, {"画像/empty.png", ""}},
                   {},
                   {{"画像/グー.png", kLoose},
                    {"画像/empty.png", ""},
                    {"画像/チョキ.png", std::nullopt},
                    {"画像", std::nullopt}}}),
    [](const testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

TEST_F(FileLayerTest, AbsolutePathsFindArchivesToo) {
  WriteArchive("画像.DXA", {{"グー.png", kArchived}});
  EXPECT_EQ(Load(Utf8(game_ / U8("画像/グー.png"))), kArchived);
  EXPECT_EQ(Load(Utf8(game_ / U8("画像/../画像/グー.png"))), kArchived);
}

TEST_F(FileLayerTest, LooseFileIsOpenedWithThePathAsGiven) {
  // Upper-casing only serves the archive search; on a case-sensitive file
  // system the loose file is found by its own spelling only.
  WriteFile("画像/グー.png", kLoose);
  EXPECT_EQ(Load("画像/グー.png"), kLoose);
#ifdef _WIN32
  EXPECT_EQ(Load("画像/グー.PNG"), kLoose) << "Windows' file systems ignore case";
#else
  EXPECT_EQ(Load("画像/グー.PNG"), std::nullopt);
#endif
}

TEST_F(FileLayerTest, BackslashSeparatesLooseFilesAsInArchives) {
  WriteFile("画像/深い/グー.png", kLoose);
  WriteArchive("サウンド.DXA", {{"深い/勝ち.wav", kArchived}});
  EXPECT_EQ(Load("画像\\深い\\グー.png"), kLoose);
  EXPECT_EQ(Load("画像/深い\\グー.png"), kLoose);
  EXPECT_EQ(Load("サウンド\\深い\\勝ち.wav"), kArchived);
}

// Anything but a regular file is no asset. A FIFO must not even block the
// open: it would wait for a writer for ever.
TEST_F(FileLayerTest, FifoDirectoryAndSymlinkLoopCannotBeOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and symbolic link loops are POSIX file system objects";
#else
  fs::create_directories("画像");
  ASSERT_EQ(::mkfifo("画像/fifo.png", 0600), 0);
  fs::create_directories("画像/dir.png");
  fs::create_symlink("loop_b.png", "画像/loop_a.png");
  fs::create_symlink("loop_a.png", "画像/loop_b.png");
  for (const char* path : {"画像/fifo.png", "画像/dir.png", "画像/loop_a.png"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Layer().Open(path), -1);
  }
  EXPECT_TRUE(log_.empty());
#endif
}

TEST_F(FileLayerTest, ArchiveOfAnUnknownCodePageIsReadAs932AndSaysSo) {
  WriterOptions options;
  options.code_page = 54321;  // no charset of iconv's
  WriteArchive("画像.DXA", {{"グー.png", kArchived}}, options);
  EXPECT_EQ(Load("画像/グー.png"), kArchived);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("のコードページ 54321 は変換できないため 932 として名前を比べます"),
            std::string::npos)
      << log_[0];
}

// ---------------------------------------------------------------------------
// Stream operations behave alike for loose, stored and compressed files.

enum class Kind { kLoose, kStored, kCompressed };

struct StreamCase {
  const char* name;
  Kind kind;
  std::string content;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class FileLayerStreamTest : public FileLayerTest, public testing::WithParamInterface<StreamCase> {
 protected:
  int OpenCase() {
    const StreamCase& c = GetParam();
    switch (c.kind) {
      case Kind::kLoose:
        WriteFile("d/f.bin", c.content);
        break;
      case Kind::kStored: {
        WriterOptions stored;
        stored.compress = false;
        WriteArchive("d.DXA", {{"f.bin", c.content}}, stored);
        break;
      }
      case Kind::kCompressed: {
        const auto bytes = Pack({{"f.bin", c.content}});
        EXPECT_LT(bytes.size(), c.content.size()) << "the content should have been compressed";
        WriteFile("d.DXA",
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        break;
      }
    }
    return Layer().Open("d/f.bin");
  }
};

TEST_P(FileLayerStreamTest, ReadSeekTellAndAtEndAgree) {
  const std::string& content = GetParam().content;
  const auto size = static_cast<std::int64_t>(content.size());
  const int s = OpenCase();
  ASSERT_GE(s, 0);
  FileLayer& f = Layer();

  std::string buffer(content.size() + 6, '\0');
  EXPECT_EQ(f.Read(s, buffer.data(), buffer.size()), content.size());
  EXPECT_EQ(buffer.substr(0, content.size()), content);
  EXPECT_FALSE(f.AtEnd(s));
  EXPECT_EQ(f.Read(s, buffer.data(), buffer.size()), 0u);
  EXPECT_TRUE(f.AtEnd(s));
  EXPECT_EQ(f.Seek(s, 0, kSeekSet), 0);
  EXPECT_FALSE(f.AtEnd(s));

  // Origins, and targets clamped to 0..size.
  const struct {
    std::int64_t offset;
    int origin;
    std::int64_t want;
  } seeks[] = {{3, kSeekSet, 3},
               {2, kSeekCur, 5},
               {-1, kSeekEnd, size - 1},
               {-size - 100, kSeekCur, 0},
               {size + 50, kSeekSet, size},
               {INT64_MAX, kSeekCur, size},
               {INT64_MIN, kSeekEnd, 0},
               {0, kSeekEnd, size}};
  for (const auto& seek : seeks) {
    EXPECT_EQ(f.Seek(s, seek.offset, seek.origin), 0);
    EXPECT_EQ(f.Tell(s), seek.want) << seek.offset << " from " << seek.origin;
  }

  EXPECT_EQ(f.Seek(s, 4, kSeekSet), 0);
  char four[4];
  EXPECT_EQ(f.Read(s, four, 4), 4u);
  EXPECT_EQ(std::string(four, 4), content.substr(4, 4));
  EXPECT_EQ(f.Tell(s), 8);

  EXPECT_EQ(f.Close(s), 0);
  EXPECT_EQ(f.Close(s), -1);
  EXPECT_EQ(f.Read(s, four, 4), 0u);
  EXPECT_EQ(f.Tell(s), -1);
  EXPECT_EQ(f.Seek(s, 0, kSeekSet), -1);
  EXPECT_FALSE(f.AtEnd(s));
}

std::string Repetitive() {
  std::string s;
  for (int i = 0; i < 600; ++i) s += "グーチョキパー" + std::to_string(i % 7);
  return s;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileLayerStreamTest,
                         testing::Values(StreamCase{"Loose", Kind::kLoose, "0123456789"},
                                         StreamCase{"Stored", Kind::kStored, "0123456789"},
                                         StreamCase{"Compressed", Kind::kCompressed, Repetitive()}),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return info.param.name;
                         });

TEST_F(FileLayerTest, BadHandlesAreRefused) {
  FileLayer& f = Layer();
  char byte;
  for (int handle : {-1, 0, kMaxOpenStreams, INT_MAX}) {
    EXPECT_EQ(f.Read(handle, &byte, 1), 0u);
    EXPECT_EQ(f.Seek(handle, 0, kSeekSet), -1);
    EXPECT_EQ(f.Tell(handle), -1);
    EXPECT_FALSE(f.AtEnd(handle));
    EXPECT_EQ(f.Close(handle), -1);
  }
  EXPECT_EQ(f.Open(nullptr), -1);
}

// ---------------------------------------------------------------------------
// The last archive found.

TEST_F(FileLayerTest, LastArchiveFoundIsUsedAgainForPathsBelowItsDirectory) {
  WriteArchive("画像.DXA", {{"グー.png", "inner"}, {"チョキ.png", "inner"}});
  EXPECT_EQ(Load("画像/グー.png"), "inner");

  // An archive further out appears. A search would now find it first, but
  // paths under the remembered directory skip the search.
  WriteArchive(
      "../game.DXA",
      {{"画像/グー.png", "outer"}, {"画像/チョキ.png", "outer"}, {"サウンド/a.wav", "outer"}});
  EXPECT_EQ(Load("画像/チョキ.png"), "inner");
  EXPECT_EQ(Load("./画像/../画像/グー.png"), "inner");

  // A search that finds nothing keeps the remembered archive.
  WriteFile(Utf8(top_ / "elsewhere/x.bin"), "x");
  EXPECT_EQ(Load(Utf8(top_ / "elsewhere/x.bin")), "x");
  EXPECT_EQ(Load("画像/グー.png"), "inner");

  // A path outside it searches again and remembers the outer archive, which
  // then serves the pictures as well.
  EXPECT_EQ(Load("サウンド/a.wav"), "outer");
  EXPECT_EQ(Load("画像/グー.png"), "outer");
  EXPECT_TRUE(log_.empty());
}

TEST_F(FileLayerTest, RemovedArchiveFileStillServesWhileItIsOpen) {
  // The archive stays open at reference count 0 after its stream is closed, so
  // its tables serve the next open without touching the disk.
  WriteArchive("画像.DXA", {{"グー.png", kArchived}, {"パー.png", "p"}});
  EXPECT_EQ(Load("画像/グー.png"), kArchived);
  EXPECT_EQ(OpenArchiveFiles(), 1);
  fs::remove(U8("画像.DXA"));
  EXPECT_EQ(Load("画像/パー.png"), "p");
  EXPECT_EQ(OpenArchiveFiles(), 1);
}

// ---------------------------------------------------------------------------
// The two tables.

TEST_F(FileLayerTest, FiveHundredThirteenthStreamFailsAndKeepsTheOthers) {
  WriteArchive("画像.DXA", {{"グー.png", kArchived}});
  WriteFile("loose.bin", kLoose);
  FileLayer& f = Layer();
  std::vector<int> streams;
  for (int i = 0; i < kMaxOpenStreams; ++i) {
    streams.push_back(f.Open(i % 2 == 0 ? "画像/グー.png" : "loose.bin"));
    ASSERT_GE(streams.back(), 0) << i;
  }
  EXPECT_TRUE(log_.empty());

  for (const char* path : {"画像/グー.png", "loose.bin", "missing.bin"}) {
    EXPECT_EQ(f.Open(path), -1) << path;
  }
  EXPECT_EQ(log_, std::vector<std::string>(3, "同時に開けるファイルの数が限界を超えました"));

  // Every stream still reads its own content.
  for (int i = 0; i < kMaxOpenStreams; ++i) {
    char buffer[16];
    const std::string& want = i % 2 == 0 ? kArchived : kLoose;
    ASSERT_EQ(f.Read(streams[i], buffer, sizeof buffer), want.size()) << i;
    EXPECT_EQ(std::string(buffer, want.size()), want);
  }
  // A freed slot is used again.
  ASSERT_EQ(f.Close(streams[7]), 0);
  EXPECT_EQ(f.Open("画像/グー.png"), streams[7]);
  for (int s : streams) EXPECT_EQ(f.Close(s), 0);
  EXPECT_EQ(OpenArchiveFiles(), 1);
}

class FileLayerArchiveTableTest : public FileLayerTest {
 protected:
  // kMaxOpenArchives + 1 directories d000, d001, ... each with its archive.
  void SetUp() override {
    FileLayerTest::SetUp();
    const auto bytes = Pack({{"f.bin", "content"}});
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (int i = 0; i <= kMaxOpenArchives; ++i) WriteFile(Directory(i) + ".DXA", view);
  }
  static std::string Directory(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "d%03d", i);
    return name;
  }
  static std::string FileIn(int i) { return Directory(i) + "/f.bin"; }
};

TEST_F(FileLayerArchiveTableTest, UnusedArchivesCloseOnlyWhenTheTableIsFull) {
  FileLayer& f = Layer();
  // One stream stays open in d000; d001..d511 are opened and closed again.
  const int kept = f.Open(FileIn(0).c_str());
  ASSERT_GE(kept, 0);
  for (int i = 1; i < kMaxOpenArchives; ++i) ASSERT_EQ(Load(FileIn(i)), "content") << i;
  EXPECT_EQ(OpenArchiveFiles(), kMaxOpenArchives);

  // Opening a file of an archive already open takes no new slot.
  EXPECT_EQ(Load(FileIn(3)), "content");
  EXPECT_EQ(OpenArchiveFiles(), kMaxOpenArchives);

  // The 513th archive: every archive at count 0 closes, d000 stays.
  EXPECT_EQ(Load(FileIn(kMaxOpenArchives)), "content");
  EXPECT_EQ(OpenArchiveFiles(), 2);
  char buffer[7];
  EXPECT_EQ(f.Read(kept, buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(f.Close(kept), 0);
  EXPECT_TRUE(log_.empty());
}

TEST_F(FileLayerArchiveTableTest, RememberedArchiveIsReopenedAfterItWasClosed) {
  for (int i = 0; i < kMaxOpenArchives; ++i) ASSERT_EQ(Load(FileIn(i)), "content") << i;
  // A search that passes candidates which are no archives, or missing, closes
  // nothing: the table is full but no archive needs a slot.
  WriteFile("bad.DXA", "not an archive");
  WriteFile("bad/x.bin", kLoose);
  EXPECT_EQ(Load("bad/x.bin"), kLoose);
  EXPECT_EQ(OpenArchiveFiles(), kMaxOpenArchives);

  // The remembered archive is d511. Keep d000 in use, then let the 513th
  // archive close every unused one, d511 included.
  const int kept = Layer().Open(FileIn(0).c_str());
  ASSERT_GE(kept, 0);
  EXPECT_EQ(Load(FileIn(kMaxOpenArchives)), "content");
  EXPECT_EQ(OpenArchiveFiles(), 2);
  // d512 is now the one remembered; d000 is found in the table by name.
  EXPECT_EQ(Load(FileIn(0)), "content");
  EXPECT_EQ(OpenArchiveFiles(), 2);
  EXPECT_EQ(Layer().Close(kept), 0);
}

}  // namespace
}  // namespace archive
