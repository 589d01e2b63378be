// The decoder's token loop as the streaming decoder shares it: where decoding
// stands, and the fast loop run over part of a block.
#pragma once

#include <cstdint>

namespace archive::detail {

// Where decoding stands: the unread body and the output so far. A
// back-reference may reach back to out_begin.
struct Cursor {
  const std::uint8_t* in;
  const std::uint8_t* in_end;
  std::uint8_t* out;
  std::uint8_t* out_begin;
  std::uint8_t* out_end;
  std::uint8_t escape;
};

// Decodes whole tokens while they lie well inside both ends, and stops at a
// token boundary once it comes within 48 body bytes of in_end or 96 output
// bytes of out_end (at once when it starts there; without SSE2 it decodes
// nothing). It never reads at in_end or beyond, and checks every token it
// decodes exactly against out_begin and out_end; false on damage. It may
// write scratch bytes beyond `out` (never at out_end or beyond), which later
// output overwrites.
bool DecodeBulk(Cursor& c);

}  // namespace archive::detail
