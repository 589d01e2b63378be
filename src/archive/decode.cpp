#include "archive/decode.hpp"

#include <algorithm>
#include <cstring>

#include "archive/decode_cursor.hpp"
#include "archive/format.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <bit>
static_assert(std::endian::native == std::endian::little,
              "the fast loop reads words as little-endian");
#endif

namespace archive {

namespace {

// Copies `length` bytes from `src`, `distance` bytes behind `out`, with `room`
// bytes left in the output (length <= room). The source may overlap the copy.
std::uint8_t* CopyMatch(std::uint8_t* out, const std::uint8_t* src, std::size_t distance,
                        std::size_t length, std::size_t room) {
  if (distance >= 8 && room - length >= 8) {
    // Eight bytes at a time; each word reads only bytes written before it,
    // and the slack behind the copy absorbs the overshoot.
    std::uint8_t* const stop = out + length;
    do {
      std::memcpy(out, src, 8);
      out += 8;
      src += 8;
    } while (out < stop);
    return stop;
  }
  if (distance == 1) {
    std::memset(out, *src, length);
    return out + length;
  }
  // The pattern doubles in length with every pass.
  while (length > 0) {
    const std::size_t chunk = std::min(length, static_cast<std::size_t>(out - src));
    std::memcpy(out, src, chunk);
    out += chunk;
    length -= chunk;
  }
  return out;
}

using detail::Cursor;

#if defined(__SSE2__)
void Copy16(std::uint8_t* to, const std::uint8_t* from) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

// The number of trailing zero bits of a non-zero mask, as a size_t. GCC widens
// the int of __builtin_ctzll with a sign extension, one more cycle on the path
// from a literal run to its token; clang needs no help.
std::size_t TrailingZeros(std::uint64_t mask) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  std::uint64_t count;
  __asm__("rep bsfq %1, %0" : "=r"(count) : "r"(mask) : "cc");  // tzcnt, or bsf before it
  return count;
#else
  return static_cast<std::size_t>(__builtin_ctzll(mask));
#endif
}

// The byte after an escape, decoded once per block into what the fast loop
// needs, which replaces the arithmetic on k.
struct Token {
  std::uint32_t distance_mask;  // 0: not a back-reference
  std::uint8_t length;          // without the extra byte, the minimum added
  std::uint8_t extra;           // 1 when an extra length byte follows
  std::uint8_t size;            // bytes of the whole token
};

// Also, for each k, the bits of the bytes after the token in a mask of the 16
// bytes from the token's fourth byte on (every token has at least three).
void MakeTokenTable(std::uint8_t escape, Token (&tokens)[256], std::uint32_t (&after)[256]) {
  for (unsigned k = 0; k < 256; ++k) {
    const unsigned m = k > escape ? k - 1 : k;
    const unsigned width_code = m & 3;
    const unsigned extra = (m >> 2) & 1;
    tokens[k] = {k == escape || width_code == 3 ? 0u : 0xFFFFFFu >> (8 * (2 - width_code)),
                 static_cast<std::uint8_t>((m >> 3) + kMinMatchLength),
                 static_cast<std::uint8_t>(extra),
                 static_cast<std::uint8_t>(2 + extra + width_code + 1)};
    after[k] = ~0u << (extra + width_code);
  }
}

// The fast loop, while there is room for whole 16-byte loads and stores on
// both sides: literals are scanned and copied 16 at a time and copies may
// write past their end, into bytes that later output overwrites. Every token
// is still checked exactly. Stops near either end, leaving the rest to
// DecodeSteps; false on damage. Kept as one function on purpose: it is the
// decoder's hot loop, and its state should stay in registers from token to token.
bool DecodeFast(Cursor& c) {
  Token tokens[256];
  std::uint32_t after[256];
  MakeTokenTable(c.escape, tokens, after);
  const std::uint8_t escape = c.escape;
  const __m128i escape_vector = _mm_set1_epi8(static_cast<char>(escape));
  const std::uint8_t* in = c.in;
  std::uint8_t* out = c.out;
  std::uint8_t* const out_begin = c.out_begin;
  std::uint8_t* const out_end = c.out_end;
  // Limits as pointers, so that each turn of the loop tests two comparisons.
  // A turn moves both pointers by at most 15 before it reads a token, and
  // then reads up to 22 bytes from the token on and writes up to 80 bytes.
  const std::uint8_t* const in_limit = c.in_end - std::min<std::ptrdiff_t>(c.in_end - in, 48);
  std::uint8_t* const out_limit = out_end - std::min<std::ptrdiff_t>(out_end - out, 96);
  bool ok = true;
  while (in < in_limit && out < out_limit) {
    // Literals that no token before has found the end of: at the start, after
    // an escaped escape byte or a copy not made by the four fixed stores, and
    // in runs too long for the look ahead below.
    if (*in != escape) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chunk);
      const auto hits = static_cast<std::uint64_t>(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, escape_vector))));
      if (hits == 0) {
        in += 16;
        out += 16;
        continue;
      }
      const std::size_t run = TrailingZeros(hits);
      in += run;
      out += run;
    }

    // The escape bytes among the 16 bytes from the token's fourth byte on,
    // looked for while the token is decoded: where the literals after the
    // token end is then known as soon as its size is, with no scan to wait
    // for and no guess whether there are any.
    const auto ahead = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3)), escape_vector))));
    // At least 34 body bytes are left, so reading 16 bytes from the fourth,
    // or a byte or a word beyond a short token, stays inside the block.
    const unsigned k = in[1];
    const Token& t = tokens[k];
    if (t.distance_mask == 0) {
      if (k != escape) {  // distance width code 3
        ok = false;
        break;
      }
      *out++ = escape;
      in += 2;
      continue;
    }
    const std::size_t length =
        t.length + ((static_cast<std::size_t>(in[2]) << 5) & (0 - std::size_t{t.extra}));
    std::uint32_t word;
    std::memcpy(&word, in + 2 + t.extra, 4);
    const std::size_t distance = (word & t.distance_mask) + 1;
    const std::uint8_t* const next = in + t.size;

    if (distance > static_cast<std::size_t>(out - out_begin)) {
      ok = false;
      break;
    }
    const std::uint8_t* src = out - distance;
    if (distance >= 16) {
      // Most copies, as four fixed stores with no loop to mispredict: after
      // any literal run at least 82 bytes of room are left. Each load reads
      // only bytes written before it (by the store just before when the
      // distance is below 64), which is what the overlap means. Longer copies
      // go on from there, so that the test of the length is the only branch
      // that a short copy takes.
      Copy16(out, src);
      Copy16(out + 16, src + 16);
      Copy16(out + 32, src + 32);
      Copy16(out + 48, src + 48);
      if (length <= 64) {
        out += length;
        // The literals after the token, up to the next escape byte (none
        // when it comes right after the token). At least 16 bytes of room
        // are left, and the 16 bytes read are inside the block.
        const std::uint64_t found = ahead & after[k];
        if (found != 0) {
          Copy16(out, next);
          const std::uint8_t* const end = in + 3 + TrailingZeros(found);
          out += end - next;
          in = end;
        } else {
          in = next;  // a run of 13 bytes or more
        }
        continue;
      }
      in = next;
      const auto room = static_cast<std::size_t>(out_end - out);
      if (length > room) {
        ok = false;
        break;
      }
      if (room - length >= 32) {
        std::uint8_t* const stop = out + length;
        out += 64;
        src += 64;
        do {
          Copy16(out, src);
          Copy16(out + 16, src + 16);
          out += 32;
          src += 32;
        } while (out < stop);
        out = stop;
      } else {
        out = CopyMatch(out + 64, src + 64, distance, length - 64, room - 64);
      }
      continue;
    }
    in = next;
    const auto room = static_cast<std::size_t>(out_end - out);
    if (length > room) {
      ok = false;
      break;
    }
    out = CopyMatch(out, src, distance, length, room);
  }
  c.in = in;
  c.out = out;
  return ok;
}
#endif

}  // namespace

namespace detail {

Stop DecodeSteps(Cursor& c, bool exact, bool last) {
  const std::uint8_t escape = c.escape;
  const std::uint8_t* in = c.in;
  std::uint8_t* out = c.out;
  const Stop no_room = exact ? Stop::kDamaged : Stop::kNeedRoom;
  const Stop cut = last ? Stop::kDamaged : Stop::kNeedInput;
  Stop stop = Stop::kNeedInput;
  while (in < c.in_end) {
    // A run of literals ends at the next escape byte.
    const auto* found = static_cast<const std::uint8_t*>(
        std::memchr(in, escape, static_cast<std::size_t>(c.in_end - in)));
    const auto run = static_cast<std::size_t>((found != nullptr ? found : c.in_end) - in);
    const std::size_t fits = std::min(run, static_cast<std::size_t>(c.out_end - out));
    if (fits != 0) std::memcpy(out, in, fits);
    in += fits;
    out += fits;
    if (fits < run) {
      stop = no_room;
      break;
    }
    if (found == nullptr) break;

    const auto available = static_cast<std::size_t>(c.in_end - in);
    if (available < 2) {
      stop = cut;
      break;
    }
    const std::uint8_t k = in[1];
    if (k == escape) {
      if (out == c.out_end) {
        stop = no_room;
        break;
      }
      *out++ = escape;
      in += 2;
      continue;
    }
    const unsigned m = k > escape ? k - 1u : k;
    const unsigned width = (m & 3) + 1;
    if (width == 4) {
      stop = Stop::kDamaged;
      break;
    }
    const unsigned extra = (m >> 2) & 1;
    const std::size_t size = 2 + extra + width;
    if (available < size) {
      stop = cut;
      break;
    }
    std::size_t length = m >> 3;
    if (extra != 0) length |= static_cast<std::size_t>(in[2]) << 5;
    length += kMinMatchLength;
    const std::uint8_t* const d = in + 2 + extra;
    std::size_t distance = d[0];
    if (width > 1) distance |= static_cast<std::size_t>(d[1]) << 8;
    if (width > 2) distance |= static_cast<std::size_t>(d[2]) << 16;
    distance += 1;
    if (distance > static_cast<std::size_t>(out - c.out_begin)) {
      stop = Stop::kDamaged;
      break;
    }
    const auto room = static_cast<std::size_t>(c.out_end - out);
    if (length > room) {
      stop = no_room;
      break;
    }
    out = CopyMatch(out, out - distance, distance, length, room);
    in += size;
  }
  c.in = in;
  c.out = out;
  return stop;
}

bool DecodeBulk(Cursor& c) {
#if defined(__SSE2__)
  return DecodeFast(c);
#else
  (void)c;
  return true;
#endif
}

}  // namespace detail

std::optional<ArchiveBlockHeader> ReadBlockHeader(std::span<const std::uint8_t> block) {
  return ReadBlockHeader(block, block.size());
}

std::optional<ArchiveBlockHeader> ReadBlockHeader(std::span<const std::uint8_t> head,
                                                  std::uint64_t stored_size) {
  const auto header = ArchiveBlockHeader::Parse(head);
  if (!header) return std::nullopt;
  if (header->block_size < kBlockHeaderSize || header->block_size > stored_size) {
    return std::nullopt;
  }
  const std::uint64_t body = header->block_size - kBlockHeaderSize;
  if (header->decoded_size > body * kMaxExpansionPerBodyByte) return std::nullopt;
  return header;
}

DecodeResult DecodeBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> out) {
  const auto header = ReadBlockHeader(block);
  if (!header || header->decoded_size != out.size()) return DecodeResult::kDamaged;
  Cursor c{block.data() + kBlockHeaderSize,
           block.data() + header->block_size,
           out.data(),
           out.data(),
           out.data() + out.size(),
           header->escape};
#if defined(__SSE2__)
  if (!DecodeFast(c)) return DecodeResult::kDamaged;
#endif
  if (detail::DecodeSteps(c, true, true) != detail::Stop::kNeedInput || c.out != c.out_end) {
    return DecodeResult::kDamaged;
  }
  return DecodeResult::kOk;
}

}  // namespace archive
