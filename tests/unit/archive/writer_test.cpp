// The writer's directory paths, which the packer uses to find each file's
// parent: one id per path however it was added, missing ones made on the way.
#include "archive/writer.hpp"

#include <gtest/gtest.h>

#include <functional>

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

// A file and a folder of one name in one folder would be one name on any disk
// they are extracted to, and a lookup of the folder's entries would meet the
// file: the second is refused, whichever comes first and however it comes.
TEST(ArchiveWriter, AFileAndAFolderNeverShareAName) {
  using Step = std::function<bool(ArchiveWriter&)>;
  const Step file_same = [](ArchiveWriter& w) {
    return w.AddFile(ArchiveWriter::kRoot, "Same", ToBytes("file"));
  };
  const Step folder_same = [](ArchiveWriter& w) {
    return w.AddDirectory(ArchiveWriter::kRoot, "same").has_value();
  };
  struct Case {
    const char* name;
    Step first;
    Step second;          // refused
    const char* refusal;  // how the writer's message starts
  };
  const Case cases[] = {
      {"a folder after a file", file_same, folder_same, "\"same\" has the same name"},
      {"a file after a folder", folder_same, file_same, "\"Same\" has the same name"},
      {"a folder made on the way to another", file_same,
       [](ArchiveWriter& w) { return w.DirectoryOf("SAME/inner").has_value(); },
       "\"SAME\" has the same name"},
      {"a file in a folder made on the way",
       [](ArchiveWriter& w) { return w.DirectoryOf("a/same/inner").has_value(); },
       [](ArchiveWriter& w) {
         const auto a = w.DirectoryOf("a");
         return a && w.AddFile(*a, "SAME", ToBytes("file"));
       },
       "\"a/SAME\" has the same name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes;
    ArchiveWriter writer({}, MemorySink(&bytes));
    ASSERT_TRUE(c.first(writer)) << writer.error();
    EXPECT_FALSE(c.second(writer));
    EXPECT_EQ(writer.error().rfind(c.refusal, 0), 0u) << writer.error();
    EXPECT_FALSE(writer.Finish());
  }
}

}  // namespace
}  // namespace archive::test
