// The C API writing archives: every setting gives an archive the API and the
// packer read back; refusals, write failures and unfinished writers lose
// nothing.
#include <cstring>
#include <set>

#include "library_fixture.hpp"

namespace library_test {
namespace {

using archive::test::Compressible;
using archive::test::Noise;

// One row of the round-trip test, passed to the writer by Apply before the first entry is added.
struct Settings {
  unsigned version;
  const char* level;
  int key;
  std::uint32_t code_page;
  int compress;
  int jobs;
};

// ASSERT macros need a function that returns void, and a failed one leaves only this function, not
// the calling test. The version is set first, since it decides whether a code page is set at all.
void Apply(jka_writer* w, const Settings& s) {
  ASSERT_EQ(jka_writer_set_version(w, s.version), JKA_OK);
  ASSERT_EQ(jka_writer_set_level(w, s.level), JKA_OK);
  ASSERT_EQ(jka_writer_set_key(w, s.key), JKA_OK);
  // The code page is passed on only for version 4. For older versions the value in the row has no
  // effect.
  if (s.version == 4) {
    ASSERT_EQ(jka_writer_set_code_page(w, s.code_page), JKA_OK);
  }
  ASSERT_EQ(jka_writer_set_compress(w, s.compress), JKA_OK);
  ASSERT_EQ(jka_writer_set_jobs(w, s.jobs), JKA_OK);
}

// An archive in memory, written through a sink.
struct MemorySink {
  Bytes bytes;
  int closed = 0;
  // The sink keeps this object's address, so the object must stay in place and outlive the writer
  // that uses it.
  jka_sink sink() {
    return {this,
            [](void* user, uint64_t offset, const void* data, size_t size) {
              Bytes& b = static_cast<MemorySink*>(user)->bytes;
              // Writes carry their own offset, so the buffer grows only when one reaches past its
              // end. With 100 bytes held, 20 bytes at offset 90 grow it to 110, while a write at
              // offset 0 replaces bytes and keeps the length.
              if (b.size() < offset + size) b.resize(offset + size);
              std::memcpy(b.data() + offset, data, size);
              // Any value but zero reports success; the failing sink further down returns 0
              // instead.
              return 1;
            },
            [](void* user) { ++static_cast<MemorySink*>(user)->closed; }};
  }
};

class WriteTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(WriteTest, EverySettingWritesAnArchiveThatReadsBack) {
  // The contents cover data that does not shrink, data that does, nested folders that nobody adds
  // explicitly, and a file of no bytes.
  const std::map<std::string, std::string> files = {
      {"画像/グー.png", Noise(70000)},
      {"サウンド/勝ち１.wav", Compressible(300000)},
      {"a/b/c/deep.txt", "deep"},
      {"empty", ""},
  };
  std::vector<Settings> cases;
  // The levels come from the library, so a newly added one is tested without a change here. The
  // rows after the loop vary the key, the compression switch and the older versions one by one.
  for (int i = 0; i < jka_level_count(); ++i) {
    cases.push_back({4, jka_level_name(i), JKA_KEY_DEFAULT, 932, 1, 2});
  }
  cases.push_back({4, "fast", JKA_KEY_ALTERNATE, 932, 1, 1});
  cases.push_back({4, "default", JKA_KEY_DEFAULT, 932, 0, 1});
  cases.push_back({2, "default", JKA_KEY_DEFAULT, 932, 1, 1});
  cases.push_back({1, "default", JKA_KEY_DEFAULT, 932, 1, 1});
  cases.push_back({0, "default", JKA_KEY_ALTERNATE, 932, 1, 1});
  for (const Settings& s : cases) {
    SCOPED_TRACE(std::string("level ") + s.level + ", version " + std::to_string(s.version) +
                 ", key " + std::to_string(s.key) + ", compress " + std::to_string(s.compress));
    // All rows write to the same path, so each later one also replaces a finished archive.
    const std::string path = dir_ / "out.DXA";
    jka_writer* raw = nullptr;
    ASSERT_EQ(jka_writer_open(path.c_str(), &raw), JKA_OK) << jka_error_message();
    Writer w(raw);
    Apply(w.get(), s);
    // A folder added on its own must be accepted with a trailing separator and without any file in
    // it.
    ASSERT_EQ(jka_writer_add_directory(w.get(), "空/"), JKA_OK) << jka_error_message();
    for (const auto& [name, content] : files) {
      ASSERT_EQ(jka_writer_add_memory(w.get(), name.c_str(), content.data(), content.size()),
                JKA_OK)
          << jka_error_message();
    }
    ASSERT_EQ(jka_writer_finish(w.get()), JKA_OK) << jka_error_message();
    // The writer is closed before the archive is read back.
    w.reset();

    const Archive a = OpenArchive(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(jka_archive_version(a.get()), s.version);
    // The reader is given only the path, never the key, so archives written with either key must
    // open without being told which one it was.
    for (const auto& [name, content] : files) EXPECT_EQ(ReadWhole(a.get(), name), content) << name;
    jka_stat stat{};
    ASSERT_EQ(jka_stat_path(a.get(), "サウンド/勝ち１.wav", &stat), JKA_OK);
    // Versions 0 and 1 store files as they are even with compression switched on. The file checked
    // here is highly compressible, so from version 2 on only the switch can keep it uncompressed.
    EXPECT_EQ(stat.is_compressed != 0, s.version >= 2 && s.compress != 0);
    EXPECT_EQ(List(a.get(), "空"), std::vector<Listed>{});
    // The packer reads what the library wrote.
    const auto test = archive::test::Tool({"test", path});
    EXPECT_EQ(test.status, 0) << test.output;
  }
}

TEST_F(WriteTest, CodePageNamesAndTheNumberOfJobsDoNotChangeTheBytes) {
  std::vector<Bytes> archives;
  // Only the number of jobs differs between the two runs, so any difference in the bytes would
  // come from how the work was divided.
  for (int jobs : {1, 3}) {
    MemorySink out;
    const jka_sink sink = out.sink();
    jka_writer* raw = nullptr;
    ASSERT_EQ(jka_writer_open_sink(&sink, &raw), JKA_OK);
    Writer w(raw);
    ASSERT_EQ(jka_writer_set_code_page(w.get(), 936), JKA_OK);
    ASSERT_EQ(jka_writer_set_jobs(w.get(), jobs), JKA_OK);
    // 9 << 20 is 9437184 bytes, enough to give several jobs something to share.
    const std::string big = Compressible(9 << 20);  // several segments
    ASSERT_EQ(jka_writer_add_memory(w.get(), "图像/石头.png", big.data(), big.size()), JKA_OK)
        << jka_error_message();
    ASSERT_EQ(jka_writer_finish(w.get()), JKA_OK);
    w.reset();
    // Closing the writer closes the sink, exactly once. After that the bytes are final.
    EXPECT_EQ(out.closed, 1);
    archives.push_back(out.bytes);
  }
  EXPECT_EQ(archives[0], archives[1]);
  archive::test::WriteBytes(dir_ / "gb.DXA", archives[0]);
  const Archive a = OpenArchive(dir_ / "gb.DXA");
  ASSERT_TRUE(a);
  // The reader was not told the code page, so it has to come from the archive itself, and the
  // names must return in the encoding they were added in.
  EXPECT_EQ(jka_archive_code_page(a.get()), 936u);
  EXPECT_EQ(List(a.get(), "图像"), (std::vector<Listed>{{"石头.png", false}}));
}

TEST_F(WriteTest, FilesFromDiskKeepTheirContentAndTime) {
  const fs::path disk = dir_.path() / "in.bin";
  const std::string content = Compressible(200000);
  archive::test::WriteText(disk, content);
  // Taken before the file is added, as the value that the archive has to give back.
  const auto mtime = fs::last_write_time(disk);
  const std::string path = dir_ / "out.DXA";
  jka_writer* raw = nullptr;
  ASSERT_EQ(jka_writer_open(path.c_str(), &raw), JKA_OK);
  Writer w(raw);
  ASSERT_EQ(jka_writer_set_jobs(w.get(), 2), JKA_OK);
  ASSERT_EQ(jka_writer_add_file(w.get(), "x/in.bin", disk.c_str()), JKA_OK);
  // A file that cannot be opened is refused before the writer sees it: it goes on.
  EXPECT_EQ(jka_writer_add_file(w.get(), "missing", (dir_ / "missing").c_str()), JKA_ERR_MISSING);
  EXPECT_NE(std::string(jka_error_message()).find("missing"), std::string::npos);
  ASSERT_EQ(jka_writer_finish(w.get()), JKA_OK) << jka_error_message();

  const Archive a = OpenArchive(path);
  ASSERT_TRUE(a);
  EXPECT_EQ(ReadWhole(a.get(), "x/in.bin"), content);
  jka_stat stat{};
  ASSERT_EQ(jka_stat_path(a.get(), "x/in.bin", &stat), JKA_OK);
  // The file clock may count from another start than the system clock, so the time is converted
  // before it is cut to whole seconds. The archive's time is brought to seconds since 1970 for the
  // comparison.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(mtime).time_since_epoch());
  EXPECT_EQ(static_cast<std::int64_t>(stat.last_write_time / 10000000 - 11644473600),
            seconds.count());
  // Only the folder of the added file is listed, so the refused file left no entry behind.
  EXPECT_EQ(List(a.get(), ""), (std::vector<Listed>{{"x", true}}));
}

// The first refusal stops the writer; the target is left as it was and no
// temporary file stays behind.
TEST_F(WriteTest, ARefusedEntryStopsTheWriterAndLeavesTheTargetAlone) {
  struct Case {
    const char* first;
    const char* second;  // refused
    bool second_is_folder;
  };
  const Case cases[] = {
      {"Readme.txt", "README.TXT", false},  // a sibling's name, case ignored
      {"ok", "😀.txt", false},               // nothing like it in code page 932
      {"ok", "a/../b", false},              // ".." is no name
      // A file and a folder of one name, the folder added or made on the way.
      {"same", "SAME", true},
      {"same", "Same/inner", false},
      {"a/same/inner", "a/same", false},
  };
  // Each case needs a fresh writer, because a refusal ends the one it happened in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    const std::string path = dir_ / "target.DXA";
    // The target exists beforehand with known content, so any early truncation or replacement
    // would show.
    archive::test::WriteText(path, "precious");
    jka_writer* raw = nullptr;
    ASSERT_EQ(jka_writer_open(path.c_str(), &raw), JKA_OK);
    Writer w(raw);
    ASSERT_EQ(jka_writer_add_memory(w.get(), c.first, "1", 1), JKA_OK);
    EXPECT_EQ(c.second_is_folder ? jka_writer_add_directory(w.get(), c.second)
                                 : jka_writer_add_memory(w.get(), c.second, "2", 1),
              JKA_ERR_REFUSED);
    EXPECT_NE(std::string(jka_error_message()).find(c.second), std::string::npos)
        << jka_error_message();
    // This entry would be fine by itself. It fails only because the writer has stopped, and
    // finishing fails for the same reason, so a caller that ignores the refusal cannot end up with
    // a partial archive.
    EXPECT_EQ(jka_writer_add_memory(w.get(), "later", "3", 1), JKA_ERR_STATE);
    EXPECT_EQ(jka_writer_finish(w.get()), JKA_ERR_STATE);
    w.reset();
    EXPECT_EQ(archive::test::ReadBytes(path), archive::test::ToBytes("precious"));
    // The directory holds one item, the target itself, so the writer removed whatever it had put
    // next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  }
}

TEST_F(WriteTest, SettingsAreCheckedAndOnlyTakenBeforeTheFirstEntry) {
  MemorySink out;
  const jka_sink sink = out.sink();
  jka_writer* raw = nullptr;
  ASSERT_EQ(jka_writer_open_sink(&sink, &raw), JKA_OK);
  Writer w(raw);
  // A bad setting, unlike a refused entry, does not stop the writer: the calls after these four
  // still succeed.
  EXPECT_EQ(jka_writer_set_level(w.get(), "ultra"), JKA_ERR_ARGUMENT);
  EXPECT_EQ(jka_writer_set_jobs(w.get(), 0), JKA_ERR_ARGUMENT);
  EXPECT_EQ(jka_writer_set_version(w.get(), 5), JKA_ERR_ARGUMENT);
  EXPECT_EQ(jka_writer_set_key(w.get(), 2), JKA_ERR_ARGUMENT);
  EXPECT_EQ(jka_writer_set_level(w.get(), nullptr), JKA_OK);  // the default
  ASSERT_EQ(jka_writer_add_memory(w.get(), "x", "x", 1), JKA_OK);
  // The values are valid, so the error comes only from the order. Once an entry has been added,
  // the settings are fixed.
  EXPECT_EQ(jka_writer_set_level(w.get(), "best"), JKA_ERR_STATE);
  EXPECT_EQ(jka_writer_set_version(w.get(), 3), JKA_ERR_STATE);
  // An empty name is an argument error and not a refusal, so the writer carries on and the finish
  // below succeeds.
  EXPECT_EQ(jka_writer_add_memory(w.get(), "", "x", 1), JKA_ERR_ARGUMENT);
  ASSERT_EQ(jka_writer_finish(w.get()), JKA_OK);
  // A finished writer takes neither another entry nor a second finish.
  EXPECT_EQ(jka_writer_add_memory(w.get(), "y", "y", 1), JKA_ERR_STATE);
  EXPECT_EQ(jka_writer_finish(w.get()), JKA_ERR_STATE);

  std::set<std::string> names;
  for (int i = 0; i < jka_level_count(); ++i) names.insert(jka_level_name(i));
  // A set drops duplicates, so equal counts prove that no level name occurs twice.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(jka_level_count()));
  EXPECT_TRUE(names.count("default"));
  // Both ends of the range give null, so a caller may also list the levels until null comes back.
  EXPECT_EQ(jka_level_name(jka_level_count()), nullptr);
  EXPECT_EQ(jka_level_name(-1), nullptr);
}

TEST_F(WriteTest, AFailingSinkIsAWriteFailure) {
  struct Failing {
    int writes = 0;
    int closed = 0;
  } state;
  const jka_sink sink = {&state,
                         [](void* user, uint64_t, const void*, size_t) {
                           // The first write succeeds and every later one fails, so the error
                           // strikes when output has already begun.
                           return ++static_cast<Failing*>(user)->writes < 2 ? 1 : 0;
                         },
                         [](void* user) { ++static_cast<Failing*>(user)->closed; }};
  jka_writer* raw = nullptr;
  ASSERT_EQ(jka_writer_open_sink(&sink, &raw), JKA_OK);
  Writer w(raw);
  const std::string noise = Noise(1000);
  jka_result r = JKA_OK;
  // Which call reports the failure is left open, since the writer may hold data back until the
  // finish. The loop stops at the first error because a further call could replace it with a state
  // error.
  for (int i = 0; i < 3 && r == JKA_OK; ++i) {
    r = jka_writer_add_memory(w.get(), std::to_string(i).c_str(), noise.data(), noise.size());
  }
  if (r == JKA_OK) r = jka_writer_finish(w.get());
  EXPECT_EQ(r, JKA_ERR_WRITE) << jka_error_message();
  w.reset();
  // The sink is closed once even though writing to it failed.
  EXPECT_EQ(state.closed, 1);
}

TEST_F(WriteTest, AWriterClosedUnfinishedLeavesNoArchive) {
  const std::string path = dir_ / "never.DXA";
  jka_writer* raw = nullptr;
  ASSERT_EQ(jka_writer_open(path.c_str(), &raw), JKA_OK);
  ASSERT_EQ(jka_writer_add_memory(raw, "x", "x", 1), JKA_OK);
  // Closed by hand and not through Writer, because raw is used again for the next open.
  jka_writer_close(raw);
  // An empty directory shows that neither the target nor a temporary file remains.
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  // The missing parent folder is reported by the open call itself, not at the finish. raw still
  // holds the old closed handle here, so the null check proves that the call overwrote it.
  EXPECT_EQ(jka_writer_open((dir_ / "no/such/folder.DXA").c_str(), &raw), JKA_ERR_WRITE);
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
}  // namespace library_test
