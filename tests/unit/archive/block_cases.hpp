// Hand-written compressed blocks that every decoder of the format must agree
// on: valid ones with what they decode to, and damaged ones to refuse.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.hpp"
#include "fixture.hpp"

namespace archive::test {

// Escape byte of the hand-written blocks. m = (len-4)<<3 | ext<<2 | width-1;
// k = m, or m+1 when m >= escape.
inline constexpr std::uint8_t kCaseEscape = 0xF0;

// Puts a header in front of a hand-written body. The block size in it counts the header too, while
// the decoded size and the escape are written as given, so a case can state a size that its body
// does not produce.
inline Bytes Block(std::uint32_t decoded_size, std::uint8_t escape, const Bytes& body) {
  Bytes block(kBlockHeaderSize + body.size());
  std::copy(body.begin(), body.end(), block.begin() + kBlockHeaderSize);
  ArchiveBlockHeader{decoded_size, static_cast<std::uint32_t>(block.size()), escape}.Serialise(
      std::span(block).first(ArchiveBlockHeader::kSize));
  return block;
}

// The body comes without a header. No decoded size is needed, since it is the length of the
// expected text.
struct ValidBlockCase {
  const char* name;
  Bytes body;
  std::string expected;
};

// Built on the first call and then shared. To trace a token: after "ab", the byte 2 << 3 = 16
// gives length 2 + 4 = 6 and one distance byte; that byte is 1 and stands for distance 2, so the
// copy reads its own output and yields "ababab".
inline const std::vector<ValidBlockCase>& ValidBlockCases() {
  static const std::vector<ValidBlockCase> cases = {
      {"literals only", {'a', 'b', 'c'}, "abc"},
      {"escaped escape byte",
       {'a', 0xF0, 0xF0, 'b'},
       "a\xF0"
       "b"},
      {"distance 2 shorter than length 6", {'a', 'b', 0xF0, (2 << 3) | 0, 1}, "abababab"},
      {"distance 1 repeats one byte", {'z', 0xF0, (1 << 3), 0}, "zzzzzz"},
      {"k above the escape stands for k - 1", {'q', 0xF0, 0xF8 + 1, 0}, std::string(1 + 35, 'q')},
      {"length with the extra byte: ((31 | 1 << 5) + 4) = 67",
       {'x', 0xF0, 253 /* m = 252: 31 << 3, extra byte */, 1, 0},
       std::string(68, 'x')},
      {"two distance bytes", {'a', 'b', 'c', 'd', 0xF0, 1, 3, 0}, "abcdabcd"},
      {"three distance bytes", {'a', 'b', 'c', 'd', 0xF0, 2, 3, 0, 0}, "abcdabcd"},
  };
  return cases;
}

struct DamagedBlockCase {
  const char* name;
  // Stated by hand, because the damage often lies in this size not matching the body.
  std::uint32_t decoded_size;
  Bytes body;
};

// Two rows traced: token 0 after "ab" with distance byte 5 asks for distance 6 when only two bytes
// exist; token 0 after "a" copies 4 bytes, which makes 5 where the size allows 4.
inline const std::vector<DamagedBlockCase>& DamagedBlockCases() {
  static const std::vector<DamagedBlockCase> cases = {
      {"distance width code 3", 8, {'a', 'b', 'c', 'd', 0xF0, 3, 0, 0, 0, 0}},
      {"back-reference before the start", 8, {'a', 'b', 0xF0, 0, 5}},
      {"back-reference from an empty output", 4, {0xF0, 0, 0}},
      {"output beyond the decoded size (literals)", 2, {'a', 'b', 'c'}},
      {"output beyond the decoded size (copy)", 4, {'a', 0xF0, 0, 0}},
      {"output beyond the decoded size (escaped escape)", 1, {'a', 0xF0, 0xF0}},
      {"body ends after the escape byte", 2, {'a', 0xF0}},
      {"body ends before the extra length byte", 40, {'a', 0xF0, 4}},
      {"body ends inside the distance", 10, {'a', 'b', 0xF0, 1, 0}},
      {"body ends before the decoded size is reached", 10, {'a', 'b', 'c'}},
  };
  return cases;
}

}  // namespace archive::test
