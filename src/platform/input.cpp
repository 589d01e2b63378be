// The keyboard: scan codes of the classic PC keyboard mapped to SDL's, read
// from a snapshot that is refreshed at most once per millisecond.
#include "platform/input.hpp"

#include <SDL.h>

#include <array>
#include <cstdint>

#include "platform/clock.hpp"

namespace platform {
namespace {

// Scan codes 1..11: Esc and the main-row digits 1..9, 0. The keypad digits
// have other scan codes and map to nothing here.
constexpr std::array<SDL_Scancode, 12> kScanCodes = {
    SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_1, SDL_SCANCODE_2,
    SDL_SCANCODE_3,       SDL_SCANCODE_4,      SDL_SCANCODE_5, SDL_SCANCODE_6,
    SDL_SCANCODE_7,       SDL_SCANCODE_8,      SDL_SCANCODE_9, SDL_SCANCODE_0};

struct Snapshot {
  std::int64_t taken_ms = -1;
  std::array<bool, kScanCodes.size()> down{};
};

Snapshot& snapshot() {
  static Snapshot s;
  return s;
}

}  // namespace

bool keys_stale() { return monotonic_ms() != snapshot().taken_ms; }

void refresh_keys() {
  Snapshot& s = snapshot();
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  for (std::size_t i = 0; i < kScanCodes.size(); ++i) {
    SDL_Scancode code = kScanCodes[i];
    s.down[i] = code != SDL_SCANCODE_UNKNOWN && code < count && keys[code] != 0;
  }
  s.taken_ms = monotonic_ms();
}

int key_down(int scan_code) {
  const Snapshot& s = snapshot();
  if (scan_code < 0 || static_cast<std::size_t>(scan_code) >= s.down.size()) return 0;
  return s.down[static_cast<std::size_t>(scan_code)] ? 1 : 0;
}

void input_reset() { snapshot() = Snapshot{}; }

}  // namespace platform
