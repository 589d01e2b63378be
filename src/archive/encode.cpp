#include "archive/encode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "archive/format.hpp"

namespace archive {
namespace {

constexpr int kMaxHashBits = 17;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint32_t Hash4(const std::uint8_t* p, int bits) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - bits);
}

std::size_t DistanceWidth(std::size_t distance) {
  const std::size_t d = distance - 1;
  return d < 0x100 ? 1 : d < 0x10000 ? 2 : 3;
}

// Bytes a back-reference takes in the body.
std::size_t MatchCost(std::size_t length, std::size_t distance) {
  return 2 + (length - kMinMatchLength > 31 ? 1 : 0) + DistanceWidth(distance);
}

struct Match {
  std::size_t length = 0;
  std::size_t distance = 0;
  std::ptrdiff_t savings = 0;  // bytes saved against storing the span as literals
};

class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> input, const EncodeOptions& options)
      : data_(input.data()), size_(input.size()), options_(options) {
    max_distance_ = std::min(options.max_distance, kMaxMatchDistance);
    std::size_t window = 1;
    while (window < std::min(size_, max_distance_)) window <<= 1;
    mask_ = window - 1;
    // A small input gets a small table: clearing it costs more than the search.
    while (hash_bits_ < kMaxHashBits && (std::size_t{1} << hash_bits_) < size_) ++hash_bits_;
    head_.assign(std::size_t{1} << hash_bits_, kNone);
    prev_.assign(window, kNone);
  }

  // Makes `pos` a candidate for later positions. Positions are inserted in order.
  void Insert(std::size_t pos) {
    if (pos + kMinMatchLength > size_) return;
    const std::uint32_t h = Hash4(data_ + pos, hash_bits_);
    prev_[pos & mask_] = head_[h];
    head_[h] = static_cast<std::uint32_t>(pos);
  }

  // The back-reference at `pos` that saves the most bytes (savings <= 0: none).
  Match FindBest(std::size_t pos) const {
    Match best;
    const std::size_t limit = std::min(kMaxMatchLength, size_ - pos);
    if (limit < kMinMatchLength) return best;
    const std::uint8_t* const here = data_ + pos;
    std::uint32_t candidate = head_[Hash4(here, hash_bits_)];
    for (int chain = options_.max_chain; candidate != kNone && chain > 0; --chain) {
      const std::size_t distance = pos - candidate;
      if (distance > max_distance_) break;
      const std::uint8_t* const there = data_ + candidate;
      // Costs only grow with distance, so a later candidate must be longer.
      if (best.length < limit && there[best.length] == here[best.length]) {
        const std::size_t length = MatchLength(there, here, limit);
        if (length >= kMinMatchLength) {
          const auto savings = static_cast<std::ptrdiff_t>(length) -
                               static_cast<std::ptrdiff_t>(MatchCost(length, distance)) -
                               (distance > options_.far_distance ? options_.far_penalty : 0);
          if (savings > best.savings) {
            // A good match in hand: look at fewer candidates for a better one.
            if (best.length < options_.good_length && length >= options_.good_length) chain /= 4;
            best = {length, distance, savings};
          }
          if (length >= options_.nice_length || length == limit) break;
        }
      }
      candidate = prev_[candidate & mask_];
    }
    return best;
  }

 private:
  static std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  EncodeOptions options_;
  std::size_t max_distance_ = kMaxMatchDistance;
  int hash_bits_ = 10;
  std::size_t mask_ = 0;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> prev_;
};

class BodyWriter {
 public:
  BodyWriter(std::vector<std::uint8_t>& out, std::uint8_t escape) : out_(out), escape_(escape) {}

  void Literal(std::uint8_t byte) {
    out_.push_back(byte);
    if (byte == escape_) out_.push_back(escape_);
  }

  void BackReference(std::size_t length, std::size_t distance) {
    const std::size_t l = length - kMinMatchLength;
    const std::size_t d = distance - 1;
    const unsigned width_code = static_cast<unsigned>(DistanceWidth(distance) - 1);
    const unsigned m = static_cast<unsigned>((l & 31) << 3) | (l > 31 ? 4u : 0u) | width_code;
    // k skips the escape value itself, which would mean a literal escape.
    const unsigned k = m >= escape_ ? m + 1 : m;
    out_.push_back(escape_);
    out_.push_back(static_cast<std::uint8_t>(k));
    if (l > 31) out_.push_back(static_cast<std::uint8_t>(l >> 5));
    for (unsigned i = 0; i <= width_code; ++i)
      out_.push_back(static_cast<std::uint8_t>(d >> (8 * i)));
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint8_t escape_;
};

std::uint8_t LeastFrequentByte(std::span<const std::uint8_t> input) {
  std::array<std::size_t, 256> counts{};
  for (std::uint8_t b : input) ++counts[b];
  return static_cast<std::uint8_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
}

}  // namespace

std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> input,
                                      const EncodeOptions& options) {
  const std::size_t n = input.size();
  if (n <= kBlockHeaderSize || n > std::numeric_limits<std::uint32_t>::max()) return {};

  const std::uint8_t escape = LeastFrequentByte(input);
  std::vector<std::uint8_t> block(kBlockHeaderSize);
  block.reserve(n);
  BodyWriter writer(block, escape);
  MatchFinder finder(input, options);
  // Give up as soon as the block cannot end up smaller than the input.
  const std::size_t give_up_at = n;

  std::size_t pos = 0;
  std::size_t inserted = 0;  // every position below this is in the finder
  auto insert_upto = [&](std::size_t end) {
    for (; inserted < end; ++inserted) finder.Insert(inserted);
  };

  while (pos < n) {
    if (block.size() >= give_up_at) return {};
    Match match = finder.FindBest(pos);
    insert_upto(pos + 1);
    if (match.savings < options.min_savings) {
      writer.Literal(input[pos++]);
      continue;
    }
    // One step of lazy matching: a literal now may open a better match.
    while (match.length < options.lazy_length && pos + 1 < n) {
      const Match next = finder.FindBest(pos + 1);
      if (next.savings <= match.savings) break;
      writer.Literal(input[pos++]);
      insert_upto(pos + 1);
      match = next;
    }
    writer.BackReference(match.length, match.distance);
    pos += match.length;
    insert_upto(pos);
  }
  if (block.size() >= give_up_at) return {};

  StoreU32(block.data(), static_cast<std::uint32_t>(n));
  StoreU32(block.data() + 4, static_cast<std::uint32_t>(block.size()));
  block[8] = escape;
  return block;
}

}  // namespace archive
