// The decoder's token loops as the streaming decoder shares them: where
// decoding stands, the fast loop run over part of a block, and the careful
// loop that can stop between tokens.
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

// Why DecodeSteps stopped.
enum class Stop {
  kNeedInput,  // the input is used up, but for the start of a token it cuts
  kNeedRoom,   // the next bytes do not fit before out_end
  kDamaged,
};

// Decodes one literal run or token at a time, with byte-exact reads and
// writes, for the ends of a block (or all of it without SSE2). `exact`:
// out_end is where the decoded size ends, so output beyond it is damage;
// otherwise it is only the end of a buffer, and what does not fit waits for
// room. `last`: in_end is the end of the body, so a token it cuts is damage;
// otherwise the token waits for more input. With both set, kNeedInput means
// the body was decoded to its end.
Stop DecodeSteps(Cursor& c, bool exact, bool last);

}  // namespace archive::detail
