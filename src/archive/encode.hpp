// The encoder of compressed blocks, for the packer and the tests (the game
// only ever decodes). Every level writes the same format; they differ in how
// hard they look for back-references.
//
// A block holds one escape byte (the least frequent byte value of the input,
// or of its first segment) and one stream of tokens. The input may be cut into
// segments that are encoded independently: each one's tokens cover its own
// bytes and may refer back into the segment before it (its history, which the
// decoder has already produced when it gets there), never further. Their token streams joined in
// order are one valid body. This is what lets a large file be encoded by
// several threads at once, or read from disk a segment (and its history) at a
// time; the output depends only on the input, the level and the segment size,
// never on the number of threads.
//
// In memory, in one call:
//   EncodeBlock(bytes, {.level = Level::kBest, .segment_size = kSegmentSize, .jobs = 4})
// Streaming (bounded memory), as the archive writer does:
//   1. ByteCounts counts; counts.Add(...) over the whole input (the writer,
//      which reads a file once, counts only its first segment), then
//      escape = counts.LeastFrequent();
//   2. for each segment of kSegmentSize bytes (the last one shorter), in any
//      order or on any thread, with h = SegmentHistory(start_i, kSegmentSize):
//      body_i = EncodeSegment(input[start_i - h, end_i), h, escape, level);
//   3. the block is an ArchiveBlockHeader{input size, 9 + sum of body sizes,
//      escape} followed by body_0, body_1, ... in order. When that is not smaller than
//      the input, store the input as is instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/levels.hpp"  // Level and the table of levels

namespace archive {

// The segment size the packer uses. A segment sees only itself and the one
// before it, so a smaller one costs ratio; encoding one (with its history)
// takes about 5 bytes of memory per byte.
inline constexpr std::size_t kSegmentSize = std::size_t{4} << 20;

struct EncodeOptions {
  Level level = Level::kDefault;
  // 0: the whole input is one segment, and back-references reach as far as the
  // format allows (16 MiB).
  std::size_t segment_size = 0;
  // Threads that encode segments at once; never changes the output.
  int jobs = 1;
};

// The whole compressed block, header included, or an empty vector when the
// block would not be smaller than the input (the file is then stored as is).
// Input with no repeats is recognised early and costs about a copy.
std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> input,
                                      const EncodeOptions& options = {});

// Counts byte values, to choose a block's escape byte.
class ByteCounts {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  // The least frequent byte value (the lowest of equals).
  std::uint8_t LeastFrequent() const;
  // Bits of information per byte if each byte were coded on its own (0 to 8).
  double BitsPerByte() const;

 private:
  std::array<std::uint64_t, 256> counts_{};
};

// True when `input` (whose bytes `counts` counted) is not worth encoding: its
// byte values are spread almost evenly and its first kProbeSize bytes, encoded
// at `level` and at the fastest level, save nothing. Data that is already compressed or random is
// then stored after a quick look instead of a whole encode. Repeats that lie further apart than the
// probe reaches are not seen, so a level without the quick look (the best) never gives up here.
inline constexpr std::size_t kProbeSize = std::size_t{256} << 10;
bool LooksIncompressible(std::span<const std::uint8_t> input, const ByteCounts& counts,
                         Level level);

// Bytes of history before the segment that starts at `start`: the whole
// segment before it.
constexpr std::size_t SegmentHistory(std::size_t start, std::size_t segment_size) {
  return start < segment_size ? start : segment_size;
}

// The token stream of bytes[start..], which may refer back into bytes[0..start)
// and no further. At most twice the size of what it covers; bytes with no
// repeats come back as literals (about their own size) after a quick look.
// When a slower level saves less than an eighth of what the stream covers,
// the fastest level's stream is made too and the smaller one returned, so no
// level leaves as it is what the fastest one compresses.
std::vector<std::uint8_t> EncodeSegment(std::span<const std::uint8_t> bytes, std::size_t start,
                                        std::uint8_t escape, Level level);

}  // namespace archive
