// The block coder: what the encoder writes decodes back exactly, and the
// decoder refuses every malformed token instead of reading or writing out of
// bounds.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "archive/bytes.hpp"
#include "archive/decode.hpp"
#include "archive/encode.hpp"
#include "block_cases.hpp"
#include "fixture.hpp"

namespace archive::test {
namespace {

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

// Every row of the table of levels, fastest first.
constexpr auto kLevels = [] {
  std::array<Level, kLevelCount> levels{};
  for (std::size_t i = 0; i < kLevelCount; ++i) levels[i] = LevelAt(i);
  return levels;
}();

const char* LevelName(Level level) { return RowOf(level).name; }

// Decodes `block` and expects exactly `input` back.
void ExpectDecodesTo(const Bytes& block, const Bytes& input) {
  const auto header = ReadBlockHeader(block);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->decoded_size, input.size());
  EXPECT_EQ(header->block_size, block.size());
  Bytes out(input.size());
  ASSERT_EQ(DecodeBlock(block, out), DecodeResult::kOk);
  EXPECT_TRUE(out == input);
}

TEST(BlockCoder, EveryLevelDecodesToExactlyTheInput) {
  const std::string distant = Noise(70000, 7);
  const RoundTripCase cases[] = {
      {"text", Compressible(50000), true},
      {"one byte repeated (distance 1, lengths beyond the longest token)",
       std::string(100000, '\0'), true},
      {"a run 8196 long, one more than a token holds", "xy" + std::string(8196 + 1, 'a') + "yx",
       true},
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
      {"repeat 70000 bytes back (three distance bytes)", distant + distant, true},
      {"noise then text then noise", Noise(30000, 3) + Compressible(30000) + Noise(30000, 4), true},
      {"four zero bytes early on (an empty hash slot is not a match at position 0)",
       std::string("\x15\0\0\0\x0f\0\0\0\0", 9) + std::string(78, 'U') + "abc", true},
      {"noise", Noise(4096), false},
      {"tiny", "abcd", false},
  };
  for (const Level level : kLevels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(LevelName(level)) + ": " + c.name);
      const Bytes input = ToBytes(c.content);
      const Bytes block = EncodeBlock(input, {.level = level});
      if (!c.compresses) {
        EXPECT_TRUE(block.empty());
        continue;
      }
      ASSERT_FALSE(block.empty());
      EXPECT_LT(block.size(), input.size());
      ExpectDecodesTo(block, input);
    }
  }
}

TEST(BlockCoder, RandomDataIsStoredAtEveryLevel) {
  const Bytes input = ToBytes(Noise(std::size_t{1} << 20, 11));
  for (const Level level : kLevels) {
    SCOPED_TRACE(LevelName(level));
    EXPECT_TRUE(EncodeBlock(input, {.level = level}).empty());
    EXPECT_TRUE(EncodeBlock(input, {.level = level, .segment_size = 256 << 10}).empty());
    // As a segment of a larger file it is literals, scarcely larger.
    const Bytes body = EncodeSegment(input, 0, 0x00, level);
    EXPECT_LT(body.size(), input.size() + input.size() / 64);
  }
}

// Data is given up on after a look at its byte spread and at its first bytes;
// noise that repeats within that look must still be compressed. A level
// without the quick look (the best) gives up on nothing before encoding it.
TEST(BlockCoder, IncompressibleInputIsRecognisedFromAQuickLook) {
  const std::string noise = Noise(std::size_t{100} << 10, 12);
  std::string repeated;
  while (repeated.size() < (std::size_t{1} << 20)) repeated += noise;
  const struct {
    const char* name;
    std::string content;
    bool incompressible;
  } cases[] = {
      {"noise", Noise(std::size_t{1} << 20, 13), true},
      {"noise repeating every 100 KiB", repeated, false},
      {"noise then as many zeros (uneven bytes)",
       Noise(std::size_t{512} << 10, 14) + std::string(std::size_t{512} << 10, '\0'), false},
      {"noise shorter than the look (encoded in full)", Noise(std::size_t{200} << 10, 15), false},
  };
  for (const Level level : kLevels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(LevelName(level)) + ": " + c.name);
      const Bytes input = ToBytes(c.content);
      ByteCounts counts;
      counts.Add(input);
      EXPECT_EQ(LooksIncompressible(input, counts, level),
                c.incompressible && RowOf(level).quick_look);
      const Bytes block = EncodeBlock(input, {.level = level});
      if (c.incompressible) continue;
      if (!block.empty()) ExpectDecodesTo(block, input);
    }
  }
}

// The same 4 KiB of noise at the start and again exactly 16 MiB later, or one
// byte further, with zeros between: the first repeat may be a back-reference,
// the second must not be one.
TEST(BlockCoder, BackReferencesReachSixteenMiBAndNoFurther) {
  const Bytes noise = ToBytes(Noise(4096, 9));
  std::size_t sizes[2] = {};
  for (const std::size_t gap : {kMaxMatchDistance, kMaxMatchDistance + 1}) {
    Bytes input(gap + noise.size(), 0);
    std::copy(noise.begin(), noise.end(), input.begin());
    std::copy(noise.begin(), noise.end(), input.begin() + static_cast<std::ptrdiff_t>(gap));
    for (const Level level : kLevels) {
      SCOPED_TRACE(std::string(LevelName(level)) + ", distance " + std::to_string(gap));
      const Bytes block = EncodeBlock(input, {.level = level});
      ASSERT_FALSE(block.empty());
      ExpectDecodesTo(block, input);
      if (level == Level::kDefault) sizes[gap - kMaxMatchDistance] = block.size();
    }
  }
  EXPECT_LT(sizes[0] + 3000, sizes[1]) << "the repeat at exactly 16 MiB was not used";
}

// A large input cut into segments: the same bytes for any number of threads,
// the same as the streaming steps give, and each segment refers back no
// further than the start of the segment before it.
TEST(BlockCoder, SegmentsJoinIntoOneBlockWhateverTheThreadCount) {
  std::string text;
  for (int i = 0; i < 6; ++i)
    text += Compressible(40000) + Noise(9000, static_cast<std::uint32_t>(i));
  const Bytes input = ToBytes(text);
  constexpr std::size_t kSegment = 64 << 10;
  for (const Level level : kLevels) {
    SCOPED_TRACE(LevelName(level));
    const Bytes one = EncodeBlock(input, {.level = level, .segment_size = kSegment, .jobs = 1});
    ASSERT_FALSE(one.empty());
    ExpectDecodesTo(one, input);
    for (const int jobs : {2, 3, 8}) {
      EXPECT_TRUE(EncodeBlock(input, {.level = level, .segment_size = kSegment, .jobs = jobs}) ==
                  one)
          << jobs << " jobs";
    }

    ByteCounts counts;
    for (std::size_t at = 0; at < input.size(); at += 1000) {
      counts.Add(std::span(input).subspan(at, std::min<std::size_t>(1000, input.size() - at)));
    }
    const std::uint8_t escape = counts.LeastFrequent();
    Bytes streamed(kBlockHeaderSize);
    for (std::size_t at = 0; at < input.size(); at += kSegment) {
      const std::size_t history = SegmentHistory(at, kSegment);
      const auto bytes =
          std::span(input).subspan(at - history, history + std::min(kSegment, input.size() - at));
      const Bytes body = EncodeSegment(bytes, history, escape, level);
      // Behind its history encoded on its own, the body decodes: it refers
      // back no further than the history.
      const Bytes history_body = EncodeSegment(bytes.first(history), 0, escape, level);
      Bytes pair(kBlockHeaderSize);
      pair.insert(pair.end(), history_body.begin(), history_body.end());
      pair.insert(pair.end(), body.begin(), body.end());
      ArchiveBlockHeader{static_cast<std::uint32_t>(bytes.size()),
                         static_cast<std::uint32_t>(pair.size()), escape}
          .Serialise(std::span(pair).first(ArchiveBlockHeader::kSize));
      ExpectDecodesTo(pair, Bytes(bytes.begin(), bytes.end()));
      streamed.insert(streamed.end(), body.begin(), body.end());
    }
    ArchiveBlockHeader{static_cast<std::uint32_t>(input.size()),
                       static_cast<std::uint32_t>(streamed.size()), escape}
        .Serialise(std::span(streamed).first(ArchiveBlockHeader::kSize));
    EXPECT_TRUE(streamed == one);
  }
}

// A slower level never gives a larger block. Repeats that lie beyond the
// default level's hash chains are found through its far table; a repeat
// longer than a token must go on at once, not be searched for again.
TEST(BlockCoder, SlowerLevelsAreNeverLarger) {
  auto periodic = [](std::size_t period, std::size_t size) {
    const std::string unit = Noise(period, 21);
    std::string s;
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
  };
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"noise repeating every 65,537 bytes", periodic(65537, std::size_t{1} << 20)},
      {"noise repeating every 100,003 bytes", periodic(100003, std::size_t{1} << 20)},
      {"text", Compressible(std::size_t{1} << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = ToBytes(c.content);
    std::size_t previous = std::numeric_limits<std::size_t>::max();  // fastest row first
    for (const Level level : kLevels) {
      const Bytes block = EncodeBlock(input, {.level = level});
      ASSERT_FALSE(block.empty()) << LevelName(level);
      ExpectDecodesTo(block, input);
      EXPECT_LE(block.size(), previous) << LevelName(level);
      previous = block.size();
    }
  }
}

// Data whose only repeats save a byte or two per back-reference (numbers one
// a line, random digits) was stored by the default level, which skipped ever
// more positions of a long literal run and leaves such short repeats out,
// while the fastest level compressed it; so was such data after a long
// stretch of noise. Whole or cut into segments, no level is larger than
// storing and none stores what a faster one compresses. Where the short
// repeats are all a slower level would find, it is no larger than the
// fastest; in a mix, the long repeats elsewhere may make up for them, except
// at the best level, which takes every repeat that saves a byte.
TEST(BlockCoder, NoLevelStoresWhatAFasterOneCompresses) {
  auto numbers = [](int last) {
    std::string s;
    for (int i = 1; i <= last; ++i) s += std::to_string(i) + "\n";
    return s;
  };
  auto digits = [](std::size_t n, const char* alphabet, std::size_t line) {
    const std::string noise = Noise(n, 31);
    const std::size_t count = std::strlen(alphabet);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      s += line != 0 && i % line == line - 1
               ? '\n'
               : alphabet[static_cast<std::uint8_t>(noise[i]) % count];
    }
    return s;
  };
  const struct {
    const char* name;
    std::string content;
    bool mixed;
  } cases[] = {
      {"the numbers 1 to 200,000, one a line", numbers(200000), false},
      {"random decimal digits", digits(std::size_t{256} << 10, "0123456789", 0), false},
      {"random hex numbers, eight digits a line",
       digits(std::size_t{256} << 10, "0123456789abcdef", 9), false},
      {"text", Compressible(std::size_t{1} << 20), false},
      {"noise", Noise(std::size_t{1} << 20, 32), false},
      {"noise, numbers and text",
       Noise(std::size_t{300} << 10, 33) + numbers(60000) + Compressible(std::size_t{200} << 10),
       true},
  };
  for (const auto& c : cases) {
    const Bytes input = ToBytes(c.content);
    for (const std::size_t segment : {std::size_t{0}, std::size_t{128} << 10}) {
      SCOPED_TRACE(std::string(c.name) + (segment == 0 ? ", whole" : ", in segments"));
      std::array<std::size_t, kLevelCount> sizes{};  // input.size(): stored
      for (const Level level : kLevels) {
        const Bytes block = EncodeBlock(input, {.level = level, .segment_size = segment});
        if (!block.empty()) ExpectDecodesTo(block, input);
        EXPECT_TRUE(block.empty() || block.size() < input.size()) << LevelName(level);
        sizes[static_cast<std::size_t>(level)] = block.empty() ? input.size() : block.size();
      }
      for (std::size_t slower = 1; slower < kLevelCount; ++slower) {
        for (std::size_t faster = 0; faster < slower; ++faster) {
          EXPECT_FALSE(sizes[faster] < input.size() && sizes[slower] == input.size())
              << kLevelRows[slower].name << " stores what " << kLevelRows[faster].name
              << " compresses to " << sizes[faster] << " of " << input.size() << " bytes";
        }
        if (!c.mixed || slower == kLevelCount - 1) {
          EXPECT_LE(sizes[slower], sizes[0]) << kLevelRows[slower].name;
        }
      }
    }
  }
}

TEST(BlockCoder, EncoderUsesTheLeastFrequentByteAsEscape) {
  std::string s = Compressible(20000);
  s += "\x01";  // 0x00 and 0x02 do not occur; the lowest absent value wins
  const Bytes block = EncodeBlock(ToBytes(s));
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block[ArchiveBlockHeader::kEscapeAt], 0x00);
  s += std::string(1, '\0');
  const Bytes again = EncodeBlock(ToBytes(s));
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[8], 0x02);
}

TEST(BlockDecoder, ExpandsHandWrittenTokens) {
  for (const auto& c : ValidBlockCases()) {
    SCOPED_TRACE(c.name);
    const Bytes block = Block(static_cast<std::uint32_t>(c.expected.size()), kCaseEscape, c.body);
    Bytes out(c.expected.size());
    ASSERT_EQ(DecodeBlock(block, out), DecodeResult::kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
  }
}

TEST(BlockDecoder, RejectsDamagedBlocks) {
  for (const auto& c : DamagedBlockCases()) {
    SCOPED_TRACE(c.name);
    const Bytes block = Block(c.decoded_size, kCaseEscape, c.body);
    Bytes out(c.decoded_size);
    EXPECT_EQ(DecodeBlock(block, out), DecodeResult::kDamaged);
  }
}

// The same checks far from both ends of a block, where the fast loop meets the
// token: 100 literals, the token, 100 literals. The valid rows show that the
// block around the token is sound.
TEST(BlockDecoder, ChecksTokensAwayFromTheEnds) {
  struct Case {
    const char* name;
    Bytes token;
    std::uint32_t decoded_size;
    DecodeResult expected;
  };
  const Case cases[] = {
      {"valid: length 300, distance 16", {0xF0, 68, 9, 15}, 500, DecodeResult::kOk},
      {"valid: length 100, distance 1", {0xF0, 4, 3, 0}, 300, DecodeResult::kOk},
      {"length 300 beyond the decoded size", {0xF0, 68, 9, 15}, 250, DecodeResult::kDamaged},
      {"length 100 at distance 1 beyond the decoded size",
       {0xF0, 4, 3, 0},
       150,
       DecodeResult::kDamaged},
      {"distance 256 after 100 bytes", {0xF0, 1, 0xFF, 0}, 204, DecodeResult::kDamaged},
      {"distance width code 3", {0xF0, 3, 0, 0, 0, 0}, 204, DecodeResult::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body(100, 'a');
    body.insert(body.end(), c.token.begin(), c.token.end());
    body.insert(body.end(), 100, 'b');
    const Bytes block = Block(c.decoded_size, 0xF0, body);
    Bytes out(c.decoded_size);
    ASSERT_EQ(DecodeBlock(block, out), c.expected);
    if (c.expected == DecodeResult::kOk) {
      EXPECT_EQ(std::count(out.begin(), out.end(), 'b'), 100);
      EXPECT_EQ(out[out.size() - 101], 'a');
    }
  }
}

// Bytes that end where an inaccessible page begins: reading or writing one
// byte beyond them faults, in any build.
class GuardedBytes {
 public:
#ifdef _WIN32
  explicit GuardedBytes(std::size_t size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    mapped_ = (size + page - 1) / page * page + page;
    void* const p = VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) throw std::runtime_error("VirtualAlloc failed");
    base_ = static_cast<std::uint8_t*>(p);
    DWORD previous = 0;
    if (!VirtualProtect(base_ + mapped_ - page, page, PAGE_NOACCESS, &previous))
      throw std::runtime_error("VirtualProtect failed");
    bytes_ = std::span(base_ + mapped_ - page - size, size);
  }
  ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
#else
  explicit GuardedBytes(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (size + page - 1) / page * page + page;
    void* const p =
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(p);
    if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0)
      throw std::runtime_error("mprotect failed");
    bytes_ = std::span(base_ + mapped_ - page - size, size);
  }
  ~GuardedBytes() { munmap(base_, mapped_); }
#endif
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::span<std::uint8_t> bytes() const { return bytes_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t mapped_ = 0;
  std::span<std::uint8_t> bytes_;
};

// The fast loop reads and writes 16 bytes at a time and stops short of both
// ends. With the block and the output each just before an inaccessible page,
// inputs whose literal runs and back-references fall at every distance from
// both ends, in blocks from a few dozen bytes on, decode without touching a
// byte beyond either.
TEST(BlockDecoder, StaysInsideTheBlockAndTheOutput) {
  const std::string text = Compressible(2000);
  const std::string noise = Noise(64, 4);
  for (const std::string& before : {std::string(), text}) {
    for (std::size_t lead = 0; lead < 32; ++lead) {
      for (const std::size_t repeat : {13, 40, 64, 300}) {
        // A repeat 9 bytes back, or one back by the noise and the lead.
        std::string nine;
        while (nine.size() < 9 + repeat) nine += noise.substr(0, 9);
        nine.resize(9 + repeat);
        const std::string distant =
            noise + Noise(lead, 1) + noise.substr(0, std::min<std::size_t>(repeat, 64));
        for (const std::string& middle : {Noise(lead, 1) + nine, distant}) {
          for (std::size_t tail = 0; tail < 48; ++tail) {
            SCOPED_TRACE(std::to_string(before.size()) + " bytes of text, lead " +
                         std::to_string(lead) + ", repeat " + std::to_string(repeat) + ", tail " +
                         std::to_string(tail));
            const Bytes input = ToBytes(before + middle + Noise(tail, 2));
            const Bytes block = EncodeBlock(input);
            if (block.empty()) continue;
            GuardedBytes stored(block.size());
            std::copy(block.begin(), block.end(), stored.bytes().begin());
            GuardedBytes out(input.size());
            ASSERT_EQ(DecodeBlock(stored.bytes(), out.bytes()), DecodeResult::kOk);
            EXPECT_TRUE(std::equal(input.begin(), input.end(), out.bytes().begin()));
          }
        }
      }
    }
  }
}

TEST(BlockDecoder, RejectsHeadersThatDoNotFit) {
  Bytes valid = Block(3, 0xF0, {'a', 'b', 'c'});
  EXPECT_TRUE(ReadBlockHeader(valid));

  Bytes too_short(valid.begin(), valid.begin() + 8);
  EXPECT_FALSE(ReadBlockHeader(too_short));

  Bytes block_size_below_header = valid;
  // (Checked, so that GCC 12 at -O3 sees the store fits.)
  ASSERT_GE(block_size_below_header.size(), ArchiveBlockHeader::kBlockSizeAt + 4);
  WriteLe32(block_size_below_header.data() + ArchiveBlockHeader::kBlockSizeAt, 8);
  EXPECT_FALSE(ReadBlockHeader(block_size_below_header));

  Bytes block_size_beyond_buffer = valid;
  WriteLe32(block_size_beyond_buffer.data() + ArchiveBlockHeader::kBlockSizeAt,
            static_cast<std::uint32_t>(valid.size() + 1));
  EXPECT_FALSE(ReadBlockHeader(block_size_beyond_buffer));

  // Three body bytes can never produce 4 GiB: refused before any allocation.
  Bytes impossible_size = valid;
  WriteLe32(impossible_size.data() + ArchiveBlockHeader::kDecodedSizeAt, 0xFFFFFFFF);
  EXPECT_FALSE(ReadBlockHeader(impossible_size));

  Bytes out(4);
  EXPECT_EQ(DecodeBlock(valid, out), DecodeResult::kDamaged) << "output buffer of the wrong size";
}

}  // namespace
}  // namespace archive::test
