// MT19937 with the seeding procedure of the 1998 reference implementation
// (two 69069 linear-congruential steps per state word, taking their upper 16
// bits), which differs from std::mt19937's seeding. The outputs themselves use
// the standard matrix and tempering, so a std::mt19937 given the same state
// produces the same sequence.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

class Mt19937 {
 public:
  static constexpr int kStateSize = 624;
  using State = std::array<std::uint32_t, kStateSize>;

  // 4357 is the 1998 implementation's default seed.
  Mt19937() { Seed(4357); }

  // The state words the 1998 seeding makes from `seed`, before any output.
  static State SeededState(std::uint32_t seed);

  // Seeds and, as the reference does, generates the first block of outputs.
  void Seed(std::uint32_t seed);

  std::uint32_t Next();

 private:
  void Twist();

  State state_{};
  int index_ = kStateSize;
};

// Maps a 32-bit draw onto 0..max by the high 32 bits of r * (max + 1), so
// every value is equally likely up to the rounding of that product.
int reduce_draw(std::uint32_t r, int max);

}  // namespace platform
