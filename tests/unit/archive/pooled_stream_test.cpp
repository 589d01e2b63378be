// Files inside an archive read through a pool of decoders: the bytes of the
// whole decode from any offset, damage as a short read, and one memory budget
// for any number of streams, read from one thread or many.
#include <gtest/gtest.h>

#include <thread>

#include "archive/memory_stream.hpp"
#include "archive/reader.hpp"
#include "archive/stream_decoders.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

// Decoders of a 16 MiB window and 64 KiB beyond it, so that a file of some
// 18 MiB slides the window many times.
constexpr StreamDecodeSizes kSmallDecoders{4097, kMinStreamOutputChunk};
constexpr std::size_t kBigSize = (std::size_t{18} << 20) + 4321;

// Text, noise and a long run, with repeats from near and far back.
const std::string& BigContent() {
  static const std::string content = [] {
    std::string s = Noise(300000, 5) + Compressible(3 << 20) + std::string(2 << 20, 'z');
    while (s.size() < kBigSize) s += s.substr(s.size() / 3, 1 << 20) + Noise(50000, 7);
    s.resize(kBigSize);
    return s;
  }();
  return content;
}

class PooledStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bytes_ = new Bytes(Pack({{"big.bin", BigContent(), false}, {"small.txt", "small", false}}));
  }
  static void TearDownTestSuite() { delete bytes_; }

  void SetUp() override {
    auto opened = OpenArchive(std::make_unique<MemoryStream>(*bytes_), "big.DXA");
    ASSERT_EQ(opened.status, ArchiveStatus::kOk);
    archive_ = opened.archive;
    big_ = archive_->LookUp("big.bin").entry;
    ASSERT_TRUE(big_.IsCompressed());
  }

  std::unique_ptr<ArchiveStream> OpenBig(const std::shared_ptr<DecoderPool>& pool) {
    auto opened = OpenEntry(archive_, big_, pool);
    EXPECT_EQ(opened.status, ArchiveStatus::kOk);
    return std::move(opened.stream);
  }

  // Reads `n` bytes at `offset` and compares them with the content.
  static void ExpectReadAt(ArchiveStream& stream, std::uint64_t offset, std::size_t n) {
    std::string got(n, '\0');
    stream.Seek(static_cast<std::int64_t>(offset), kSeekSet);
    got.resize(stream.Read(got.data(), n));
    const std::string expected = BigContent().substr(offset, n);
    ASSERT_EQ(got.size(), expected.size()) << "at " << offset;
    ASSERT_TRUE(got == expected) << "at " << offset;
  }

  static Bytes* bytes_;
  std::shared_ptr<const AssetArchive> archive_;
  ArchiveFileEntry big_;
};

Bytes* PooledStreamTest::bytes_ = nullptr;

TEST_F(PooledStreamTest, ReadsFromAnyOffsetWhatTheWholeDecodeHolds) {
  const auto pool = std::make_shared<DecoderPool>(kDefaultDecoderBudget, kSmallDecoders);
  const auto stream = OpenBig(pool);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->size(), kBigSize);
  struct Read {
    std::uint64_t offset;
    std::size_t n;
  };
  const Read reads[] = {
      {0, 10},                    // the start
      {10, 3 << 20},              // on, past many slides
      {(3 << 20) - 5000, 100},    // back, inside the window
      {kBigSize - 100, 1000},     // to the end, and short of it
      {1000, 20},                 // back beyond the window: decoded again
      {(17 << 20) + 7, 1 << 20},  // far ahead
      {(17 << 20), 64},           // just behind
  };
  for (const Read& r : reads) ExpectReadAt(*stream, r.offset, r.n);
  // Read whole in odd pieces, as a player or a mount does.
  stream->Seek(0, kSeekSet);
  std::string all;
  std::string piece(100003, '\0');
  while (const std::size_t got = stream->Read(piece.data(), piece.size()))
    all.append(piece, 0, got);
  EXPECT_TRUE(all == BigContent());
  EXPECT_TRUE(stream->AtEnd());
  // An uncompressed or small file reads as ever.
  auto small = OpenEntry(archive_, archive_->LookUp("small.txt").entry, pool);
  ASSERT_EQ(small.status, ArchiveStatus::kOk);
  char text[16];
  EXPECT_EQ(std::string(text, small.stream->Read(text, sizeof text)), "small");
}

TEST_F(PooledStreamTest, DamageIsFoundAtOpenInTheHeaderAndByAShortReadInTheBody) {
  const std::uint64_t block = archive_->header().data_start + big_.data_offset;
  std::vector<std::unique_ptr<Bytes>> copies;  // each outlives its archive
  const auto damaged = [&](std::uint64_t at, std::uint8_t flip) {
    Bytes plain = Descrambled(*bytes_);
    plain[at] ^= flip;
    copies.push_back(std::make_unique<Bytes>(Scrambled(plain)));
    return OpenArchive(std::make_unique<MemoryStream>(*copies.back()), "d.DXA").archive;
  };
  const auto pool = std::make_shared<DecoderPool>(kDefaultDecoderBudget, kSmallDecoders);
  // The decoded size in the header no longer matches the entry.
  EXPECT_EQ(OpenEntry(damaged(block + 1, 0x01), big_, pool).status, ArchiveStatus::kDamaged);

  // A body flipped near its end: the start reads, the rest stops short.
  const auto late = damaged(block + big_.compressed_size - 40, 0xFF);
  auto opened = OpenEntry(late, big_, pool);
  ASSERT_EQ(opened.status, ArchiveStatus::kOk);
  std::string start(1000, '\0');
  ASSERT_EQ(opened.stream->Read(start.data(), start.size()), start.size());
  EXPECT_EQ(start, BigContent().substr(0, 1000));
  std::string rest(kBigSize, '\0');
  EXPECT_LT(opened.stream->Read(rest.data(), rest.size()), kBigSize - 1000);
  EXPECT_EQ(OpenEntry(late, big_).status, ArchiveStatus::kDamaged) << "as the whole decode says";
  // Read again, the bytes decoded before the damage showed are not given
  // out: the last of them wait for the end to be checked.
  opened.stream->Seek(static_cast<std::int64_t>(kBigSize - 100), kSeekSet);
  EXPECT_EQ(opened.stream->Read(rest.data(), 100), 0u);

  // A small file is checked whole before any byte of it is given out, on
  // every read.
  const Bytes small_bytes = Pack({{"s.txt", Compressible(50000), false}});
  Bytes plain = Descrambled(small_bytes);
  auto small = OpenArchive(std::make_unique<MemoryStream>(small_bytes), "s.DXA").archive;
  const auto entry = small->LookUp("s.txt").entry;
  plain[small->header().data_start + entry.data_offset + entry.compressed_size - 1] ^= 0xFF;
  copies.push_back(std::make_unique<Bytes>(Scrambled(plain)));
  auto flipped = OpenArchive(std::make_unique<MemoryStream>(*copies.back()), "f.DXA").archive;
  auto file = OpenEntry(flipped, entry, pool);
  ASSERT_EQ(file.status, ArchiveStatus::kOk);
  for (int read = 0; read < 2; ++read) {
    file.stream->Seek(0, kSeekSet);
    EXPECT_EQ(file.stream->Read(rest.data(), 64), 0u) << "read " << read;
  }
}

TEST_F(PooledStreamTest, AnyNumberOfStreamsStayWithinTheBudget) {
  const std::size_t one = BlockDecoder::Footprint(
      {static_cast<std::uint32_t>(kBigSize), big_.compressed_size, 0}, kSmallDecoders);
  const auto pool = std::make_shared<DecoderPool>(2 * one, kSmallDecoders);
  std::vector<std::unique_ptr<ArchiveStream>> streams;
  for (int i = 0; i < 12; ++i) streams.push_back(OpenBig(pool));
  // Streams far apart: each read finds its decoder dropped for another's,
  // or gone past, and decodes from the top again.
  for (std::size_t i = 0; i < streams.size(); ++i) {
    ExpectReadAt(*streams[i], (i * 1500007) % kBigSize, 4096);
    ExpectReadAt(*streams[(i * 5) % streams.size()], (i * 999331) % kBigSize, 100);
  }
  EXPECT_LE(pool->peak(), 2 * one);
  EXPECT_GE(pool->peak(), one);
  streams.clear();
  EXPECT_EQ(pool->in_use(), 0u);
}

TEST_F(PooledStreamTest, StreamsOfOneFileGoingSideBySideShareTheDecoding) {
  const std::size_t one = BlockDecoder::Footprint(
      {static_cast<std::uint32_t>(kBigSize), big_.compressed_size, 0}, kSmallDecoders);
  const auto pool = std::make_shared<DecoderPool>(one, kSmallDecoders);
  std::vector<std::unique_ptr<ArchiveStream>> streams;
  for (int i = 0; i < 12; ++i) streams.push_back(OpenBig(pool));
  // Twelve readers in turn, each a piece further: one decoder serves them all,
  // swapped from stream to stream, rather than twelve decoding from the top
  // at every read.
  constexpr std::size_t kPiece = 256 << 10;
  for (std::uint64_t offset = 0; offset < kBigSize; offset += kPiece) {
    for (auto& s : streams) ExpectReadAt(*s, offset, kPiece);
  }
  EXPECT_EQ(pool->starts(), 1u);
  EXPECT_LE(pool->peak(), one);
}

TEST_F(PooledStreamTest, StreamsReadFromManyThreadsWaitForRoomAndNeverMix) {
  const std::size_t one = BlockDecoder::Footprint(
      {static_cast<std::uint32_t>(kBigSize), big_.compressed_size, 0}, kSmallDecoders);
  const auto pool = std::make_shared<DecoderPool>(one, kSmallDecoders);  // one at a time
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto a = OpenBig(pool);
      auto b = OpenBig(pool);
      for (std::uint64_t k = 0; k < 6; ++k) {
        ExpectReadAt(*a, (k * (3 << 20) + static_cast<std::uint64_t>(t) * 999) % kBigSize, 5000);
        ExpectReadAt(*b, (k * 1000003) % kBigSize, 300);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(pool->peak(), one);
}

TEST_F(PooledStreamTest, AnArchiveInsideAPooledFileBorrowsTwoDecodersWithoutWaitingForItself) {
  Bytes inner = Pack({{"inner.bin", BigContent().substr(0, 3 << 20), false}});
  // Zeros after its end, which an archive never reads, make it worth
  // compressing in the outer archive.
  inner.resize(inner.size() + (1 << 20));
  const Bytes outer = Pack({{"inner.DXA", std::string(inner.begin(), inner.end()), false}});
  auto outer_archive = OpenArchive(std::make_unique<MemoryStream>(outer), "outer.DXA").archive;
  ASSERT_TRUE(outer_archive);
  const auto entry = outer_archive->LookUp("inner.DXA").entry;
  ASSERT_TRUE(entry.IsCompressed());
  const auto pool = std::make_shared<DecoderPool>(1, kSmallDecoders);  // less than any decoder
  auto inner_file = OpenEntry(outer_archive, entry, pool);
  ASSERT_EQ(inner_file.status, ArchiveStatus::kOk);
  auto inner_archive = OpenArchive(std::move(inner_file.stream), "inner.DXA");
  ASSERT_EQ(inner_archive.status, ArchiveStatus::kOk);
  auto file =
      OpenEntry(inner_archive.archive, inner_archive.archive->LookUp("inner.bin").entry, pool);
  ASSERT_EQ(file.status, ArchiveStatus::kOk);
  std::string got(3 << 20, '\0');
  EXPECT_EQ(file.stream->Read(got.data(), got.size()), got.size());
  EXPECT_TRUE(got == BigContent().substr(0, 3 << 20));
}

}  // namespace
}  // namespace archive::test
