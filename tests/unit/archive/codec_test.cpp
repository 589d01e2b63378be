// The block coder: what the encoder writes decodes back exactly, and the
// decoder refuses every malformed token instead of reading or writing out of
// bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "archive/decode.hpp"
#include "archive/encode.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

Bytes Block(std::uint32_t decoded_size, std::uint8_t escape, const Bytes& body) {
  Bytes block(kBlockHeaderSize + body.size());
  std::copy(body.begin(), body.end(), block.begin() + kBlockHeaderSize);
  StoreU32(block.data(), decoded_size);
  StoreU32(block.data() + 4, static_cast<std::uint32_t>(kBlockHeaderSize + body.size()));
  block[8] = escape;
  return block;
}

struct RoundTripCase {
  const char* name;
  std::string content;
  bool compresses;
};

std::string EveryByteValue(std::size_t repeats) {
  std::string s;
  for (std::size_t r = 0; r < repeats; ++r) {
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  }
  return s;
}

TEST(BlockCoder, EncodedBlocksDecodeToExactlyTheInput) {
  const std::string far = Noise(70000, 7);
  const RoundTripCase cases[] = {
      {"text", Compressible(50000), true},
      {"one byte repeated (distance 1, maximum lengths)", std::string(100000, '\0'), true},
      {"short pattern (distance shorter than length)",
       [] {
         std::string s;
         while (s.size() < 3000) s += "abc";
         return s;
       }(),
       true},
      {"period 20 (copies overlap their source by more than one store)",
       [] {
         std::string s;
         while (s.size() < 5000) s += Noise(20, 5);
         return s;
       }(),
       true},
      {"every byte value, so the escape byte is also a literal", EveryByteValue(64), true},
      {"repeat 70000 bytes back (three distance bytes)", far + far, true},
      {"noise", Noise(4096), false},
      {"tiny", "abcd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = ToBytes(c.content);
    const Bytes block = EncodeBlock(input);
    if (!c.compresses) {
      EXPECT_TRUE(block.empty());
      continue;
    }
    ASSERT_FALSE(block.empty());
    EXPECT_LT(block.size(), input.size());
    const auto header = ReadBlockHeader(block);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->decoded_size, input.size());
    EXPECT_EQ(header->block_size, block.size());
    Bytes out(input.size());
    ASSERT_EQ(DecodeBlock(block, out), DecodeResult::kOk);
    EXPECT_EQ(out, input);
  }
}

TEST(BlockCoder, EncoderUsesTheLeastFrequentByteAsEscape) {
  std::string s = Compressible(20000);
  s += "\x01";  // 0x00 and 0x02 do not occur; the lowest absent value wins
  const Bytes block = EncodeBlock(ToBytes(s));
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block[8], 0x00);
  s += std::string(1, '\0');
  const Bytes again = EncodeBlock(ToBytes(s));
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[8], 0x02);
}

TEST(BlockDecoder, ExpandsHandWrittenTokens) {
  // Escape 0xF0. m = (len-4)<<3 | ext<<2 | width-1; k = m, or m+1 when m >= escape.
  struct Case {
    const char* name;
    Bytes body;
    std::string expected;
  };
  const Case cases[] = {
      {"literals only", {'a', 'b', 'c'}, "abc"},
      {"escaped escape byte",
       {'a', 0xF0, 0xF0, 'b'},
       "a\xF0"
       "b"},
      {"distance 2 shorter than length 6", {'a', 'b', 0xF0, (2 << 3) | 0, 1}, "abababab"},
      {"distance 1 repeats one byte", {'z', 0xF0, (1 << 3), 0}, "zzzzzz"},
      {"k above the escape stands for k - 1", {'q', 0xF0, 0xF8 + 1, 0}, std::string(1 + 35, 'q')},
      {"length with the extra byte: ((31 | 1 << 5) + 4) = 67",
       {'x', 0xF0, 253 /* m = 252: 31 << 3, extra byte */, 1, 0},
       std::string(68, 'x')},
      {"two distance bytes", {'a', 'b', 'c', 'd', 0xF0, 1, 3, 0}, "abcdabcd"},
      {"three distance bytes", {'a', 'b', 'c', 'd', 0xF0, 2, 3, 0, 0}, "abcdabcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = Block(static_cast<std::uint32_t>(c.expected.size()), 0xF0, c.body);
    Bytes out(c.expected.size());
    ASSERT_EQ(DecodeBlock(block, out), DecodeResult::kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
  }
}

TEST(BlockDecoder, RejectsDamagedBlocks) {
  struct Case {
    const char* name;
    std::uint32_t decoded_size;
    Bytes body;
  };
  const Case cases[] = {
      {"distance width code 3", 8, {'a', 'b', 'c', 'd', 0xF0, 3, 0, 0, 0, 0}},
      {"back-reference before the start", 8, {'a', 'b', 0xF0, 0, 5}},
      {"back-reference from an empty output", 4, {0xF0, 0, 0}},
      {"output beyond the decoded size (literals)", 2, {'a', 'b', 'c'}},
      {"output beyond the decoded size (copy)", 4, {'a', 0xF0, 0, 0}},
      {"output beyond the decoded size (escaped escape)", 1, {'a', 0xF0, 0xF0}},
      {"body ends after the escape byte", 2, {'a', 0xF0}},
      {"body ends before the extra length byte", 40, {'a', 0xF0, 4}},
      {"body ends inside the distance", 10, {'a', 'b', 0xF0, 1, 0}},
      {"body ends before the decoded size is reached", 10, {'a', 'b', 'c'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = Block(c.decoded_size, 0xF0, c.body);
    Bytes out(c.decoded_size);
    EXPECT_EQ(DecodeBlock(block, out), DecodeResult::kDamaged);
  }
}

TEST(BlockDecoder, RejectsHeadersThatDoNotFit) {
  Bytes valid = Block(3, 0xF0, {'a', 'b', 'c'});
  EXPECT_TRUE(ReadBlockHeader(valid));

  Bytes too_short(valid.begin(), valid.begin() + 8);
  EXPECT_FALSE(ReadBlockHeader(too_short));

  Bytes block_size_below_header = valid;
  StoreU32(block_size_below_header.data() + 4, 8);
  EXPECT_FALSE(ReadBlockHeader(block_size_below_header));

  Bytes block_size_beyond_buffer = valid;
  StoreU32(block_size_beyond_buffer.data() + 4, static_cast<std::uint32_t>(valid.size() + 1));
  EXPECT_FALSE(ReadBlockHeader(block_size_beyond_buffer));

  // Three body bytes can never produce 4 GiB: refused before any allocation.
  Bytes impossible_size = valid;
  StoreU32(impossible_size.data(), 0xFFFFFFFF);
  EXPECT_FALSE(ReadBlockHeader(impossible_size));

  Bytes out(4);
  EXPECT_EQ(DecodeBlock(valid, out), DecodeResult::kDamaged) << "output buffer of the wrong size";
}

}  // namespace
}  // namespace archive::test
