// The tree pack reads, through the packer's own seam on real files: a name
// swapped after the scan for a FIFO, a link or another folder is refused,
// never waited on or followed; a file that changed after it was listed says
// how; and the writer, reading through it, fails such a file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include "fixture.hpp"
#include "system.hpp"

namespace archive::test {
namespace {

namespace fs = std::filesystem;

// The entry named `name` of the folder at `depth`.
tool::DiskEntry Listed(tool::InputTree& tree, std::uint32_t depth, const std::string& name) {
  std::vector<tool::DiskEntry> entries;
  std::string reason;
  EXPECT_TRUE(tree.List(depth, &entries, &reason)) << reason;
  for (const tool::DiskEntry& e : entries) {
    if (e.name == name) return e;
  }
  ADD_FAILURE() << name << " not listed";
  return {};
}

// Sets the last write time well into the past, so that any write moves it.
void Age(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
}

// Overwrites `path` in place with as many bytes, none the same.
void Rewrite(const fs::path& path) {
  const Bytes old = ReadBytes(Utf8(path));
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const std::uint8_t b : old) f.put(static_cast<char>(b ^ 0xFF));
}

class InputTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = dir_.path() / "src";
    WriteBytes(Utf8(src_ / "f.bin"), ToBytes(Compressible(100000)));
    WriteBytes(Utf8(src_ / "d" / "inner.txt"), ToBytes("inner"));
    WriteBytes(Utf8(dir_.path() / "outside.txt"), ToBytes("outside"));
    Age(src_ / "f.bin");
    std::string reason;
    tree_ = tool::InputTree::Open(Utf8(src_), &reason);
    ASSERT_TRUE(tree_) << reason;
  }

  TempDir dir_;
  fs::path src_;
  std::unique_ptr<tool::InputTree> tree_;
};

TEST_F(InputTreeTest, NamesSwappedAfterTheListingAreRefusedNeitherFollowedNorWaitedOn) {
  const tool::DiskEntry file = Listed(*tree_, 0, "f.bin");
  const tool::DiskEntry folder = Listed(*tree_, 0, "d");
  std::string reason;
  fs::rename(src_ / "d", dir_.path() / "d-moved");
  fs::create_directory(src_ / "d");
  EXPECT_FALSE(tree_->EnterFolder(0, folder, &reason));
  EXPECT_EQ(reason, "it was replaced by another folder");
  fs::remove(src_ / "d");
#ifndef _WIN32
  // A FIFO: opening it for reading would wait for a writer for ever.
  fs::remove(src_ / "f.bin");
  ASSERT_EQ(mkfifo(Utf8(src_ / "f.bin").c_str(), 0644), 0);
  auto opened = std::async(std::launch::async, [&] {
    std::string why;
    return std::pair(tree_->OpenFile(0, file, &why).has_value(), why);
  });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Lets the blocked open go on, so that the test ends.
    close(open(Utf8(src_ / "f.bin").c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "opening a FIFO put in place of a file waited for a writer";
  }
  EXPECT_EQ(opened.get(), std::pair(false, std::string("it is no longer a regular file")));
  fs::remove(src_ / "f.bin");
#else
  fs::remove(src_ / "f.bin");
#endif
  try {
    fs::create_symlink(dir_.path() / "outside.txt", src_ / "f.bin");
    fs::create_directory_symlink(dir_.path() / "d-moved", src_ / "d");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "this system makes no symbolic links here: " << e.what();
  }
  EXPECT_FALSE(tree_->OpenFile(0, file, &reason));
  EXPECT_EQ(reason, "it is now a symbolic link");
  EXPECT_FALSE(tree_->EnterFolder(0, folder, &reason));
  EXPECT_EQ(reason, "it is no longer a folder");
}

// What the source's check says once the file was read, for each way it may
// have changed since it was listed.
TEST_F(InputTreeTest, ASourceSaysHowItsFileChangedSinceItWasListed) {
  const std::uint64_t size = fs::file_size(src_ / "f.bin");
  const struct {
    const char* name;
    std::function<void()> change;  // between the listing and the check
    const char* said;
  } cases[] = {
      {"unchanged", [] {}, ""},
      {"rewritten in place", [&] { Rewrite(src_ / "f.bin"); }, "it was modified"},
      {"removed", [&] { fs::remove(src_ / "f.bin"); }, "it vanished"},
      {"cut short", [&] { fs::resize_file(src_ / "f.bin", 4); },
       "it shrank from 100000 to 4 bytes"},
      {"grown", [&] { fs::resize_file(src_ / "f.bin", size + 1); },
       "it grew from 100000 to 100001 bytes"},
  };
  const Bytes content = ReadBytes(Utf8(src_ / "f.bin"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Utf8(src_ / "f.bin"), content);
    Age(src_ / "f.bin");
    const tool::DiskEntry listed = Listed(*tree_, 0, "f.bin");
    std::string reason;
    const auto source = tree_->OpenFile(0, listed, &reason);
    ASSERT_TRUE(source) << reason;
    EXPECT_EQ(source->size, size);
#ifdef _WIN32
    // Windows lets nobody write to a file pack has open.
    if (std::string(c.said) != "") {
      std::ofstream writer(src_ / "f.bin", std::ios::in | std::ios::out | std::ios::binary);
      EXPECT_FALSE(writer.is_open()) << "a file being read could be written";
      continue;
    }
#endif
    c.change();
    Bytes bytes(static_cast<std::size_t>(size));
    const bool read = source->read(0, bytes);
    EXPECT_EQ(read, std::string(c.name) != "cut short");
    EXPECT_EQ(source->check(), c.said);
  }
  // A name swapped for another file between the listing and the opening.
  const tool::DiskEntry listed = Listed(*tree_, 0, "f.bin");
  fs::rename(dir_.path() / "outside.txt", src_ / "f.bin");
  std::string reason;
  const auto source = tree_->OpenFile(0, listed, &reason);
  ASSERT_TRUE(source) << reason;
  EXPECT_EQ(source->check(), "it was replaced by another file");
}

// The writer reading a real file through the seam, with the file changed
// after the writer's first read: the archive is refused, whichever the way.
TEST_F(InputTreeTest, TheWriterFailsAFileChangedBetweenItsReads) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets nobody write to a file pack has open";
#else
  std::string text;
  while (text.size() < (std::size_t{9} << 20)) text += Compressible(100000);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string error;
  } cases[] = {
      {"rewritten in place", Rewrite, "\"f.bin\" changed while it was read: it was modified"},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, 5 << 20); },
       "\"f.bin\" changed while it was read: it shrank from " + std::to_string(text.size()) +
           " to " + std::to_string(5 << 20) + " bytes"},
  };
  for (const auto& c : cases) {
    for (const int jobs : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(jobs) + " jobs");
      WriteBytes(Utf8(src_ / "f.bin"), ToBytes(text));
      Age(src_ / "f.bin");
      std::string reason;
      auto source = tree_->OpenFile(0, Listed(*tree_, 0, "f.bin"), &reason);
      ASSERT_TRUE(source) << reason;
      // With 3 jobs the reads run on the writer's threads: only the first
      // to finish one changes the file.
      std::atomic<bool> changed = false;
      source->read = [read = source->read, &changed, &c, this](std::uint64_t offset,
                                                               std::span<std::uint8_t> out) {
        const bool ok = read(offset, out);
        if (!changed.exchange(true)) c.change(src_ / "f.bin");
        return ok;
      };
      ArchiveWriter writer({.jobs = jobs}, [](std::uint64_t, auto) { return true; });
      const bool added = writer.AddFile(ArchiveWriter::kRoot, "f.bin", std::move(*source));
      EXPECT_FALSE(added && writer.Finish());
      EXPECT_EQ(writer.error(), c.error);
    }
  }
#endif
}

}  // namespace
}  // namespace archive::test
