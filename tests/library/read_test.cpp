// The C API reading archives made by the janken-archive packer: lookups,
// listings, streams, whole reads and every kind of failure.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "library_fixture.hpp"
#include "unit/archive/tree_fixture.hpp"

namespace library_test {
namespace {

using archive::test::Compressible;
using archive::test::Noise;

// Each test gets a freshly packed archive of its own. files_ is both what SetUp packs and the
// expected content the tests compare against. archive_ is declared last, so the handle is closed
// before dir_ and its files are torn down.
class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The contents decide how the packer stores each file, and later tests depend on that. The
    // 3000 bytes of noise have to stay uncompressed, the two compressible files have to shrink,
    // and readme.txt is short enough to follow seeks by hand.
    files_ = {{"画像/グー.png", Noise(3000)},
              {"画像/パー.png", Compressible(100000)},
              {"サウンド/勝ち１.wav", Compressible(5000)},
              {"readme.txt", "0123456789"}};
    // With the default name, PackTree writes the archive to a.DXA and the source files below
    // tree-a.DXA. Other tests in this class open both by those names.
    archive_ = OpenArchive(PackTree(dir_, files_));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use archive_
    // without checking it for null.
    ASSERT_TRUE(archive_);
  }

  TempDir dir_;
  std::map<std::string, std::string> files_;
  Archive archive_;
};

TEST_F(ReadTest, EveryFileReadsBackWholeAndAsAStream) {
  for (const auto& [path, content] : files_) {
    EXPECT_EQ(ReadWhole(archive_.get(), path), content) << path;
    const File f = OpenFile(archive_.get(), path);
    ASSERT_TRUE(f);
    EXPECT_EQ(jka_file_size(f.get()), content.size());
    // ReadStream asks for 7 bytes at a time by default, which divides neither large size evenly:
    // 3000 bytes are 428 full pieces and a last one of 4. This covers the short final read as well
    // as the reads that cross internal boundaries.
    EXPECT_EQ(ReadStream(f.get()), content) << path;
  }
  // PackTree was given no options, so these are the packer's defaults as they come back through
  // the reader.
  EXPECT_EQ(jka_archive_version(archive_.get()), 4u);
  EXPECT_EQ(jka_archive_code_page(archive_.get()), 932u);
}

TEST_F(ReadTest, PathsFollowTheArchiveRules) {
  struct Case {
    const char* path;
    jka_result file;  // jka_file_open
    bool directory;   // what jka_stat_path finds, when it finds something
    jka_result stat;
  };
  // The columns for open and stat differ only for folders and the root: both exist for
  // jka_stat_path, but jka_file_open reports them as not found. A name that the code page cannot
  // express is also just not found, not an argument error.
  const Case cases[] = {
      {"画像/グー.png", JKA_OK, false, JKA_OK},
      {"画像/グー.PNG", JKA_OK, false, JKA_OK},      // ASCII case is ignored
      {"画像\\グー.png", JKA_OK, false, JKA_OK},     // either separator
      {"//画像//グー.png/", JKA_OK, false, JKA_OK},  // empty names are skipped
      {"README.TXT", JKA_OK, false, JKA_OK},
      {"画像/グ-.png", JKA_ERR_NOT_FOUND, false, JKA_ERR_NOT_FOUND},
      {"画像/ｸﾞｰ.png", JKA_ERR_NOT_FOUND, false, JKA_ERR_NOT_FOUND},      // half-width kana
      {"ＲＥＡＤＭＥ.txt", JKA_ERR_NOT_FOUND, false, JKA_ERR_NOT_FOUND},  // full-width letters
      {"画像", JKA_ERR_NOT_FOUND, true, JKA_OK},                          // a folder is no file
      {"", JKA_ERR_NOT_FOUND, true, JKA_OK},                              // the root
      {"無い/グー.png", JKA_ERR_NOT_FOUND, false, JKA_ERR_NOT_FOUND},     // missing middle folder
      {"😀", JKA_ERR_NOT_FOUND, false, JKA_ERR_NOT_FOUND},                 // not in code page 932
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    jka_file* f = nullptr;
    EXPECT_EQ(jka_file_open(archive_.get(), c.path, &f), c.file) << jka_error_message();
    // The handle must be set exactly when the open succeeded. The close below then runs for every
    // case, because jka_file_close accepts null.
    EXPECT_EQ(f != nullptr, c.file == JKA_OK);
    jka_file_close(f);
    jka_stat stat{};
    EXPECT_EQ(jka_stat_path(archive_.get(), c.path, &stat), c.stat);
    // After a failed lookup the directory column says nothing, so it is compared only when an
    // entry was found.
    if (c.stat == JKA_OK) {
      EXPECT_EQ(stat.is_directory != 0, c.directory);
    }
  }
}

TEST_F(ReadTest, StatTellsSizesKindsAndTimes) {
  // The keyword struct is needed here: the POSIX function ::stat has the same name as the type and
  // hides it otherwise.
  struct ::stat on_disk {};
  ASSERT_EQ(::stat((dir_.path() / "tree-a.DXA/画像/パー.png").c_str(), &on_disk), 0);
  jka_stat stat{};
  ASSERT_EQ(jka_stat_path(archive_.get(), "画像/パー.png", &stat), JKA_OK);
  EXPECT_EQ(stat.size, 100000u);
  EXPECT_TRUE(stat.is_compressed);
  EXPECT_LT(stat.stored_size, stat.size);
  // The stored time counts 100-nanosecond steps from 1601. Dividing by 10000000 gives whole
  // seconds, and subtracting 11644473600 moves the start to 1970, as in st_mtime. A stored
  // 116444736010000000 becomes 1. The division drops the fraction of a second, which st_mtime does
  // not hold either.
  EXPECT_EQ(static_cast<std::int64_t>(stat.last_write_time / 10000000 - 11644473600),
            on_disk.st_mtime);

  ASSERT_EQ(jka_stat_path(archive_.get(), "画像/グー.png", &stat), JKA_OK);
  EXPECT_FALSE(stat.is_compressed);  // noise is stored as is
  EXPECT_EQ(stat.stored_size, 3000u);

  ASSERT_EQ(jka_stat_path(archive_.get(), "サウンド", &stat), JKA_OK);
  EXPECT_TRUE(stat.is_directory);
  // Only the directory bit is tested, so other attribute bits may be set without failing the test.
  EXPECT_EQ(stat.attributes & 0x10, 0x10u);
  EXPECT_EQ(stat.size, 0u);
}

TEST_F(ReadTest, EnumerateListsAFolderInStoredOrder) {
  jka_result r;
  const auto root = List(archive_.get(), "", &r);
  EXPECT_EQ(r, JKA_OK);
  // The count together with the search for each expected entry proves that the root holds exactly
  // these three. Their order is left open here, while the subfolder below is compared as an
  // ordered vector.
  EXPECT_EQ(root.size(), 3u);
  for (const Listed& l :
       {Listed{"readme.txt", false}, Listed{"画像", true}, Listed{"サウンド", true}}) {
    EXPECT_NE(std::find(root.begin(), root.end(), l), root.end()) << l.name;
  }
  EXPECT_EQ(List(archive_.get(), "画像"),
            (std::vector<Listed>{{"グー.png", false}, {"パー.png", false}}));
  EXPECT_EQ(List(archive_.get(), "サウンド/"), (std::vector<Listed>{{"勝ち１.wav", false}}));

  // List returns an empty vector on failure, so the result code is what tells a failed listing
  // from an empty folder. A path that names a file fails in the same way as one that does not
  // exist.
  List(archive_.get(), "readme.txt", &r);
  EXPECT_EQ(r, JKA_ERR_NOT_FOUND);
  List(archive_.get(), "無い", &r);
  EXPECT_EQ(r, JKA_ERR_NOT_FOUND);

  int calls = 0;
  // The callback returns the incremented counter, so its first call already returns 1. The root
  // has three entries, yet the callback runs once, and stopping early still counts as success.
  EXPECT_EQ(jka_enumerate(
                archive_.get(), "",
                [](void* user, const char*, const jka_stat*) { return ++*static_cast<int*>(user); },
                &calls),
            JKA_OK);
  EXPECT_EQ(calls, 1);  // a non-zero return stops the listing
}

TEST_F(ReadTest, StreamsReadSeekAndReportTheEnd) {
  // Both storage forms must behave alike, so the same sequence runs on each. The steps depend on
  // one another, since each starts at the position the previous one left.
  for (const char* path : {"readme.txt", "サウンド/勝ち１.wav"}) {  // stored, compressed
    SCOPED_TRACE(path);
    const File f = OpenFile(archive_.get(), path);
    ASSERT_TRUE(f);
    const std::string content = files_[path];
    const auto size = static_cast<std::int64_t>(content.size());
    // The buffer is 6 bytes longer than the content, so the first read asks for more than there is
    // and comes back short.
    std::string buffer(content.size() + 6, '\0');
    EXPECT_EQ(jka_file_read(f.get(), buffer.data(), buffer.size()), content.size());
    // A short read alone does not raise the end flag. Only the next read, which finds nothing
    // left, does. A loop that tests the flag instead of the returned count therefore makes one
    // extra pass.
    EXPECT_FALSE(jka_file_eof(f.get()));
    EXPECT_EQ(jka_file_read(f.get(), buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(jka_file_eof(f.get()));

    EXPECT_EQ(jka_file_seek(f.get(), 0, JKA_SEEK_SET), JKA_OK);
    // A successful seek clears the end flag, even before anything is read again.
    EXPECT_FALSE(jka_file_eof(f.get()));
    // For the ten bytes of readme.txt this moves to position 6, and the read of 100 bytes returns
    // the last four, "6789".
    EXPECT_EQ(jka_file_seek(f.get(), -4, JKA_SEEK_END), JKA_OK);
    EXPECT_EQ(jka_file_read(f.get(), buffer.data(), 100), 4u);
    EXPECT_EQ(buffer.substr(0, 4), content.substr(content.size() - 4));
    EXPECT_EQ(jka_file_seek(f.get(), -1000000, JKA_SEEK_CUR), JKA_OK);  // clamped to 0
    EXPECT_EQ(jka_file_tell(f.get()), 0);
    EXPECT_EQ(jka_file_seek(f.get(), INT64_MAX, JKA_SEEK_CUR), JKA_OK);  // clamped to the size
    EXPECT_EQ(jka_file_tell(f.get()), size);
    // An origin that is not one of the JKA_SEEK_ values is an argument error, unlike an offset out
    // of range, which is clamped.
    EXPECT_EQ(jka_file_seek(f.get(), 0, 3), JKA_ERR_ARGUMENT);

    // A duplicate starts where the original is and moves on its own.
    jka_file_seek(f.get(), 3, JKA_SEEK_SET);
    jka_file* copy = nullptr;
    ASSERT_EQ(jka_file_duplicate(f.get(), &copy), JKA_OK);
    const File copied(copy);
    EXPECT_EQ(jka_file_tell(copy), 3);
    // The copy is read to its end before the original is looked at again. If the two shared a
    // position, the original would no longer be at 3.
    EXPECT_EQ(ReadStream(copy), content.substr(3));
    EXPECT_EQ(jka_file_tell(f.get()), 3);
    EXPECT_EQ(ReadStream(f.get(), 4096), content.substr(3));
  }
}

TEST_F(ReadTest, FilesStayReadableAfterTheArchiveIsClosed) {
  // One stored and one compressed file are opened, so that neither form may depend on the archive
  // handle after it is closed.
  const File stored = OpenFile(archive_.get(), "readme.txt");
  const File compressed = OpenFile(archive_.get(), "画像/パー.png");
  archive_.reset();
  EXPECT_EQ(ReadStream(stored.get()), files_["readme.txt"]);
  EXPECT_EQ(ReadStream(compressed.get()), files_["画像/パー.png"]);
}

// Bytes for jka_open_source: counts the calls and notices two at once.
struct CountingSource {
  Bytes bytes;
  // The number of read calls in progress. It is atomic because the callback may run on several
  // threads, and so is the flag below.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  int closed = 0;
  // Kept apart from bytes.size() so that a test can make the source report a wrong length.
  std::int64_t size = 0;

  // The callbacks get this object's address, so it must stay in place and outlive everything that
  // reads through the source. Fill bytes first: the size is taken here, and calling this again
  // overwrites a size set by a test.
  jka_source source() {
    size = static_cast<std::int64_t>(bytes.size());
    return {this,
            [](void* user, uint64_t offset, void* buffer, size_t n) -> size_t {
              auto* s = static_cast<CountingSource*>(user);
              // The increment returns the old count, so anything but zero means that another call
              // has not finished yet.
              if (s->inside++ != 0) s->overlapped = true;
              // Giving up the time slice while still counted as inside makes an overlap likelier
              // to show if calls are not serialized.
              std::this_thread::yield();
              // An offset at or past the end gives 0, which also keeps the subtraction from
              // wrapping. Otherwise the read is cut to what is left: with 10 bytes, offset 8 and n
              // of 5, it copies 2.
              const size_t got =
                  offset >= s->bytes.size() ? 0 : std::min<size_t>(n, s->bytes.size() - offset);
              std::memcpy(buffer, s->bytes.data() + offset, got);
              --s->inside;
              return got;
            },
            [](void* user) { return static_cast<CountingSource*>(user)->size; },
            [](void* user) { ++static_cast<CountingSource*>(user)->closed; }};
  }
};

TEST_F(ReadTest, ArchivesOpenFromMemoryAndFromReadCallbacks) {
  const Bytes bytes = archive::test::ReadBytes(dir_ / "a.DXA");
  jka_archive* raw = nullptr;
  ASSERT_EQ(jka_open_memory(bytes.data(), bytes.size(), &raw), JKA_OK);
  const Archive in_memory(raw);
  for (const auto& [path, content] : files_) EXPECT_EQ(ReadWhole(raw, path), content) << path;

  CountingSource counting;
  // The bytes have to be in place before source() is called, because it takes the reported size
  // from them.
  counting.bytes = bytes;
  const jka_source source = counting.source();
  ASSERT_EQ(jka_open_source(&source, "counted", &raw), JKA_OK) << jka_error_message();
  Archive from_source(raw);
  // Four threads read the file stored as is, through the source, at once.
  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  // Each round opens its own handle and reads 3000 bytes in pieces of 100, so the threads make
  // many small reads on one shared archive.
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        const File f = OpenFile(from_source.get(), "画像/グー.png");
        if (ReadStream(f.get(), 100) != files_["画像/グー.png"]) ++mismatches;
      }
    });
  }
  // The results are checked only after all readers have ended.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mismatches, 0);
  // The source saw no two calls at once although the readers ran in parallel, so a callback needs
  // no lock of its own against the library's reads.
  EXPECT_FALSE(counting.overlapped);
  File kept = OpenFile(from_source.get(), "readme.txt");
  from_source.reset();
  EXPECT_EQ(counting.closed, 0);  // the open file still reads through it
  EXPECT_EQ(ReadStream(kept.get()), "0123456789");
  kept.reset();
  // The last handle that needs the source closes it, and closes it once.
  EXPECT_EQ(counting.closed, 1);
}

TEST(SourceFailures, AFailedOpenLeavesTheSourceToTheCaller) {
  CountingSource noise;
  noise.bytes = archive::test::ToBytes(Noise(500));
  jka_source source = noise.source();
  jka_archive* a = nullptr;
  EXPECT_EQ(jka_open_source(&source, "noise", &a), JKA_ERR_NOT_ARCHIVE);
  // This must come after source(), which sets the size. The callback reads the field at call time,
  // so the source made above now reports a negative length. The name given to the open call has to
  // appear in the message.
  noise.size = -1;
  EXPECT_EQ(jka_open_source(&source, "unsized", &a), JKA_ERR_UNREADABLE);
  EXPECT_NE(std::string(jka_error_message()).find("unsized"), std::string::npos);
  EXPECT_EQ(a, nullptr);
  // Neither failed open called the close callback, so the caller still owns the source and can try
  // it again, as this test does.
  EXPECT_EQ(noise.closed, 0);
  source.read_at = nullptr;
  EXPECT_EQ(jka_open_source(&source, "x", &a), JKA_ERR_ARGUMENT);
  // A null pointer with a length is a bad argument, while a valid pointer to zero bytes is data
  // that is not an archive.
  EXPECT_EQ(jka_open_memory(nullptr, 1, &a), JKA_ERR_ARGUMENT);
  EXPECT_EQ(jka_open_memory("", 0, &a), JKA_ERR_NOT_ARCHIVE);
}

// An archive stored in an archive, read through the outer file's handle.
TEST(SourceFailures, AnArchiveInsideAnArchiveOpensThroughAFileHandle) {
  TempDir dir;
  const std::string inner = PackTree(dir, {{"x/inner.txt", "inside"}}, "inner.DXA");
  archive::test::WriteBytes((dir.path() / "outer/packs/inner.DXA").string(),
                            archive::test::ReadBytes(inner));
  const std::string outer_path = dir / "outer.DXA";
  ASSERT_EQ(archive::test::Tool({"pack", (dir.path() / "outer").string(), outer_path}).status, 0);
  const Archive outer = OpenArchive(outer_path);
  ASSERT_TRUE(outer);
  File entry = OpenFile(outer.get(), "packs/inner.DXA");
  ASSERT_TRUE(entry);
  // A file handle has one position, but each read call brings its own offset, so the read callback
  // seeks first. The close callback hands the outer file's handle back to the library.
  const jka_source source = {
      entry.get(),
      [](void* user, uint64_t offset, void* buffer, size_t n) {
        auto* f = static_cast<jka_file*>(user);
        jka_file_seek(f, static_cast<int64_t>(offset), JKA_SEEK_SET);
        return jka_file_read(f, buffer, n);
      },
      [](void* user) { return static_cast<int64_t>(jka_file_size(static_cast<jka_file*>(user))); },
      [](void* user) { jka_file_close(static_cast<jka_file*>(user)); }};
  jka_archive* raw = nullptr;
  ASSERT_EQ(jka_open_source(&source, "packs/inner.DXA", &raw), JKA_OK) << jka_error_message();
  // The release has to wait until the open has succeeded. Earlier, a failed open would leak the
  // handle; left out, the handle would be closed twice.
  entry.release();  // the inner archive owns it now
  const Archive nested(raw);
  EXPECT_EQ(ReadWhole(nested.get(), "X/INNER.TXT"), "inside");
}

// Every way of failing gives its result, NULL handles and a message.
TEST(ReadFailures, OpenTellsWhatIsWrongWithTheFile) {
  TempDir dir;
  const std::string good = PackTree(dir, {{"x.txt", Compressible(5000)}});
  const Bytes whole = archive::test::ReadBytes(good);
  const auto write = [&](const std::string& name, Bytes bytes) {
    archive::test::WriteBytes(dir / name, bytes);
    return dir / name;
  };
  // The fields are changed in a descrambled copy that is scrambled again before it is written, so
  // the reader meets the changed value and not a broken scramble.
  Bytes future = archive::test::Descrambled(whole);
  future[2] = 5;  // version 5
  Bytes bad_table = archive::test::Descrambled(whole);
  bad_table[12] = 0xFF, bad_table[13] = 0xFF;  // the table block lies past the end
  struct Case {
    std::string path;
    jka_result expected;
  };
  // The split between the two results matters: input that is not recognized at all, or has another
  // version, is no archive, while a valid start with the rest cut off or out of range is a damaged
  // one.
  const Case cases[] = {
      {dir / "missing.DXA", JKA_ERR_MISSING},
      {dir.path().string(), JKA_ERR_NOT_ARCHIVE},  // a folder
      {write("noise.DXA", archive::test::ToBytes(Noise(400))), JKA_ERR_NOT_ARCHIVE},
      {write("empty.DXA", {}), JKA_ERR_NOT_ARCHIVE},
      {write("future.DXA", archive::test::Scrambled(future)), JKA_ERR_NOT_ARCHIVE},
      {write("header.DXA", Bytes(whole.begin(), whole.begin() + 28)), JKA_ERR_DAMAGED},
      {write("table.DXA", archive::test::Scrambled(bad_table)), JKA_ERR_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    jka_archive* a = reinterpret_cast<jka_archive*>(&dir);  // must be overwritten
    EXPECT_EQ(jka_open(c.path.c_str(), &a), c.expected);
    EXPECT_EQ(a, nullptr);
    // The message must name the path, so that a caller can show it without adding context.
    EXPECT_NE(std::string(jka_error_message()).find(c.path), std::string::npos)
        << jka_error_message();
  }
}

TEST(ReadFailures, DamagedContentIsRejectedWithoutData) {
  TempDir dir;
  const std::string path = PackTree(dir, {{"x.txt", Compressible(5000)}});
  Bytes plain = archive::test::Descrambled(archive::test::ReadBytes(path));
  plain[28] ^= 1;  // the block's decoded size no longer matches the entry's size
  archive::test::WriteBytes(path, archive::test::Scrambled(plain));
  // The archive still opens, because the damage sits in one entry's block. It comes to light only
  // when that entry is read or opened.
  const Archive a = OpenArchive(path);
  ASSERT_TRUE(a);
  jka_result r;
  EXPECT_EQ(ReadWhole(a.get(), "x.txt", &r), std::nullopt);
  EXPECT_EQ(r, JKA_ERR_DAMAGED);
  jka_file* f = nullptr;
  EXPECT_EQ(jka_file_open(a.get(), "x.txt", &f), JKA_ERR_DAMAGED);
  EXPECT_EQ(f, nullptr);
  EXPECT_NE(std::string(jka_error_message()).find("x.txt"), std::string::npos);
}

// Folders that list themselves, or are listed twice, would give a listing
// from the root paths without end ("loop/loop/..."), or 2^24 of them from a
// 3 KB archive: such an archive does not open, from a file or from memory.
TEST(ReadFailures, FoldersThatDoNotFormATreeAreDamaged) {
  TempDir dir;
  const std::pair<const char*, Bytes> cases[] = {
      {"loop.DXA", archive::test::SelfContainingFolder()},
      {"twice.DXA", archive::test::FolderListedTwiceAtEveryLevel()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    archive::test::WriteBytes(dir / name, bytes);
    jka_archive* a = reinterpret_cast<jka_archive*>(&dir);  // must be overwritten
    EXPECT_EQ(jka_open((dir / name).c_str(), &a), JKA_ERR_DAMAGED);
    EXPECT_EQ(a, nullptr);
    EXPECT_NE(std::string(jka_error_message()).find(name), std::string::npos)
        << jka_error_message();
    jka_close(a);
    // The same bytes without a file must fail alike, so the check cannot depend on how the archive
    // was opened.
    EXPECT_EQ(jka_open_memory(bytes.data(), bytes.size(), &a), JKA_ERR_DAMAGED);
    EXPECT_EQ(a, nullptr);
    jka_close(a);
  }
}

TEST(ReadFailures, NamesNoPathCanReachAreNotListed) {
  using archive::test::RenamedInTable;
  TempDir dir;
  // The tree is packed with harmless names that are then replaced in the table. Each placeholder
  // is as long as its replacement, such as "~~" for ".." and "zq" for a two-byte character.
  Bytes hostile = archive::test::WithStoredName(
      "d/abc", "a/c",
      {{"d/~~", "", false}, {"d/~", "", false}, {"d/ok", "", false}, {"d/zq", "", false}});
  hostile = RenamedInTable(RenamedInTable(hostile, "~~", ".."), "~", ".");
  // 0xED40 is 纊 in code page 932, which converts back as 0xFA5C: no path finds it.
  hostile = RenamedInTable(hostile, "zq", "\xED\x40");
  archive::test::WriteBytes(dir / "h.DXA", hostile);
  const Archive a = OpenArchive(dir / "h.DXA");
  // Such names do not make the archive damaged. It opens, and the listing leaves the entries out.
  ASSERT_TRUE(a);
  EXPECT_EQ(List(a.get(), "d"), (std::vector<Listed>{{"ok", false}}));
}

TEST(ReadFailures, NullArgumentsAreRefused) {
  jka_archive* a = nullptr;
  EXPECT_EQ(jka_open(nullptr, &a), JKA_ERR_ARGUMENT);
  EXPECT_EQ(jka_open("x", nullptr), JKA_ERR_ARGUMENT);
  jka_stat stat;
  EXPECT_EQ(jka_stat_path(nullptr, "", &stat), JKA_ERR_ARGUMENT);
  EXPECT_EQ(jka_enumerate(nullptr, "", nullptr, nullptr), JKA_ERR_ARGUMENT);
  jka_file* f = nullptr;
  EXPECT_EQ(jka_file_open(nullptr, "x", &f), JKA_ERR_ARGUMENT);
  EXPECT_EQ(jka_file_read(nullptr, &stat, 1), 0u);
  EXPECT_EQ(jka_file_tell(nullptr), -1);
  // Both outputs start with values other than null and zero, to prove that a refused call clears
  // them.
  void* data = &stat;
  size_t size = 1;
  EXPECT_EQ(jka_read_file(nullptr, "x", &data, &size), JKA_ERR_ARGUMENT);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_STRNE(jka_error_message(), "");
  // Closing null must do nothing, which lets cleanup code run without a check.
  jka_close(nullptr);
  jka_file_close(nullptr);
}

TEST(Version, HeaderAndLibraryAgree) {
  EXPECT_EQ(jka_version(), JKA_VERSION);
  EXPECT_EQ(std::to_string(JKA_VERSION_MAJOR) + "." + std::to_string(JKA_VERSION_MINOR) + "." +
                std::to_string(JKA_VERSION_PATCH),
            jka_version_string());
  // This relies on the result codes being consecutive, with JKA_ERR_STATE as the last. A code
  // added after it would not be covered until the bound is moved.
  for (int r = JKA_OK; r <= JKA_ERR_STATE; ++r) {
    EXPECT_STRNE(jka_result_text(static_cast<jka_result>(r)), "unknown result") << r;
  }
}

}  // namespace
}  // namespace library_test
