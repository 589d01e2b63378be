// Inside the encoder: writing the tokens of a compressed block's body, and the
// parsers of each level that decide which tokens to write. Not for use outside
// the encode*.cpp files.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "archive/format.hpp"
#include "archive/levels.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace archive::encode_detail {

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::size_t DistanceWidth(std::size_t distance) {
  const std::size_t d = distance - 1;
  return d < 0x100 ? 1 : d < 0x10000 ? 2 : 3;
}

// Bytes one back-reference of at most kMaxMatchLength takes in the body.
inline std::size_t MatchCost(std::size_t length, std::size_t distance) {
  return 2 + (length - kMinMatchLength > 31 ? 1 : 0) + DistanceWidth(distance);
}

// Equal bytes at `a` and `b`, at most `limit`. Both may be read up to `limit`.
inline std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    const std::uint64_t x = Load64(a + n) ^ Load64(b + n);
    if (x != 0) return n + static_cast<std::size_t>(std::countr_zero(x) / 8);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Writes tokens to a buffer that the caller sized for the worst case: two
// bytes per literal (every one an escape byte) plus kBodySlack.
class BodyWriter {
 public:
  static constexpr std::size_t kBodySlack = 64;

  BodyWriter(std::uint8_t* out, std::uint8_t escape) : out_(out), escape_(escape) {}

  std::uint8_t* position() const { return out_; }

  void Literals(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    const __m128i escape_vector = _mm_set1_epi8(static_cast<char>(escape_));
    while (end - p >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_), chunk);
      const auto hits =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, escape_vector)));
      if (hits == 0) {
        p += 16;
        out_ += 16;
        continue;
      }
      const auto run = static_cast<std::size_t>(std::countr_zero(hits));
      out_ += run;
      p += run + 1;
      *out_++ = escape_;
      *out_++ = escape_;
    }
#endif
    for (; p < end; ++p) {
      *out_++ = *p;
      if (*p == escape_) *out_++ = escape_;
    }
  }

  // Any length from kMinMatchLength up; a longer one becomes several tokens.
  void Match(std::size_t length, std::size_t distance) {
    while (length > kMaxMatchLength) {
      // Leave a remainder that is still a whole back-reference.
      const std::size_t take =
          length - kMaxMatchLength < kMinMatchLength ? length - kMinMatchLength : kMaxMatchLength;
      Token(take, distance);
      length -= take;
    }
    Token(length, distance);
  }

 private:
  void Token(std::size_t length, std::size_t distance) {
    const std::size_t l = length - kMinMatchLength;
    const std::size_t d = distance - 1;
    const unsigned width_code = static_cast<unsigned>(DistanceWidth(distance) - 1);
    const unsigned m = static_cast<unsigned>((l & 31) << 3) | (l > 31 ? 4u : 0u) | width_code;
    // k skips the escape value itself, which would mean a literal escape.
    const unsigned k = m >= escape_ ? m + 1 : m;
    out_[0] = escape_;
    out_[1] = static_cast<std::uint8_t>(k);
    out_ += 2;
    if (l > 31) *out_++ = static_cast<std::uint8_t>(l >> 5);
    // Little-endian, as wide as the distance needs; the word store may write
    // past the token into the slack, which the next token overwrites.
    const auto word = static_cast<std::uint32_t>(d);
    std::memcpy(out_, &word, 4);
    out_ += width_code + 1;
  }

  std::uint8_t* out_;
  std::uint8_t escape_;
};

// Each parser writes the tokens of input[start..] through `writer`. The bytes
// before `start` are history: already written by someone else, they are only
// searched for back-references, and nothing before input's start is referred
// to. Work memory is allocated inside and freed on return; it stays below 4
// bytes per input byte plus 4 MiB.
void ParseGreedy(std::span<const std::uint8_t> input, std::size_t start, BodyWriter& writer);
void ParseLazy(std::span<const std::uint8_t> input, std::size_t start, const SearchParams& params,
               BodyWriter& writer);

}  // namespace archive::encode_detail
