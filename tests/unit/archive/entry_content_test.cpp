// Reading an entry's content in pieces: the same bytes as the stream, in
// pieces of bounded size, for compressed and stored files alike, and the
// same statuses when the archive file shrinks under the reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/reader.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

struct Pieces {
  ReadContentResult result;
  std::string bytes;
  std::size_t count = 0;
  std::size_t largest = 0;
};

// Reads `path` from the archive, stopping after `stop_after` pieces.
Pieces ReadInPieces(const AssetArchive& a, const std::string& path,
                    std::size_t stop_after = SIZE_MAX) {
  const auto found = a.LookUp(path);
  EXPECT_EQ(found.status, ArchiveStatus::kOk) << path;
  Pieces p;
  p.result = ReadEntryContent(a, found.entry, [&](std::span<const std::uint8_t> bytes) {
    p.bytes.append(bytes.begin(), bytes.end());
    p.largest = std::max(p.largest, bytes.size());
    return ++p.count < stop_after;
  });
  return p;
}

class EntryContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(path_, Pack({{"noise.bin", noise_, false},
                            {"text.txt", text_, false},
                            {"mixed.bin", mixed_, false},
                            {"empty", "", false},
                            {"dir", "", true}}));
    archive_ = OpenArchive(path_).archive;
    ASSERT_TRUE(archive_);
  }

  TempDir dir_;
  const std::string path_ = dir_ / "a.DXA";
  const std::string noise_ = Noise((5 << 20) / 2, 4);  // stored: two and a half pieces
  const std::string text_ = Compressible(3 << 20);
  // A block of a few hundred KiB: read beyond the first read of 64 KiB.
  const std::string mixed_ = Noise(200000, 5) + Compressible(300000) + Noise(200000, 6);
  std::shared_ptr<const AssetArchive> archive_;
};

TEST_F(EntryContentTest, GivesEveryFileWholeInBoundedPieces) {
  struct Case {
    const char* path;
    const std::string& content;
    bool compressed;
    std::size_t largest;
  };
  const std::string empty;
  const Case cases[] = {
      {"noise.bin", noise_, false, 1 << 20},
      {"text.txt", text_, true, text_.size()},  // under the window: one piece
      {"mixed.bin", mixed_, true, mixed_.size()},
      {"empty", empty, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(archive_->LookUp(c.path).entry.IsCompressed(), c.compressed);
    const Pieces p = ReadInPieces(*archive_, c.path);
    EXPECT_EQ(p.result.status, ArchiveStatus::kOk);
    EXPECT_EQ(p.result.delivered, c.content.size());
    EXPECT_TRUE(p.bytes == c.content);
    EXPECT_EQ(p.largest, c.largest);
  }
  const ArchiveFileEntry mixed = archive_->LookUp("mixed.bin").entry;
  EXPECT_GT(mixed.compressed_size, 300000u);
  // The sink may stop the reading: what it took is counted.
  const Pieces first = ReadInPieces(*archive_, "noise.bin", 1);
  EXPECT_EQ(first.result.status, ArchiveStatus::kOk);
  EXPECT_EQ(first.result.delivered, std::size_t{1} << 20);

  ArchiveFileEntry dir;
  ASSERT_EQ(archive_->Walk([&](const auto&, const ArchiveFileEntry& e) {
    if (e.IsDirectory()) dir = e;
  }),
            ArchiveStatus::kOk);
  EXPECT_EQ(ReadEntryContent(*archive_, dir, [](auto) { return true; }).status,
            ArchiveStatus::kNotFound);
}

TEST_F(EntryContentTest, AnArchiveThatShrankGivesWhatOpenEntryGives) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows an open archive cannot shrink: it is open without write sharing";
#endif
  const ArchiveFileEntry noise = archive_->LookUp("noise.bin").entry;
  const ArchiveFileEntry text = archive_->LookUp("text.txt").entry;
  ASSERT_LT(noise.data_offset, text.data_offset) << "the files are stored in order";
  // Cut inside the stored file, after the archive was opened.
  const std::uint64_t cut = archive_->header().data_start + noise.data_offset + 1500000;
  std::filesystem::resize_file(path_, cut);

  // A file that changed since it was opened is read no more: the bytes
  // still there may be new ones (file_layer_change_test.cpp).
  const Pieces stored = ReadInPieces(*archive_, "noise.bin");
  EXPECT_EQ(stored.result.status, ArchiveStatus::kOk);
  EXPECT_EQ(stored.result.delivered, 0u);

  const Pieces compressed = ReadInPieces(*archive_, "text.txt");
  EXPECT_EQ(compressed.result.status, OpenEntry(archive_, text).status);
  EXPECT_EQ(compressed.result.status, ArchiveStatus::kUnreadable);
}

}  // namespace
}  // namespace archive::test
