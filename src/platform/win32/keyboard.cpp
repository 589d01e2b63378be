// The keyboard by scan code: the scan code and the extended-key flag of every
// key message (bits 16-23 and 24 of lParam), kept for the codes TestKey knows.
// The keypad digits send other scan codes (0x47-0x52), and an extended key
// sharing a code with one of ours is another key, so neither ever matches.
#include "platform/win32/keyboard.hpp"

#include <array>

#include "platform/backend.hpp"
#include "platform/input.hpp"

namespace platform {
namespace {

std::array<bool, kHighestScanCode + 1>& keys() {
  static std::array<bool, kHighestScanCode + 1> down{};
  return down;
}

}  // namespace

namespace win32 {

void keyboard_message(UINT message, LPARAM lparam) {
  const unsigned scan_code = (static_cast<unsigned>(lparam) >> 16) & 0xFF;
  const bool extended = (lparam & (LPARAM{1} << 24)) != 0;
  if (extended || scan_code == 0 || scan_code > static_cast<unsigned>(kHighestScanCode)) return;
  keys()[scan_code] = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
}

void keyboard_release_all() { keys().fill(false); }

}  // namespace win32

bool system_key_down(int scan_code) {
  if (scan_code < 1 || scan_code > kHighestScanCode) return false;
  return keys()[static_cast<std::size_t>(scan_code)];
}

}  // namespace platform
