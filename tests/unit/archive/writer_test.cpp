// The writer's directory paths, which the packer uses to find each file's
// parent: one id per path however it was added, missing ones made on the way.
#include "archive/writer.hpp"

#include <gtest/gtest.h>

#include "archive/reader.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

// Checks that looking up a directory path and adding directories one by one lead to the same ids,
// and that both turn down the same names. The archives are written to memory through this sink,
// which holds only a pointer, so the buffer has to be declared before the writer and outlive it.
ArchiveWriter::Sink MemorySink(Bytes* bytes) {
  return [bytes](std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (bytes->size() < offset + data.size()) bytes->resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes->begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  };
}

TEST(ArchiveWriter, DirectoryOfFindsOrAddsEachDirectoryOnce) {
  Bytes bytes;
  ArchiveWriter writer({}, MemorySink(&bytes));
  EXPECT_EQ(writer.DirectoryOf(""), ArchiveWriter::kRoot);
  const auto pictures = writer.AddDirectory(ArchiveWriter::kRoot, "画像");
  ASSERT_TRUE(pictures);
  EXPECT_EQ(writer.DirectoryOf("画像"), pictures);
  const auto deep = writer.DirectoryOf("画像/深い/もっと深い");
  ASSERT_TRUE(deep);
  EXPECT_EQ(writer.DirectoryOf("画像/深い/もっと深い"), deep);
  ASSERT_TRUE(writer.AddFile(*deep, "f.txt", ToBytes("deep")));
  ASSERT_TRUE(writer.Finish()) << writer.error();

  TempDir dir;
  WriteBytes(dir / "a.DXA", bytes);
  const auto a = OpenArchive(dir / "a.DXA").archive;
  ASSERT_TRUE(a);
  EXPECT_EQ(a->LookUp("画像/深い/もっと深い/f.txt").status, ArchiveStatus::kOk);
  int directories = 0;
  ASSERT_EQ(
      a->Walk([&](const auto&, const ArchiveFileEntry& e) { directories += e.IsDirectory(); }),
      ArchiveStatus::kOk);
  // One for each part of the path; a directory added twice by the repeated lookups would raise the
  // count.
  EXPECT_EQ(directories, 3);
}

TEST(ArchiveWriter, DirectoryOfRefusesWhatAddDirectoryRefuses) {
  // "DATA" clashes with the "data" added below, as names differing only in ASCII case do.
  const char* const cases[] = {"DATA/x", "a/../b", "a//b", "a/\xF0\x9F\x99\x82"};
  for (const char* path : cases) {
    SCOPED_TRACE(path);
    Bytes bytes;
    // A new writer for each path, so an error left by one case cannot pass for the next.
    ArchiveWriter writer({}, MemorySink(&bytes));
    ASSERT_TRUE(writer.AddDirectory(ArchiveWriter::kRoot, "data"));
    EXPECT_FALSE(writer.DirectoryOf(path));
    EXPECT_FALSE(writer.error().empty());
  }
}

}  // namespace
}  // namespace archive::test
