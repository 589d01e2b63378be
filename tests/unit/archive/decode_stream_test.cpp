// The streaming decoder: the same bytes and the same verdicts as DecodeBlock,
// whatever the input and output chunk sizes, on blocks whose back-references
// cross the chunk edges and reach the far end of the 16 MiB window.
#include "archive/decode_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "archive/bytes.hpp"
#include "archive/decode.hpp"
#include "archive/encode.hpp"
#include "block_cases.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

struct Streamed {
  StreamDecodeResult result;
  Bytes bytes;
  std::size_t pieces = 0;
  std::size_t largest_piece = 0;
};

Streamed StreamDecode(const Bytes& block, const StreamDecodeSizes& sizes) {
  const auto header = ReadBlockHeader(block);
  if (!header) {
    ADD_FAILURE() << "the header does not hold";
    return {StreamDecodeResult::kDamaged, {}};
  }
  Streamed s{};
  std::size_t at = kBlockHeaderSize;
  const auto source = [&](std::span<std::uint8_t> out) {
    EXPECT_LE(at + out.size(), header->block_size) << "read beyond the body";
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    at += out.size();
    return true;
  };
  const auto sink = [&](std::span<const std::uint8_t> bytes) {
    s.bytes.insert(s.bytes.end(), bytes.begin(), bytes.end());
    ++s.pieces;
    s.largest_piece = std::max(s.largest_piece, bytes.size());
    return true;
  };
  s.result = DecodeBlockStream(*header, source, sink, sizes);
  return s;
}

// What DecodeBlock makes of `block`: its bytes, or nullopt for damage.
std::optional<Bytes> OneShot(const Bytes& block) {
  const auto header = ReadBlockHeader(block);
  if (!header) return std::nullopt;
  Bytes out(header->decoded_size);
  if (DecodeBlock(block, out) != DecodeResult::kOk) return std::nullopt;
  return out;
}

// True when DecodeBlock finds the block damaged.
bool ExpectSameAsOneShot(const Bytes& block, const StreamDecodeSizes& sizes) {
  const std::optional<Bytes> expected = OneShot(block);
  const Streamed got = StreamDecode(block, sizes);
  if (!expected) {
    EXPECT_EQ(got.result, StreamDecodeResult::kDamaged);
    return true;
  }
  EXPECT_EQ(got.result, StreamDecodeResult::kOk);
  EXPECT_TRUE(got.bytes == *expected);
  return false;
}

// Input chunks down to a byte cut every token at every place it can be cut.
const StreamDecodeSizes kTinyChunks[] = {{1, kMinStreamOutputChunk},
                                         {2, kMinStreamOutputChunk},
                                         {3, kMinStreamOutputChunk},
                                         {5, kMinStreamOutputChunk},
                                         {}};

TEST(StreamDecoder, AgreesWithDecodeBlockOnHandWrittenBlocks) {
  for (const auto& sizes : kTinyChunks) {
    SCOPED_TRACE("input chunk " + std::to_string(sizes.input_chunk));
    for (const auto& c : ValidBlockCases()) {
      SCOPED_TRACE(c.name);
      const Streamed got = StreamDecode(
          Block(static_cast<std::uint32_t>(c.expected.size()), kCaseEscape, c.body), sizes);
      ASSERT_EQ(got.result, StreamDecodeResult::kOk);
      EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), c.expected);
    }
    for (const auto& c : DamagedBlockCases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(StreamDecode(Block(c.decoded_size, kCaseEscape, c.body), sizes).result,
                StreamDecodeResult::kDamaged);
    }
  }
}

constexpr std::size_t kFarNoise = 8 * (32 << 10);

// About 19 MiB: pieces of noise that come back exactly 16 MiB later, text, a
// run of one byte over several MiB (distance-1 copies across every chunk
// edge), and text and noise repeated from far back after the window has moved
// on. Noise brings escape bytes as literals.
const Bytes& LargeInput() {
  static const Bytes input = [] {
    std::string head;
    for (std::uint32_t k = 0; k < 8; ++k) head += Noise(32 << 10, 30 + k) + Compressible(20000 + k);
    const std::string middle = Noise(64 << 10, 22);
    std::string s = head + Compressible(3 << 20) + std::string((5 << 20) + 12345, 'r') + middle;
    for (std::size_t i = 0; s.size() < kMaxMatchDistance; ++i) {
      s += "far text line " + std::to_string(i % 61) + "\n";
    }
    s.resize(kMaxMatchDistance);
    s += head + Compressible(2 << 20) + middle + std::string(100000, 'q') + s.substr(5 << 20, 777);
    return ToBytes(s);
  }();
  return input;
}

const Bytes& LargeBlock() {
  static const Bytes block = EncodeBlock(LargeInput(), {.level = Level::kDefault});
  return block;
}

TEST(StreamDecoder, GivesTheInputBackAcrossChunkAndWindowEdges) {
  const Bytes& input = LargeInput();
  const Bytes& block = LargeBlock();
  ASSERT_FALSE(block.empty());
  // The noise was encoded once: its repeat 16 MiB on is back-references.
  EXPECT_LT(block.size(), 2 * kFarNoise);
  ASSERT_TRUE(OneShot(block) == input);

  const StreamDecodeSizes cases[] = {
      {},                                             // the tool's sizes: no sliding below 32 MiB
      {std::size_t{1} << 20, kMinStreamOutputChunk},  // slides every few tens of KiB
      {4097, std::size_t{1} << 20},                   // input chunks that cut tokens
      {(std::size_t{1} << 20) + 3, std::size_t{3} << 20},
  };
  for (const auto& sizes : cases) {
    SCOPED_TRACE("input chunk " + std::to_string(sizes.input_chunk) + ", output chunk " +
                 std::to_string(sizes.output_chunk));
    const Streamed got = StreamDecode(block, sizes);
    ASSERT_EQ(got.result, StreamDecodeResult::kOk);
    EXPECT_TRUE(got.bytes == input);
    // The output is handed on while decoding, never held beyond the window
    // and a chunk.
    EXPECT_LE(got.largest_piece, kMaxMatchDistance + sizes.output_chunk);
    if (input.size() > kMaxMatchDistance + sizes.output_chunk) {
      EXPECT_GT(got.pieces, 1u);
    }
  }
}

TEST(StreamDecoder, RejectsWhatDecodeBlockRejectsInALargeBlock) {
  const Bytes& block = LargeBlock();
  ASSERT_FALSE(block.empty());
  const StreamDecodeSizes sizes{4097, std::size_t{1} << 20};
  const auto decoded = ReadLe32(block.data() + ArchiveBlockHeader::kDecodedSizeAt);
  const auto block_size = static_cast<std::uint32_t>(block.size());

  struct Edit {
    std::string name;
    std::size_t at;
    std::uint32_t value;
    bool word;  // a header field, else one body byte XORed with value
  };
  std::vector<Edit> edits = {
      {"decoded size one short", ArchiveBlockHeader::kDecodedSizeAt, decoded - 1, true},
      {"decoded size one over", ArchiveBlockHeader::kDecodedSizeAt, decoded + 1, true},
      {"body cut by one byte", ArchiveBlockHeader::kBlockSizeAt, block_size - 1, true},
      {"body cut in half", ArchiveBlockHeader::kBlockSizeAt, block_size / 2, true},
  };
  // Flipped bytes at the start of the body and all through its last 12 KiB:
  // tokens whose output lies beyond the first slides of the window.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t at =
        i < 2 ? kBlockHeaderSize + 1000 * i + 7 : block.size() - 1 - (i - 2) * 877;
    for (const std::uint32_t flip : {0x01u, 0xFFu}) {
      edits.push_back(
          {"byte " + std::to_string(at) + " ^ " + std::to_string(flip), at, flip, false});
    }
  }
  std::size_t damaged = 0;
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    Bytes edited = block;
    if (e.word) {
      WriteLe32(edited.data() + e.at, e.value);
    } else {
      edited[e.at] ^= static_cast<std::uint8_t>(e.value);
    }
    if (e.at == ArchiveBlockHeader::kBlockSizeAt) edited.resize(e.value);
    damaged += ExpectSameAsOneShot(edited, sizes);
  }
  // The four header edits, and flips damaged well past the window's slides.
  EXPECT_GT(damaged, 6u);
}

TEST(StreamDecoder, StopsWhenTheSinkSaysSoOrTheSourceFails) {
  const Bytes block = EncodeBlock(ToBytes(Compressible(200000)));
  ASSERT_FALSE(block.empty());
  const auto header = ReadBlockHeader(block);
  ASSERT_TRUE(header);
  const auto copy = [&, at = kBlockHeaderSize](std::span<std::uint8_t> out) mutable {
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    at += out.size();
    return true;
  };
  std::size_t calls = 0;
  EXPECT_EQ(
      DecodeBlockStream(*header, copy, [&](std::span<const std::uint8_t>) { return ++calls > 5; }),
      StreamDecodeResult::kStopped);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(DecodeBlockStream(
                *header, [](std::span<std::uint8_t>) { return false; },
                [](std::span<const std::uint8_t>) { return true; }),
            StreamDecodeResult::kUnreadable);

  // An empty block hands on nothing.
  calls = 0;
  EXPECT_EQ(DecodeBlockStream(ArchiveBlockHeader{0, kBlockHeaderSize, 0}, copy,
                              [&](std::span<const std::uint8_t>) { return ++calls > 0; }),
            StreamDecodeResult::kOk);
  EXPECT_EQ(calls, 0u);
}

// ---------------------------------------------------------------------------
// BlockDecoder: the same decoding pulled a piece at a time by a reader that
// reads at offsets, as a stream that seeks does.

BodyReader ReaderOf(const Bytes& block) {
  return [&block](std::uint64_t at, std::span<std::uint8_t> out) {
    EXPECT_LE(kBlockHeaderSize + at + out.size(), block.size()) << "read beyond the body";
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize + at), out.size(),
                out.begin());
    return true;
  };
}

TEST(PulledBlockDecoder, PiecesAndHeldBytesAreTheInputAndARestartGivesThemAgain) {
  const Bytes& input = LargeInput();
  const Bytes& block = LargeBlock();
  const auto header = ReadBlockHeader(block);
  ASSERT_TRUE(header);
  const StreamDecodeSizes sizes{4097, std::size_t{1} << 20};
  const auto decoder = BlockDecoder::Create(*header, sizes);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(BlockDecoder::Footprint(*header, sizes), kMaxMatchDistance + (1 << 20) + 4097 + 6);
  const BodyReader reader = ReaderOf(block);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "after a restart");
    std::uint64_t position = 0;
    std::size_t pieces = 0;
    for (;;) {
      std::span<const std::uint8_t> piece;
      ASSERT_EQ(decoder->Next(reader, &piece), StreamDecodeResult::kOk);
      if (piece.empty()) break;
      ++pieces;
      EXPECT_LE(piece.size(), kMaxMatchDistance + (std::size_t{1} << 20));
      ASSERT_TRUE(std::equal(piece.begin(), piece.end(),
                             input.begin() + static_cast<std::ptrdiff_t>(position)));
      position += piece.size();
      ASSERT_EQ(decoder->position(), position);
      // The window stays: everything a back-reference may reach is held.
      const auto held = decoder->held();
      ASSERT_GE(held.size(), std::min<std::uint64_t>(position, kMaxMatchDistance));
      ASSERT_TRUE(std::equal(held.begin(), held.end(),
                             input.begin() + static_cast<std::ptrdiff_t>(position - held.size())));
    }
    EXPECT_TRUE(decoder->done());
    EXPECT_EQ(position, input.size());
    // Small pieces while the end lies beyond the buffer; the last 17 MiB,
    // which fit, at once when the end has been checked.
    EXPECT_GT(pieces, 10u);
    decoder->Restart();
    EXPECT_EQ(decoder->position(), 0u);
  }
}

TEST(PulledBlockDecoder, AFailureLastsUntilARestart) {
  const Bytes block = EncodeBlock(ToBytes(Compressible(200000)));
  const auto header = ReadBlockHeader(block);
  ASSERT_TRUE(header);
  const auto decoder = BlockDecoder::Create(*header, {64, kMinStreamOutputChunk});
  ASSERT_TRUE(decoder);
  int reads = 0;
  const BodyReader failing_second = [&](std::uint64_t at, std::span<std::uint8_t> out) {
    return ++reads < 2 && ReaderOf(block)(at, out);
  };
  // The block fits the buffer, so nothing is handed on before its end: the
  // failure comes first, and shows nothing of what was decoded.
  std::span<const std::uint8_t> piece;
  EXPECT_EQ(decoder->Next(failing_second, &piece), StreamDecodeResult::kUnreadable);
  EXPECT_TRUE(piece.empty());
  EXPECT_TRUE(decoder->failed());
  EXPECT_TRUE(decoder->held().empty());
  EXPECT_EQ(decoder->Next(ReaderOf(block), &piece), StreamDecodeResult::kUnreadable);
  EXPECT_TRUE(piece.empty());

  decoder->Restart();
  Bytes out;
  while (decoder->Next(ReaderOf(block), &piece) == StreamDecodeResult::kOk && !piece.empty()) {
    out.insert(out.end(), piece.begin(), piece.end());
  }
  EXPECT_TRUE(decoder->done());
  EXPECT_EQ(out, ToBytes(Compressible(200000)));
}

}  // namespace
}  // namespace archive::test
