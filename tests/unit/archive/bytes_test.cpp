// The shared byte helpers at the edges where hand-written copies go wrong:
// bytes with the high bit set (an int promotion that sign-extends), sums that
// wrap, and the letters next to a-z.
#include "archive/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace archive {
namespace {

TEST(Bytes, ReadsAndWritesInBothByteOrdersWithTheHighBitSet) {
  // Most of the bytes have the high bit set, so a helper that widens through a signed type would
  // fill the upper part of its result with ones.
  const std::array<std::uint8_t, 8> b = {0xFF, 0x80, 0x01, 0xFE, 0x7F, 0x00, 0x90, 0xC3};
  EXPECT_EQ(ReadLe16(b.data()), 0x80FFu);
  EXPECT_EQ(ReadLe32(b.data()), 0xFE0180FFu);
  EXPECT_EQ(ReadLe64(b.data()), 0xC390007FFE0180FFull);
  EXPECT_EQ(ReadBe16(b.data()), 0xFF80u);
  EXPECT_EQ(ReadBe32(b.data()), 0xFF8001FEu);
  // This overload takes the whole array and an offset. From offset 4 the bytes 7F 00 90 C3 read as
  // C390007F or 7F0090C3.
  EXPECT_EQ(ReadLe32(b, 4), 0xC390007Fu);
  EXPECT_EQ(ReadBe32(b, 4), 0x7F0090C3u);

  std::array<std::uint8_t, 8> out{};
  WriteLe64(out.data(), 0xC390007FFE0180FFull);
  EXPECT_EQ(out, b);
  // These two writes cover bytes 0 to 5. Byte 6 must keep the 0x90 left by the 64-bit write above.
  WriteLe32(out.data(), 0x80000001u);
  WriteLe16(out.data() + 4, 0x8001u);
  EXPECT_EQ(ReadLe32(out.data()), 0x80000001u);
  EXPECT_EQ(ReadLe16(out.data() + 4), 0x8001u);
  EXPECT_EQ(out[6], 0x90) << "a write reached past its value";
}

TEST(Bytes, CheckedArithmeticAndRangesSayWhenTheyWouldWrap) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Range {
    std::uint64_t offset, size, limit;
    bool fits;
  };
  // Adding first and comparing afterwards would accept {1, kMax, kMax}, because the sum wraps to
  // 0. An empty range exactly at the limit fits, but one past it does not.
  for (const Range& r :
       {Range{0, 0, 0, true}, Range{10, 0, 10, true}, Range{4, 6, 10, true}, Range{4, 7, 10, false},
        Range{11, 0, 10, false}, Range{1, kMax, kMax, false}, Range{kMax, 1, kMax, false},
        Range{kMax, 0, kMax, true}}) {
    EXPECT_EQ(FitsWithin(r.offset, r.size, r.limit), r.fits)
        << r.offset << " + " << r.size << " <= " << r.limit;
  }

  std::uint32_t u = 0;
  EXPECT_TRUE(CheckedAdd(0xFFFFFFFEu, 1u, u));
  EXPECT_EQ(u, 0xFFFFFFFFu);
  EXPECT_FALSE(CheckedAdd(0xFFFFFFFFu, 1u, u));
  // 0x10000 * 0xFFFF is 0xFFFF0000 and fits; one more 0x10000 makes 2^32, which would wrap to 0.
  EXPECT_TRUE(CheckedMul(0x10000u, 0xFFFFu, u));
  EXPECT_FALSE(CheckedMul(0x10000u, 0x10000u, u));
  std::int64_t s = 0;
  EXPECT_FALSE(CheckedAdd(std::numeric_limits<std::int64_t>::max(), std::int64_t{1}, s));
  EXPECT_FALSE(CheckedAdd(std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, s));
  EXPECT_TRUE(CheckedAdd(std::int64_t{-5}, std::int64_t{3}, s));
  EXPECT_EQ(s, -2);
}

TEST(Bytes, UpperCasingTouchesOnlyAsciiLowerCaseLetters) {
  // The counter is an int because a std::uint8_t would never reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<std::uint8_t>(c);
    const std::uint8_t expected = c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : byte;
    EXPECT_EQ(UpperAscii(byte), expected) << c;
    // char may be signed, so the result is cast back before it is compared.
    EXPECT_EQ(static_cast<std::uint8_t>(UpperAscii(static_cast<char>(byte))), expected) << c;
  }
}

}  // namespace
}  // namespace archive
