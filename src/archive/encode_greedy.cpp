// The fast level: one hash table slot per hash value, the first match found
// is taken, and positions are skipped ever faster while nothing matches, so
// that data with no repeats costs little more than copying it.
#include <algorithm>
#include <vector>

#include "archive/encode_body.hpp"

namespace archive::encode_detail {
namespace {

constexpr int kMaxTableBits = 14;
// After 1 << kSkipStrength positions without a match the step grows by one.
constexpr unsigned kSkipStrength = 6;
constexpr std::size_t kMaxDistance = std::size_t{1} << 20;
// History positions entered before the first search: four per table slot.
constexpr std::size_t kHistoryReach = std::size_t{4} << kMaxTableBits;

// The hash of 5 bytes: one more than the shortest match, which finds longer
// matches first and keeps the table from filling with 4-byte coincidences.
std::uint32_t Hash5(const std::uint8_t* p, int bits) {
  return static_cast<std::uint32_t>(((Load64(p) << 24) * 889523592379ULL) >> (64 - bits));
}

}  // namespace

// One function on purpose: the fast level's whole cost is this loop, and its
// positions and hash table stay in registers from one step to the next.
void ParseGreedy(std::span<const std::uint8_t> input, std::size_t start, BodyWriter& writer) {
  const std::uint8_t* const data = input.data();
  const std::size_t n = input.size();
  if (n - start < 16) {
    writer.Literals(data + start, data + n);
    return;
  }
  int bits = 8;
  while (bits < kMaxTableBits && (std::size_t{1} << bits) < n) ++bits;
  // Each slot holds a position and its first four bytes, which rejects most
  // candidates without touching the data far back.
  std::vector<std::uint64_t> table(std::size_t{1} << bits, 0);
  auto slot = [&](std::size_t at) { return std::uint64_t{Load32(data + at)} << 32 | at; };

  const std::size_t search_end = n - 8;  // the hash reads 8 bytes
  // The table is small: only the last of the history can still be in it.
  for (std::size_t p = std::max<std::size_t>(start, kHistoryReach) - kHistoryReach + 1; p < start;
       ++p) {
    table[Hash5(data + p, bits)] = slot(p);
  }
  std::size_t anchor = start;  // first byte not yet written
  std::size_t pos = start == 0 ? 1 : start;
  unsigned misses = 0;
  struct Found {
    std::size_t start = 0, length = 0, distance = 0;
  };
  // The match at `at` with the candidate the table holds, or length 0; `at`
  // then becomes the table's candidate.
  auto find = [&](std::size_t at) __attribute__((always_inline)) {
    Found f;
    const std::uint32_t h = Hash5(data + at, bits);
    const std::uint64_t old = table[h];
    const std::uint64_t now = slot(at);
    table[h] = now;
    std::size_t candidate = static_cast<std::uint32_t>(old);
    f.distance = at - candidate;
    // Position 0 is never entered, so a slot naming it is empty: its zero key
    // would otherwise pass for four zero bytes at the start of the input.
    if (candidate == 0 || (old ^ now) >> 32 != 0 || f.distance > kMaxDistance) return f;
    f.start = at;
    f.length = kMinMatchLength + MatchLength(data + candidate + kMinMatchLength,
                                             data + at + kMinMatchLength, n - at - kMinMatchLength);
    // The bytes before may match too: they would otherwise be literals.
    while (f.start > anchor && candidate > 0 && data[f.start - 1] == data[candidate - 1]) {
      --f.start;
      --candidate;
      ++f.length;
    }
    if (f.length <= MatchCost(std::min(f.length, kMaxMatchLength), f.distance)) f.length = 0;
    return f;
  };
  while (pos < search_end) {
    Found match = find(pos);
    if (match.length == 0) {
      pos += 1 + (misses++ >> kSkipStrength);
      continue;
    }
    // One step of lazy matching, when the next position finds more.
    if (pos + 1 < search_end && match.length < 12) {
      const Found next = find(pos + 1);
      if (next.length > match.length + 1) match = next;
    }
    writer.Literals(data + anchor, data + match.start);
    writer.Match(match.length, match.distance);
    pos = match.start + match.length;
    anchor = pos;
    misses = 0;
    // Two positions inside the match keep the table fresh.
    for (std::size_t p : {match.start + 1, pos - 2}) {
      if (p >= search_end) continue;
      table[Hash5(data + p, bits)] = slot(p);
    }
  }
  writer.Literals(data + anchor, data + n);
}

}  // namespace archive::encode_detail
