/*
 * Draws random integers from one shared generator. Seeding fills the state and twists it at once;
 * Next tempers one word per call and twists again when the block runs out.
 */
#include "platform/random.hpp"

#include "platform/platform.hpp"

namespace platform {
namespace {

constexpr int kShift = 397;
constexpr std::uint32_t kMatrixA = 0x9908B0DFu;
constexpr std::uint32_t kUpperMask = 0x80000000u;
constexpr std::uint32_t kLowerMask = 0x7FFFFFFFu;

Mt19937& generator() {
  static Mt19937 mt;
  return mt;
}

}  // namespace

Mt19937::State Mt19937::SeededState(std::uint32_t seed) {
  State state{};
  std::uint32_t x = seed;
  for (auto& word : state) {
    // Seed 1 gives a high half of 0; the next x is 69070 (0x10DCE), whose upper bits make the word
    // 0x00000001.
    word = x & 0xFFFF0000u;
    x = 69069u * x + 1u;
    word |= (x & 0xFFFF0000u) >> 16;
    x = 69069u * x + 1u;
  }
  return state;
}

void Mt19937::Seed(std::uint32_t seed) {
  state_ = SeededState(seed);
  Twist();
}

void Mt19937::Twist() {
  for (int i = 0; i < kStateSize; ++i) {
    std::uint32_t y = (state_[i] & kUpperMask) | (state_[(i + 1) % kStateSize] & kLowerMask);
    // Works in place: from i = 227 on, the index wraps to words this pass has already renewed, so
    // the order matters.
    state_[i] = state_[(i + kShift) % kStateSize] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
  }
  index_ = 0;
}

std::uint32_t Mt19937::Next() {
  if (index_ >= kStateSize) Twist();
  std::uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

int reduce_draw(std::uint32_t r, int max) {
  if (max <= 0) return 0;
  std::uint64_t range = static_cast<std::uint64_t>(max) + 1;
  return static_cast<int>((static_cast<std::uint64_t>(r) * range) >> 32);
}

int SeedRandom(int seed) {
  generator().Seed(static_cast<std::uint32_t>(seed));
  return 0;
}

// A draw is used up even when max is 0 or less.
int RandomInt(int max) { return reduce_draw(generator().Next(), max); }

}  // namespace platform
