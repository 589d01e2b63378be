// Archives opened from a stream rather than a path: bytes in memory, and an
// archive stored inside another archive, read without a temporary file.
#include <gtest/gtest.h>

#include "archive/memory_stream.hpp"
#include "archive/reader.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

std::optional<std::string> Content(const std::shared_ptr<const AssetArchive>& a,
                                   const std::string& path) {
  const auto found = a->LookUp(path);
  if (found.status != ArchiveStatus::kOk) return std::nullopt;
  auto opened = OpenEntry(a, found.entry);
  if (opened.status != ArchiveStatus::kOk) return std::nullopt;
  std::string out(opened.stream->size(), '\0');
  out.resize(opened.stream->Read(out.data(), out.size()));
  return out;
}

const std::vector<MemoryEntry> kFiles = {
    {"画像/グー.png", Noise(5000), false},
    {"サウンド/勝ち１.wav", Compressible(70000), false},
};

TEST(StreamSourceTest, AnArchiveInMemoryReadsAsItDoesFromDisk) {
  const Bytes bytes = Pack(kFiles, {.alternate_key = true});
  auto opened = OpenArchive(std::make_unique<MemoryStream>(bytes), "in memory");
  ASSERT_EQ(opened.status, ArchiveStatus::kOk);
  EXPECT_EQ(opened.archive->path(), "in memory");
  EXPECT_TRUE(opened.archive->uses_alternate_key());
  for (const MemoryEntry& f : kFiles) EXPECT_EQ(Content(opened.archive, f.path), f.content);

  // What is wrong with bytes in memory is what would be wrong with a file.
  const struct {
    Bytes bytes;
    ArchiveStatus expected;
  } cases[] = {
      {ToBytes(Noise(300)), ArchiveStatus::kNotArchive},
      {{}, ArchiveStatus::kNotArchive},
      {Bytes(bytes.begin(), bytes.begin() + 28), ArchiveStatus::kDamaged},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenArchive(std::make_unique<MemoryStream>(c.bytes), "x").status, c.expected);
  }
  EXPECT_EQ(OpenArchive(nullptr, "x").status, ArchiveStatus::kUnreadable);
}

// The inner archive is stored as is (read on demand through the outer one)
// and compressed (read from the outer file's decoded content).
TEST(StreamSourceTest, AnArchiveInsideAnArchiveOpensFromItsEntry) {
  const Bytes inner = Pack(kFiles);
  const std::string inner_text(inner.begin(), inner.end());
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored");
    TempDir dir;
    // Padding that compresses makes the outer file worth compressing.
    const std::string padded = inner_text + Compressible(200000);
    WriteBytes(dir / "outer.DXA",
               Pack({{"packs/inner.DXA", padded, false}}, {.compress = compress}));
    auto outer = OpenArchive(dir / "outer.DXA");
    ASSERT_EQ(outer.status, ArchiveStatus::kOk);
    const auto found = outer.archive->LookUp("packs/inner.DXA");
    ASSERT_EQ(found.status, ArchiveStatus::kOk);
    EXPECT_EQ(found.entry.IsCompressed(), compress);
    auto entry = OpenEntry(outer.archive, found.entry);
    ASSERT_EQ(entry.status, ArchiveStatus::kOk);

    auto nested = OpenArchive(std::move(entry.stream), "outer.DXA/packs/inner.DXA");
    ASSERT_EQ(nested.status, ArchiveStatus::kOk);
    outer.archive.reset();  // the inner archive keeps what it reads from
    for (const MemoryEntry& f : kFiles) EXPECT_EQ(Content(nested.archive, f.path), f.content);
  }
}

TEST(StreamSourceTest, ReadSomeAtLeavesThePositionAlone) {
  const Bytes bytes = ToBytes("0123456789");
  MemoryStream stream(bytes);
  stream.Seek(4, kSeekSet);
  std::uint8_t out[16] = {};
  EXPECT_EQ(stream.ReadSomeAt(7, out), 3u);  // clamped to the size
  EXPECT_EQ(std::string(out, out + 3), "789");
  EXPECT_EQ(stream.ReadSomeAt(10, out), 0u);
  EXPECT_EQ(stream.Tell(), 4);
  EXPECT_FALSE(stream.AtEnd());
}

}  // namespace
}  // namespace archive::test
