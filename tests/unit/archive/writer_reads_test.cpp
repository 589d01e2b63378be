// How the writer reads a file: each byte once, so that what it stores is one
// reading of the file even when the file changes meanwhile; and a file that
// its source says changed while it was read fails instead of being stored.
#include <gtest/gtest.h>

#include <mutex>

#include "archive/reader.hpp"
#include "archive/writer.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

// A file that changes under the writer: every byte it delivers a second time
// differs from the first time, as when a file is overwritten in place while
// it is packed. Counts how often each byte was read.
class ShiftingFile {
 public:
  explicit ShiftingFile(Bytes content) : content_(std::move(content)), reads_(content_.size()) {}

  FileSource Source() {
    return {content_.size(),
            [this](std::uint64_t offset, std::span<std::uint8_t> out) {
              std::lock_guard lock(mutex_);
              for (std::size_t i = 0; i < out.size(); ++i) {
                const auto at = static_cast<std::size_t>(offset) + i;
                out[i] = static_cast<std::uint8_t>(content_[at] ^ (0x5A * reads_[at]));
                ++reads_[at];
              }
              return true;
            },
            {}};
  }

  // Bytes read more than once.
  std::size_t ReadAgain() const {
    std::size_t n = 0;
    for (const std::uint8_t r : reads_) n += r > 1 ? 1 : 0;
    return n;
  }

 private:
  Bytes content_;
  std::vector<std::uint8_t> reads_;
  std::mutex mutex_;
};

Bytes PackSources(const WriterOptions& options,
                  const std::vector<std::pair<std::string, FileSource>>& files,
                  std::string* error) {
  Bytes bytes;
  ArchiveWriter writer(options, [&](std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  });
  bool ok = true;
  for (const auto& [path, source] : files) {
    const std::size_t slash = path.rfind('/');
    const auto parent = writer.DirectoryOf(slash == std::string::npos ? "" : path.substr(0, slash));
    ok = parent && writer.AddFile(*parent, path.substr(slash + 1), source);
    if (!ok) break;
  }
  if (ok) ok = writer.Finish();
  *error = writer.error();
  return ok ? bytes : Bytes{};
}

Bytes Content(const std::string& archive, const std::string& path) {
  const auto opened = OpenArchive(archive).archive;
  if (!opened) return {};
  const auto found = opened->LookUp(path);
  if (found.status != ArchiveStatus::kOk) return {};
  auto stream = OpenEntry(opened, found.entry);
  if (stream.status != ArchiveStatus::kOk) return {};
  Bytes back(found.entry.size);
  back.resize(stream.stream->Read(back.data(), back.size()));
  return back;
}

// Files of one segment and of several, compressed and stored, on one thread
// and on several: every byte is read once, and the archive holds that reading.
TEST(ArchiveWriterReads, EachByteIsReadOnceAndStoredAsRead) {
  std::string mixed;
  while (mixed.size() < (std::size_t{9} << 20) + 12345) mixed += Compressible(50000);
  const struct {
    const char* name;
    Bytes content;
    WriterOptions options;
  } cases[] = {
      {"several segments, compressed", ToBytes(mixed), {}},
      {"several segments, at the best level", ToBytes(mixed), {.level = Level::kBest}},
      {"several segments of noise (stored at a look)", ToBytes(Noise(std::size_t{9} << 20, 2)), {}},
      {"one segment, compressed", ToBytes(Compressible(std::size_t{3} << 20)), {}},
      {"stored without compression", ToBytes(mixed), {.compress = false}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    for (const int jobs : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(jobs) + " jobs");
      ShiftingFile file(c.content);
      WriterOptions options = c.options;
      options.jobs = jobs;
      std::string error;
      const Bytes archive = PackSources(options, {{"d/f.bin", file.Source()}}, &error);
      ASSERT_FALSE(archive.empty()) << error;
      EXPECT_EQ(file.ReadAgain(), 0u);
      WriteBytes(dir / "a.DXA", archive);
      EXPECT_TRUE(Content(dir / "a.DXA", "d/f.bin") == c.content);
    }
  }
}

// What the source says after the last read fails the file, whichever way it
// is stored; so does a read that fails, with the source's reason.
TEST(ArchiveWriterReads, AFileThatChangedWhileItWasReadFails) {
  std::string mixed;
  while (mixed.size() < (std::size_t{5} << 20)) mixed += Compressible(50000);
  const Bytes sizes[] = {ToBytes("tiny"), ToBytes(Compressible(100000)), ToBytes(mixed),
                         ToBytes(Noise(std::size_t{5} << 20, 3))};
  for (const Bytes& content : sizes) {
    for (const int jobs : {1, 3}) {
      SCOPED_TRACE(std::to_string(content.size()) + " bytes, " + std::to_string(jobs) + " jobs");
      FileSource changed{content.size(),
                         [&](std::uint64_t offset, std::span<std::uint8_t> out) {
                           std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset),
                                       out.size(), out.begin());
                           return true;
                         },
                         [] { return std::string("it was modified"); }};
      std::string error;
      EXPECT_TRUE(PackSources({.jobs = jobs}, {{"d/f.bin", changed}}, &error).empty());
      EXPECT_EQ(error, "\"d/f.bin\" changed while it was read: it was modified");

      FileSource shrunk{content.size(),
                        [](std::uint64_t, std::span<std::uint8_t>) { return false; },
                        [] { return std::string("it shrank from 10 to 4 bytes"); }};
      EXPECT_TRUE(PackSources({.jobs = jobs}, {{"f.bin", shrunk}}, &error).empty());
      EXPECT_EQ(error, "cannot read \"f.bin\": it shrank from 10 to 4 bytes");
    }
  }
}

// Bytes of 200 values at random: no quick look gives up on them, and their
// block is not smaller. Such a file is stored after all its segments were
// encoded, which takes a second reading; that reading must match the first.
TEST(ArchiveWriterReads, AFileStoredAfterItsEncodingIsReadAgainAndMustMatch) {
  Bytes content = ToBytes(Noise((std::size_t{9} << 20) + 5, 4));
  for (std::uint8_t& b : content) b = static_cast<std::uint8_t>(b % 200);
  TempDir dir;
  for (const int jobs : {1, 3}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    const FileSource steady{content.size(),
                            [&](std::uint64_t offset, std::span<std::uint8_t> out) {
                              std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset),
                                          out.size(), out.begin());
                              return true;
                            },
                            {}};
    std::string error;
    const Bytes archive = PackSources({.jobs = jobs}, {{"f.bin", steady}}, &error);
    ASSERT_FALSE(archive.empty()) << error;
    WriteBytes(dir / "a.DXA", archive);
    EXPECT_TRUE(Content(dir / "a.DXA", "f.bin") == content);
    EXPECT_FALSE(OpenArchive(dir / "a.DXA").archive->LookUp("f.bin").entry.IsCompressed());

    ShiftingFile shifting(content);
    EXPECT_TRUE(PackSources({.jobs = jobs}, {{"f.bin", shifting.Source()}}, &error).empty());
    EXPECT_EQ(error, "\"f.bin\" changed while it was read: its bytes differ");
  }
}

}  // namespace
}  // namespace archive::test
