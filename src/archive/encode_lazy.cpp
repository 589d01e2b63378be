// The default and best levels: hash chains over a window of recent positions,
// the match that saves the most bytes among a bounded number of candidates,
// and lazy matching (a literal now may open a better match one or two bytes
// later). Beyond the window, one table remembers the last position of every
// 8-byte hash, which finds the long repeats far back (a file seen twice in a
// tar) without walking chains through memory that is out of the cache. Long
// runs in which nothing repeats are searched more sparsely (up to a bound), so
// that data with no repeats costs little more than copying it.
#include <algorithm>
#include <limits>
#include <vector>

#include "archive/encode_body.hpp"

namespace archive::encode_detail {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Back-references beyond kFarDistance are charged kFarPenalty extra bytes:
// their source is likely out of the decoder's cache, so a nearer match of
// nearly the same worth is better.
constexpr std::size_t kFarDistance = std::size_t{1} << 20;
constexpr std::ptrdiff_t kFarPenalty = 1;

// The most positions a long literal run skips between two searches. Bounded,
// so that repeats are still seen where the data changes after a long stretch
// of noise: a skipped position is neither searched nor a candidate later.
constexpr std::size_t kMaxSkip = 64;

constexpr std::size_t kFarMinLength = 8;
// Only every 4th position goes into the far table, which then reaches four
// times as far; a match found late is extended backwards when it is taken.
constexpr std::size_t kFarStepMask = 3;
// A near match this long leaves little for a far one to gain.
constexpr std::size_t kFarUseless = 32;

std::uint32_t Hash4(const std::uint8_t* p, int bits) {
  return (Load32(p) * 2654435761u) >> (32 - bits);
}

std::uint32_t Hash8(const std::uint8_t* p, int bits) {
  return static_cast<std::uint32_t>((Load64(p) * 0xCF1BBCDCB7A56463ULL) >> (64 - bits));
}

struct Found {
  std::size_t length = 0;
  std::size_t distance = 0;
  std::ptrdiff_t savings = 0;  // bytes saved against writing the span as literals
};

class ChainFinder {
 public:
  ChainFinder(std::span<const std::uint8_t> input, const SearchParams& params)
      : data_(input.data()), size_(input.size()), params_(params) {
    std::size_t window = 1;
    while (window < std::min(size_, std::size_t{1} << params.window_log)) window <<= 1;
    mask_ = window - 1;
    // A small input gets a small table: clearing it costs more than the search.
    while (hash_bits_ < params.hash_log && (std::size_t{1} << hash_bits_) < size_) ++hash_bits_;
    head_.assign(std::size_t{1} << hash_bits_, kNone);
    prev_.resize(window);  // every slot is written before it is read
    if (size_ > window && params.far_log > 0) {
      while (far_bits_ < params.far_log &&
             (std::size_t{1} << far_bits_) < size_ / (kFarStepMask + 1)) {
        ++far_bits_;
      }
      far_.assign(std::size_t{1} << far_bits_, 0);
    }
  }

  // Enters the history below `start`: the far table takes all of it, the
  // chains only what their window still reaches.
  void InsertHistory(std::size_t start) {
    const std::size_t near = start > mask_ ? start - mask_ : 0;
    if (!far_.empty()) {
      const std::size_t end = std::min(near, size_ - kFarMinLength + 1);
      // The positions InsertUpTo would have entered: multiples of the step.
      // Slots are asked for a few positions ahead: the table is larger than
      // the cache, and each write would otherwise wait for its line.
      constexpr std::size_t kStep = kFarStepMask + 1;
      constexpr std::size_t kAhead = 16 * kStep;
      for (std::size_t at = 0; at < end; at += kStep) {
        if (at + kAhead < end) __builtin_prefetch(&far_[Hash8(data_ + at + kAhead, far_bits_)], 1);
        far_[Hash8(data_ + at, far_bits_)] = std::uint64_t{Load32(data_ + at)} << 32 | at;
      }
    }
    inserted_ = near;
    InsertUpTo(start);
  }

  // Makes every position below `end` a candidate, in order, once each.
  void InsertUpTo(std::size_t end) {
    end = std::min(end, size_ - kMinMatchLength + 1);
    for (; inserted_ < end; ++inserted_) {
      const std::uint32_t h = Hash4(data_ + inserted_, hash_bits_);
      prev_[inserted_ & mask_] = head_[h];
      head_[h] = static_cast<std::uint32_t>(inserted_);
      if (!far_.empty() && (inserted_ & kFarStepMask) == 0 && inserted_ + kFarMinLength <= size_) {
        far_[Hash8(data_ + inserted_, far_bits_)] =
            std::uint64_t{Load32(data_ + inserted_)} << 32 | inserted_;
      }
    }
  }
  // Leaves the positions below `pos` out of the chains.
  void SkipTo(std::size_t pos) { inserted_ = std::max(inserted_, pos); }

  // The back-reference at `pos` that saves the most bytes (savings 0: none).
  // Every position below `pos`, and none from it on, must be inserted.
  Found FindBest(std::size_t pos) const {
    Found best;
    const std::size_t limit = std::min(kMaxMatchLength, size_ - pos);
    if (limit < kMinMatchLength) return best;
    const std::uint8_t* const here = data_ + pos;
    const std::uint32_t first = Load32(here);
    // The far slot is likely out of the cache: ask for it before the chain walk.
    const std::uint64_t* const far_slot =
        far_.empty() || limit < kFarMinLength ? nullptr : &far_[Hash8(here, far_bits_)];
    if (far_slot != nullptr) __builtin_prefetch(far_slot);
    std::uint32_t candidate = head_[Hash4(here, hash_bits_)];
    for (int chain = params_.max_chain; candidate != kNone && chain > 0; --chain) {
      const std::size_t distance = pos - candidate;
      if (distance > mask_) break;  // out of the window: its slot may be reused
      const std::uint8_t* const there = data_ + candidate;
      // Costs only grow with distance, so a later candidate must be longer.
      if (there[best.length] == here[best.length] && Load32(there) == first) {
        const std::size_t length =
            kMinMatchLength +
            MatchLength(there + kMinMatchLength, here + kMinMatchLength, limit - kMinMatchLength);
        Consider(best, length, distance);
        if (length >= params_.nice_length || length == limit) return best;
      }
      candidate = prev_[candidate & mask_];
    }
    if (far_slot != nullptr && best.length < kFarUseless) {
      // The slot's own copy of the first bytes spares reading far back for
      // a candidate that does not match.
      const std::size_t far = static_cast<std::uint32_t>(*far_slot);
      const std::size_t distance = pos - far;
      if (*far_slot >> 32 == first && far < pos && distance > mask_ &&
          distance <= kMaxMatchDistance && Load64(data_ + far) == Load64(here)) {
        Consider(best,
                 kFarMinLength + MatchLength(data_ + far + kFarMinLength, here + kFarMinLength,
                                             limit - kFarMinLength),
                 distance);
      }
    }
    return best;
  }

 private:
  static void Consider(Found& best, std::size_t length, std::size_t distance) {
    const auto savings = static_cast<std::ptrdiff_t>(length) -
                         static_cast<std::ptrdiff_t>(MatchCost(length, distance)) -
                         (distance > kFarDistance ? kFarPenalty : 0);
    if (savings > best.savings) best = {length, distance, savings};
  }

  const std::uint8_t* data_;
  std::size_t size_;
  SearchParams params_;
  int hash_bits_ = 10;
  std::size_t mask_ = 0;
  std::size_t inserted_ = 0;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> prev_;
  int far_bits_ = 10;
  // Position (low half) and first four bytes (high half); empty when the
  // window covers the input.
  std::vector<std::uint64_t> far_;
};

}  // namespace

void ParseLazy(std::span<const std::uint8_t> input, std::size_t start, const SearchParams& params,
               BodyWriter& writer) {
  const std::uint8_t* const data = input.data();
  const std::size_t n = input.size();
  if (n - start < 2 * kMinMatchLength) {
    writer.Literals(data + start, data + n);
    return;
  }
  ChainFinder finder(input, params);
  finder.InsertHistory(start);
  const std::size_t search_end = n - kMinMatchLength + 1;
  std::size_t anchor = start;  // first byte not yet written
  // Where the positions searched began to thin out: the last one that found
  // any repeat at all, or the anchor.
  std::size_t dense = start;
  std::size_t pos = start;
  while (pos < search_end) {
    Found match = finder.FindBest(pos);
    finder.InsertUpTo(pos + 1);
    if (match.savings < params.min_savings) {
      // Long runs with no repeat: look at fewer positions, the longer the run.
      // A repeat too short to take still shows that the data repeats (random
      // bytes almost never give one), so the search stays dense: skipping,
      // it would miss the positions whose repeats are worth taking, and enter
      // too few for later ones to find (text of digits would be stored).
      if (match.savings > 0) dense = pos;
      pos += 1 + std::min((pos - dense) >> params.skip_shift, kMaxSkip);
      finder.SkipTo(pos);
      continue;
    }
    // Lazy matching: move on while a match one or two bytes later saves more
    // than this one (two bytes later must also pay for the extra literal).
    while (match.length < params.lazy_length && pos + 1 < search_end) {
      const Found next = finder.FindBest(pos + 1);
      finder.InsertUpTo(pos + 2);
      if (next.savings > match.savings) {
        match = next;
        pos += 1;
        continue;
      }
      if (params.lazy_steps < 2 || pos + 2 >= search_end) break;
      const Found after = finder.FindBest(pos + 2);
      finder.InsertUpTo(pos + 3);
      if (after.savings <= match.savings + 1) break;
      match = after;
      pos += 2;
    }
    while (pos > anchor && pos > match.distance &&
           data[pos - 1] == data[pos - 1 - match.distance]) {
      --pos;
      ++match.length;
    }
    // The search stops at the longest token; the repeat may go on. Followed
    // at the same distance (the writer cuts it into tokens), it needs no new
    // search, which could miss it: the positions of a long literal run were
    // searched, and so entered, only sparsely.
    if (match.length >= kMaxMatchLength) {
      const std::size_t end = pos + match.length;
      match.length += MatchLength(data + end - match.distance, data + end, n - end);
    }
    writer.Literals(data + anchor, data + pos);
    writer.Match(match.length, match.distance);
    pos += match.length;
    anchor = pos;
    dense = pos;
    finder.InsertUpTo(pos);
  }
  writer.Literals(data + anchor, data + n);
}

}  // namespace archive::encode_detail
