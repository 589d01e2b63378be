#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>

#include "platform/platform.hpp"

namespace platform {
namespace {

// std::mt19937 shares the recurrence and tempering but seeds differently;
// loaded with the 1998-seeded state through its stream operator it becomes
// an independent oracle for every output.
std::mt19937 OracleSeededWith(std::uint32_t seed) {
  std::stringstream state;
  for (std::uint32_t word : Mt19937::SeededState(seed)) state << word << ' ';
  state << Mt19937::kStateSize;  // libstdc++'s position: the next call regenerates
  std::mt19937 oracle;
  state >> oracle;
  EXPECT_FALSE(state.fail()) << "the engine did not accept the state";
  return oracle;
}

TEST(Mt19937, MatchesTheStandardEngineLoadedWithThe1998SeededState) {
  for (std::uint32_t seed : {0u, 1u, 4357u, 19650218u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    std::mt19937 oracle = OracleSeededWith(seed);
    Mt19937 mt;
    mt.Seed(seed);
    // Three blocks: covers the regeneration at every 624th output.
    for (int i = 0; i < 3 * Mt19937::kStateSize + 5; ++i) ASSERT_EQ(mt.Next(), oracle()) << i;
  }
}

TEST(Mt19937, SeedingUsesTheUpper16BitsOfTwoLinearCongruentialSteps) {
  // Worked by hand: x = 1 -> 69070 -> 69069 * 69070 + 1 = 4770595831 mod 2^32.
  Mt19937::State state = Mt19937::SeededState(1);
  EXPECT_EQ(state[0], (1u & 0xFFFF0000u) | (69070u >> 16));
  std::uint32_t x2 = 69069u * 69070u + 1u;
  std::uint32_t x3 = 69069u * x2 + 1u;
  EXPECT_EQ(state[1], (x2 & 0xFFFF0000u) | (x3 >> 16));
}

TEST(RandomInt, SeededGeneratorDrawsTheOraclesOutputsReduced) {
  SeedRandom(123456789);
  std::mt19937 oracle = OracleSeededWith(123456789);
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t r = oracle();
    ASSERT_EQ(RandomInt(2), static_cast<int>((r * 3) >> 32)) << i;
  }
}

struct Reduction {
  std::uint32_t draw;
  int max;
  int expected;
};

TEST(ReduceDraw, TakesTheHigh32BitsOfTheProduct) {
  // 3r crosses 2^32 between 1431655765 and 1431655766, and 2^33 between
  // 2863311530 and 2863311531.
  const Reduction cases[] = {
      {0u, 2, 0},          {1431655765u, 2, 0},
      {1431655766u, 2, 1}, {2863311530u, 2, 1},
      {2863311531u, 2, 2}, {0xFFFFFFFFu, 2, 2},
      {0xFFFFFFFFu, 0, 0}, {0x80000000u, 1, 1},
      {0x7FFFFFFFu, 1, 0}, {0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const Reduction& c : cases) {
    EXPECT_EQ(reduce_draw(c.draw, c.max), c.expected) << c.draw << " max " << c.max;
  }
}

}  // namespace
}  // namespace platform
