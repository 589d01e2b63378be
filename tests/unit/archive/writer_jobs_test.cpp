// The writer's file contents: read piece by piece, compressed on several
// threads, yet the same archive byte for byte whatever the number of jobs,
// with large files cut into segments and incompressible ones stored.
#include <gtest/gtest.h>

#include "archive/reader.hpp"
#include "archive/writer.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

// Packs one fixed list of files with different job counts, from memory spans and from sources, and
// demands identical bytes each time. Files() supplies the contents with the expected outcome,
// FromMemory() wraps a content as a source, and Write() runs a writer into a growing buffer. The
// result of one job fed with spans is the reference, which is then read back through the reader.
// Separate tests cover sources that fail and sources that read from disk.
struct File {
  std::string name;
  Bytes content;
  bool compressed;  // expected
};

// Small, empty, one segment of noise, and two files of several segments: one
// that compresses, one that does not (stored after its segments were tried).
std::vector<File> Files() {
  std::vector<File> files;
  files.push_back({"a.txt", ToBytes(Compressible(30000)), true});
  files.push_back({"empty", {}, false});
  files.push_back({"noise.bin", ToBytes(Noise(3 << 20, 3)), false});
  // Each round adds 700000 + 300000 bytes, so the loop stops after ten rounds at 10000000, the
  // first total not below 9437184. The noise in each round keeps part of the file hard to compress
  // while the whole still shrinks.
  std::string mixed;
  while (mixed.size() < (9u << 20)) mixed += Compressible(700000) + Noise(300000, 4);
  files.push_back({"mixed.tar", ToBytes(mixed), true});
  files.push_back({"random.bin", ToBytes(Noise(std::size_t{5} << 20, 5)), false});
  // A tiny file behind the large ones: its work can be done long before theirs, yet it must land
  // in the same place for any job count tried.
  files.push_back({"b.txt", ToBytes(Compressible(100)), true});
  return files;
}

// The source keeps a reference, not a copy, so the bytes must outlive the writer's use of it.
// Nothing checks the range; offset plus buffer size must stay within the content.
FileSource FromMemory(const Bytes& bytes) {
  return {bytes.size(),
          [&bytes](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(),
                        buffer.begin());
            return true;
          },
          {}};
}

// Uses EXPECT throughout because ASSERT needs a function that returns void; after a failure it
// goes on and returns whatever was written.
Bytes Write(const std::vector<File>& files, int jobs, bool as_sources) {
  Bytes bytes;
  ArchiveWriter writer({.level = Level::kFast, .jobs = jobs},
                       [&](std::uint64_t offset, std::span<const std::uint8_t> data) {
                         // Data is placed by offset, not appended, so pieces may arrive out of
                         // order or overwrite earlier ones, and the buffer only ever grows.
                         if (bytes.size() < offset + data.size()) {
                           bytes.resize(offset + data.size());
                         }
                         std::copy(data.begin(), data.end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(offset));
                         return true;
                       });
  for (const File& f : files) {
    const bool ok = as_sources ? writer.AddFile(ArchiveWriter::kRoot, f.name, FromMemory(f.content))
                               : writer.AddFile(ArchiveWriter::kRoot, f.name, f.content);
    EXPECT_TRUE(ok) << writer.error();
  }
  EXPECT_TRUE(writer.Finish()) << writer.error();
  EXPECT_EQ(bytes.size(), writer.archive_size()) << "nothing written beyond the archive";
  return bytes;
}

TEST(ArchiveWriterJobs, SameArchiveForEveryJobCountAndEveryFileReadsBack) {
  const std::vector<File> files = Files();
  const Bytes reference = Write(files, 1, false);
  // Compared inside EXPECT_TRUE so that a mismatch does not print archives of many megabytes.
  EXPECT_TRUE(Write(files, 1, true) == reference) << "sources, 1 job";
  EXPECT_TRUE(Write(files, 2, true) == reference) << "sources, 2 jobs";
  EXPECT_TRUE(Write(files, 5, true) == reference) << "sources, 5 jobs";
  EXPECT_TRUE(Write(files, 3, false) == reference) << "spans, 3 jobs";

  TempDir dir;
  WriteBytes(dir / "a.DXA", reference);
  const auto archive = OpenArchive(dir / "a.DXA").archive;
  ASSERT_TRUE(archive);
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const auto found = archive->LookUp(f.name);
    ASSERT_EQ(found.status, ArchiveStatus::kOk);
    EXPECT_EQ(found.entry.compressed_size != kUncompressed, f.compressed);
    auto opened = OpenEntry(archive, found.entry);
    ASSERT_EQ(opened.status, ArchiveStatus::kOk);
    // One byte more than the content, so a stream that runs past its end returns a larger count
    // and fails. For the empty file this asks for 1 byte and expects 0.
    Bytes back(f.content.size() + 1);
    EXPECT_EQ(opened.stream->Read(back.data(), back.size()), f.content.size());
    back.resize(f.content.size());
    EXPECT_TRUE(back == f.content);
  }
}

TEST(ArchiveWriterJobs, ReadErrorsNameTheFile) {
  for (const int jobs : {1, 3}) {
    for (const std::size_t size : {std::size_t{1000}, std::size_t{6} << 20}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs, " + std::to_string(size) + " bytes");
      ArchiveWriter writer({.jobs = jobs}, [](std::uint64_t, auto) { return true; });
      FileSource failing{size, [](std::uint64_t, std::span<std::uint8_t>) { return false; }, {}};
      const bool added = writer.AddFile(ArchiveWriter::kRoot, "gone.bin", std::move(failing));
      // The failure may surface in AddFile or only in Finish, when another thread does the
      // reading; either will do, and Finish is skipped once AddFile has failed.
      EXPECT_FALSE(added && writer.Finish());
      EXPECT_NE(writer.error().find("cannot read \"gone.bin\""), std::string::npos)
          << writer.error();
    }
  }
}

TEST(ArchiveWriterJobs, OpenFileSourceReadsAFileOrSaysWhyNot) {
  TempDir dir;
  const Bytes content = ToBytes(Compressible(5000));
  WriteBytes(dir / "f.txt", content);
  const auto source = OpenFileSource(dir / "f.txt", nullptr);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->size, content.size());
  Bytes middle(100);
  ASSERT_TRUE(source->read(1000, middle));
  EXPECT_TRUE(std::equal(middle.begin(), middle.end(), content.begin() + 1000));
  // Starts at 4990 and asks for 100 bytes where 10 are left: a short read counts as a failure.
  EXPECT_FALSE(source->read(content.size() - 10, middle)) << "reading past the end";
  // An empty string means the file is unchanged; other text is the reason it is not.
  EXPECT_EQ(source->check(), "");
#ifndef _WIN32  // Windows shares an open file for reading only
  WriteBytes(dir / "f.txt", ToBytes(Compressible(6000)));  // rewritten in place, longer
  EXPECT_EQ(source->check(), "it was modified");
#endif

  std::string error;
  EXPECT_FALSE(OpenFileSource(dir / "missing", &error));
#ifdef _WIN32
  EXPECT_EQ(error, "File not found");  // the system's words, as on POSIX
#else
  EXPECT_EQ(error, "No such file or directory");
#endif
}

}  // namespace
}  // namespace archive::test
