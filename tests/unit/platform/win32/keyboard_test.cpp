// The key test on Windows: scan codes from the key messages, the main-row
// digits and Esc only, released when the focus goes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ScratchDirectory;

struct Key {
  UINT message;
  WPARAM virtual_key;
  unsigned scan_code;
  bool extended;
};

LPARAM KeyLparam(const Key& k) {
  LPARAM l = 1 | static_cast<LPARAM>(k.scan_code) << 16 | (k.extended ? LPARAM{1} << 24 : 0);
  if (k.message == WM_KEYUP || k.message == WM_SYSKEYUP) l |= LPARAM{3} << 30;
  return l;
}

// The four keys the game tests, as TestKey sees them after `keys` arrived.
std::vector<int> KeysAfter(HWND window, const std::vector<Key>& keys) {
  for (const Key& k : keys) PostMessageW(window, k.message, k.virtual_key, KeyLparam(k));
  std::vector<int> down;
  // A fresh snapshot (at most one a millisecond), each after one pump.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    down = {TestKey(kKeyEscape), TestKey(kKeyDigit1), TestKey(kKeyDigit2), TestKey(kKeyDigit3)};
  }
  return down;
}

TEST(Keyboard, MainRowDigitsAndEscByScanCodeKeypadNever) {
  const Key digit1{WM_KEYDOWN, '1', 2, false}, digit1_up{WM_KEYUP, '1', 2, false};
  const Key digit3{WM_KEYDOWN, '3', 4, false}, esc{WM_KEYDOWN, VK_ESCAPE, 1, false};
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::vector<int> expected;  // Esc, 1, 2, 3
  };
  const Case cases[] = {
      {"digit 1 down", {digit1}, {0, 1, 0, 0}},
      {"digit 1 down and up", {digit1, digit1_up}, {0, 0, 0, 0}},
      {"digit 3 and Esc", {digit3, esc}, {1, 0, 0, 1}},
      {"digit 2 with Alt held", {{WM_SYSKEYDOWN, '2', 3, false}}, {0, 0, 1, 0}},
      {"keypad 1 and 2 (Num Lock on)",
       {{WM_KEYDOWN, VK_NUMPAD1, 0x4F, false}, {WM_KEYDOWN, VK_NUMPAD2, 0x50, false}},
       {0, 0, 0, 0}},
      {"keypad 3 (Num Lock off)", {{WM_KEYDOWN, VK_NEXT, 0x51, false}}, {0, 0, 0, 0}},
      {"an extended key on a digit's scan code", {{WM_KEYDOWN, '2', 3, true}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_EQ(InitPlatform(), 0);
    HWND window = FindWindowW(L"D123987X", nullptr);
    EXPECT_EQ(KeysAfter(window, c.keys), c.expected);
    ShutdownPlatform();
  }
}

TEST(Keyboard, KeysHeldWhenTheFocusGoesAreReleased) {
  ScratchDirectory dir;
  ASSERT_EQ(InitPlatform(), 0);
  HWND window = FindWindowW(L"D123987X", nullptr);
  ASSERT_EQ(KeysAfter(window, {{WM_KEYDOWN, '2', 3, false}}), (std::vector<int>{0, 0, 1, 0}));
  SendMessageW(window, WM_KILLFOCUS, 0, 0);  // its key-up goes to the other window
  EXPECT_EQ(KeysAfter(window, {}), (std::vector<int>{0, 0, 0, 0}));
  ShutdownPlatform();
  ASSERT_EQ(InitPlatform(), 0);
  EXPECT_EQ(TestKey(kKeyDigit2), 0) << "a new start knows no key";
  ShutdownPlatform();
}

// Closing hides the window, and hiding takes the focus and every key with it.
// A throw held at that moment must not resolve: the keys stay as they were
// until the game's next frame call ends it.
TEST(Keyboard, KeysHeldWhenTheWindowClosesStayHeld) {
  ScratchDirectory dir;
  ASSERT_EQ(InitPlatform(), 0);
  HWND window = FindWindowW(L"D123987X", nullptr);
  ASSERT_EQ(KeysAfter(window, {{WM_KEYDOWN, '2', 3, false}}), (std::vector<int>{0, 0, 1, 0}));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(KeysAfter(window, {}), (std::vector<int>{0, 0, 1, 0}));
  EXPECT_EQ(PumpMessages(), -1);
  ShutdownPlatform();
}

}  // namespace
}  // namespace platform
