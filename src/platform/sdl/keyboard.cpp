// The keyboard through SDL: scan codes of the classic PC keyboard mapped to
// SDL's, read from SDL's keyboard state.
#include <SDL.h>

#include <array>

#include "platform/backend.hpp"
#include "platform/input.hpp"

namespace platform {
namespace {

// Scan codes 1..11: Esc and the main-row digits 1..9, 0. The keypad digits
// have other scan codes and map to nothing here.
constexpr std::array<SDL_Scancode, kHighestScanCode + 1> kScanCodes = {
    SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_1, SDL_SCANCODE_2,
    SDL_SCANCODE_3,       SDL_SCANCODE_4,      SDL_SCANCODE_5, SDL_SCANCODE_6,
    SDL_SCANCODE_7,       SDL_SCANCODE_8,      SDL_SCANCODE_9, SDL_SCANCODE_0};

}  // namespace

bool system_key_down(int scan_code) {
  if (scan_code < 1 || scan_code > kHighestScanCode) return false;
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  const SDL_Scancode code = kScanCodes[static_cast<std::size_t>(scan_code)];
  return code < count && keys[code] != 0;
}

}  // namespace platform
