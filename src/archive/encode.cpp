#include "archive/encode.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "archive/encode_body.hpp"
#include "archive/format.hpp"

namespace archive {
namespace {

using encode_detail::BodyWriter;

// The fixed part leaves room for stores wider than what they keep: the writer copies literals 16
// bytes at a time and distances 4 at a time. For 100 input bytes this gives 2 * 100 + 64 = 264.
std::size_t WorstBodySize(std::size_t input_size) {
  return 2 * input_size + BodyWriter::kBodySlack;
}

// Uninitialised: only the pages written become resident.
std::unique_ptr<std::uint8_t[]> RawBuffer(std::size_t size) {
  // A plain new[] leaves the bytes unset, where std::make_unique would zero them and so touch
  // every page.
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

// Writes the tokens that `level`'s parser chooses for input[start..] at `out`,
// which has room for the worst case (two bytes per input byte plus the
// writer's slack); returns their end.
std::uint8_t* ParseBody(std::span<const std::uint8_t> input, std::size_t start, std::uint8_t escape,
                        Level level, std::uint8_t* out) {
  BodyWriter writer(out, escape);
  const LevelRow& row = RowOf(level);
  switch (row.parser) {
    case Parser::kGreedy:
      encode_detail::ParseGreedy(input, start, writer);
      break;
    case Parser::kLazy:
      encode_detail::ParseLazy(input, start, row.search, writer);
      break;
  }
  return writer.position();
}

// A slower level's body that saves less than 1/kCheckShare of what it covers
// is checked against the fastest level's. The slower levels leave out the
// back-references that save only a byte or two, and on data whose repeats are
// all that short (digits, hex) the fastest level, which takes them, comes out
// smaller; there a slower level saves little, so the check costs a fast pass
// only where it can matter.
constexpr std::size_t kCheckShare = 8;

// As ParseBody, but never larger than the fastest level's body when the level
// saves less than 1/kCheckShare: then a slower level never stores what the
// fastest one compresses.
std::uint8_t* EncodeBody(std::span<const std::uint8_t> input, std::size_t start,
                         std::uint8_t escape, Level level, std::uint8_t* out) {
  std::uint8_t* const end = ParseBody(input, start, escape, level, out);
  constexpr Level kFastest = LevelAt(0);
  const std::size_t covered = input.size() - start;
  const auto size = static_cast<std::size_t>(end - out);
  if (level == kFastest || size < covered - covered / kCheckShare) return end;
  const auto other = RawBuffer(WorstBodySize(covered));
  const auto fast_size = static_cast<std::size_t>(
      ParseBody(input, start, escape, kFastest, other.get()) - other.get());
  if (fast_size >= size) return end;
  std::memcpy(out, other.get(), fast_size);
  return out + fast_size;
}

// Encodes segments on `jobs` threads; segment i is always cut at the same
// place and encoded alone, so the bodies do not depend on the thread count.
std::vector<std::vector<std::uint8_t>> EncodeSegments(std::span<const std::uint8_t> input,
                                                      std::size_t segment_size, std::uint8_t escape,
                                                      Level level, int jobs) {
  // Rounds up, so a short last segment counts too: 10 MiB in 4 MiB segments gives 3. The segment
  // size must not be 0 and the input must not be empty, or count - 1 below would wrap.
  const std::size_t count = (input.size() + segment_size - 1) / segment_size;
  std::vector<std::vector<std::uint8_t>> bodies(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Each index is claimed by one thread only, and `bodies` already has its full size, so the
    // results need no lock.
    for (std::size_t i = next++; i < count; i = next++) {
      const std::size_t begin = i * segment_size;
      const std::size_t history = SegmentHistory(begin, segment_size);
      // With 10 MiB in 4 MiB segments, segment 2 begins at 8 MiB and has 4 MiB of history: it gets
      // the 6 MiB from offset 4 MiB, of which the last 2 MiB are encoded.
      bodies[i] = EncodeSegment(
          input.subspan(begin - history, history + std::min(segment_size, input.size() - begin)),
          history, escape, level);
    }
  };
  std::vector<std::thread> threads;
  const auto extra = static_cast<std::size_t>(std::max(jobs, 1) - 1);
  // The calling thread works as well, so 4 jobs on 3 segments start just 2 threads.
  for (std::size_t t = 0; t < std::min(extra, count - 1); ++t) threads.emplace_back(work);
  work();
  // The workers use `next` and `bodies` by reference, so they must end before this function
  // returns.
  for (std::thread& thread : threads) thread.join();
  return bodies;
}

}  // namespace

void ByteCounts::Add(std::span<const std::uint8_t> bytes) {
  // Four tables, so that repeated bytes do not wait on one counter.
  std::array<std::array<std::uint32_t, 256>, 4> c{};
  constexpr std::size_t kChunk = std::size_t{1} << 30;  // no table overflows
  for (std::size_t begin = 0; begin < bytes.size(); begin += kChunk) {
    const std::uint8_t* p = bytes.data() + begin;
    const std::uint8_t* const end = p + std::min(kChunk, bytes.size() - begin);
    for (; end - p >= 4; p += 4) {
      ++c[0][p[0]];
      ++c[1][p[1]];
      ++c[2][p[2]];
      ++c[3][p[3]];
    }
    for (; p < end; ++p) ++c[0][*p];
    // Folds the 32-bit tables into the 64-bit totals and clears them, or the next chunk would
    // count these bytes again.
    for (int v = 0; v < 256; ++v) {
      counts_[v] += std::uint64_t{c[0][v]} + c[1][v] + c[2][v] + c[3][v];
      c[0][v] = c[1][v] = c[2][v] = c[3][v] = 0;
    }
  }
}

std::uint8_t ByteCounts::LeastFrequent() const {
  // min_element gives the first of equal counts. A value that never occurs wins with 0, and then
  // no literal needs doubling.
  return static_cast<std::uint8_t>(std::min_element(counts_.begin(), counts_.end()) -
                                   counts_.begin());
}

double ByteCounts::BitsPerByte() const {
  std::uint64_t total = 0;
  for (const std::uint64_t c : counts_) total += c;
  if (total == 0) return 0;
  double bits = 0;
  for (const std::uint64_t c : counts_) {
    // log2(0) is minus infinity, and 0 times that would turn the sum into NaN.
    if (c == 0) continue;
    const double p = static_cast<double>(c) / static_cast<double>(total);
    bits -= p * std::log2(p);
  }
  return bits;
}

bool LooksIncompressible(std::span<const std::uint8_t> input, const ByteCounts& counts,
                         Level level) {
  // Random bytes give 7.997 bits or more over the probe size; deflate output
  // about 7.99. Text, pictures and sound stay well below 7.9.
  constexpr double kEvenBits = 7.98;
  if (!RowOf(level).quick_look) return false;
  // An input shorter than the probe is always left to the full encode.
  if (input.size() < kProbeSize || counts.BitsPerByte() < kEvenBits) return false;
  const auto probe = input.first(kProbeSize);
  return EncodeSegment(probe, 0, counts.LeastFrequent(), level).size() >= probe.size();
}

std::vector<std::uint8_t> EncodeSegment(std::span<const std::uint8_t> bytes, std::size_t start,
                                        std::uint8_t escape, Level level) {
  // Only the bytes from `start` on produce tokens, so the history needs no room here.
  const auto buffer = RawBuffer(WorstBodySize(bytes.size() - start));
  const std::uint8_t* const end = EncodeBody(bytes, start, escape, level, buffer.get());
  return std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(buffer.get()), end);
}

std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> input,
                                      const EncodeOptions& options) {
  const std::size_t n = input.size();
  // The size must fit the header's 32-bit field, and a block is never smaller than its own header.
  if (n <= kBlockHeaderSize || n > std::numeric_limits<std::uint32_t>::max()) return {};
  ByteCounts counts;
  counts.Add(input);
  if (LooksIncompressible(input, counts, options.level)) return {};
  const std::uint8_t escape = counts.LeastFrequent();

  std::vector<std::uint8_t> block;
  // A segment size of 0 has to be caught here, as EncodeSegments divides by it.
  if (options.segment_size == 0 || options.segment_size >= n) {
    // One segment: encoded straight behind the header, copied once.
    const auto buffer = RawBuffer(kBlockHeaderSize + WorstBodySize(n));
    const std::uint8_t* const end =
        EncodeBody(input, 0, escape, options.level, buffer.get() + kBlockHeaderSize);
    const auto size = static_cast<std::size_t>(end - buffer.get());
    // Past this check the size is below n, so it also fits the header's 32-bit field.
    if (size >= n) return {};
    block.assign(static_cast<const std::uint8_t*>(buffer.get()), end);
  } else {
    const auto bodies =
        EncodeSegments(input, options.segment_size, escape, options.level, options.jobs);
    std::size_t size = kBlockHeaderSize;
    // Summing first means a block that is too large is dropped before anything is joined, and the
    // appends below never reallocate.
    for (const auto& body : bodies) size += body.size();
    if (size >= n) return {};
    block.reserve(size);
    block.resize(kBlockHeaderSize);
    for (const auto& body : bodies) block.insert(block.end(), body.begin(), body.end());
  }
  const ArchiveBlockHeader header{static_cast<std::uint32_t>(n),
                                  static_cast<std::uint32_t>(block.size()), escape};
  header.Serialise(std::span(block).first(ArchiveBlockHeader::kSize));
  return block;
}

}  // namespace archive
