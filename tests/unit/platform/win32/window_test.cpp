// The Windows window: its class, title, styles and place; how its messages
// reach the pump (close, quit, at most five a call, the hold while inactive);
// and repainting between two presents.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <imm.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ScratchDirectory;

// Every test gets a freshly started platform and its window. A fatal failure in SetUp skips the
// test body, but TearDown still runs, so ShutdownPlatform is called even after a failed start.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitPlatform(), 0);
    window_ = FindWindowW(L"D123987X", nullptr);
    ASSERT_NE(window_, nullptr);
    // Whatever the system queued for a new window is handled first.
    for (int i = 0; i < 20; ++i) PumpMessages();
  }
  void TearDown() override { ShutdownPlatform(); }

  // The colour the window shows at a point of its client area.
  COLORREF Shown(int x, int y) {
    HDC dc = GetDC(window_);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window_, dc);
    return colour;
  }

  // Built before SetUp and destroyed after TearDown, so the directory outlasts the platform that
  // runs in it.
  ScratchDirectory dir_;
  HWND window_ = nullptr;
};

TEST_F(WindowTest, HasTheClassTitleStylesAndCentredClientArea) {
  wchar_t text[64] = L"";
  GetClassNameW(window_, text, 64);
  EXPECT_STREQ(text, L"D123987X");
  GetWindowTextW(window_, text, 64);
  EXPECT_STREQ(text, L"ジャンケン");
  const LONG style = GetWindowLongW(window_, GWL_STYLE);
  // Compared with the whole mask, not with zero: WS_CAPTION is two bits, and a window with only a
  // border would have one of them.
  for (LONG wanted : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_VISIBLE}) {
    EXPECT_EQ(style & wanted, wanted) << std::hex << wanted;
  }
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0)
      << "neither maximise box nor sizing border";
  RECT client{};
  GetClientRect(window_, &client);
  // A client rectangle starts at 0, 0, so right and bottom are its width and height.
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  // On a 1920 by 1080 screen this puts the client area, not the frame, at 640, 300.
  EXPECT_EQ(origin.x, (GetSystemMetrics(SM_CXSCREEN) - 640) / 2);
  EXPECT_EQ(origin.y, (GetSystemMetrics(SM_CYSCREEN) - 480) / 2);
  EXPECT_EQ(ImmGetContext(window_), nullptr) << "no input method for the window";
}

TEST_F(WindowTest, CloseOrQuitFailsThePumpFromThenOnAndHidesTheWindow) {
  const std::function<void(HWND)> ends[] = {
      [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); },
      [](HWND w) { SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); },  // close box, Alt+F4
      [](HWND) { PostQuitMessage(0); },
  };
  for (std::size_t i = 0; i < std::size(ends); ++i) {
    SCOPED_TRACE(i);
    // The first round uses the window from SetUp. Later rounds need a new start, because an ended
    // pump keeps returning -1.
    if (i > 0) {
      ShutdownPlatform();
      ASSERT_EQ(InitPlatform(), 0);
      window_ = FindWindowW(L"D123987X", nullptr);
    }
    EXPECT_EQ(PumpMessages(), 0);
    ends[i](window_);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PresentBackBuffer(), -1);
    // Only the first two ways close the window; PostQuitMessage names no window, so nothing is
    // claimed about hiding there.
    if (i < 2) {
      EXPECT_FALSE(IsWindowVisible(window_)) << "a closed window goes at once";
    }
  }
}

TEST_F(WindowTest, PumpHandlesAtMostFiveMessagesACall) {
  for (int i = 0; i < 12; ++i) PostMessageW(window_, WM_NULL, 0, 0);
  PostMessageW(window_, WM_CLOSE, 0, 0);
  // Counts the failing call too: 5 and 5 messages return 0, the last 3 include the close, so the
  // loop stops at 3. The bound of 4 leaves room for a few messages from the system, and 10 ends
  // the loop if the close never arrives.
  int calls = 1;
  while (PumpMessages() == 0 && calls < 10) ++calls;
  EXPECT_GE(calls, 3) << "13 messages need three calls";
  EXPECT_LE(calls, 4);
}

TEST_F(WindowTest, RepaintShowsTheBackBufferAsItStandsBetweenPresents) {
  platform_test::PngSpec red;
  red.width = 640;
  red.height = 480;
  for (int i = 0; i < 640 * 480; ++i) red.samples.insert(red.samples.end(), {255, 0, 0});
  platform_test::WritePng("red.png", red);
  const int picture = LoadPicture("red.png");
  ASSERT_GT(picture, 0);
  // Puts the still black back buffer on the screen, so that the red seen later can only come from
  // the repaint.
  ASSERT_EQ(PresentBackBuffer(), 0);
  EXPECT_EQ(Shown(320, 240), RGB(0, 0, 0));
  DrawPicture(0, 0, picture, 1);
  EXPECT_EQ(Shown(320, 240), RGB(0, 0, 0)) << "drawing shows nothing before a present";
  InvalidateRect(window_, nullptr, FALSE);  // uncovered, for example
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(Shown(320, 240), RGB(255, 0, 0));
  // The last pixel of the client area, to show that the repaint reaches the far corner.
  EXPECT_EQ(Shown(639, 479), RGB(255, 0, 0));
}

TEST_F(WindowTest, PumpHoldsWhileInactiveOrMinimisedUntilActiveAgainOrClosed) {
  struct Case {
    const char* name;
    std::function<void(HWND)> leave;   // on this thread, before the pump
    std::function<void(HWND)> resume;  // 150 ms later, from another thread
    int result;
  };
  const Case cases[] = {
      {"focus lost, regained",
       [](HWND w) {
         // Activating first makes the next message a real loss of focus, even if the system never
         // activated this window.
         SendMessageW(w, WM_ACTIVATE, WA_ACTIVE, 0);
         SendMessageW(w, WM_ACTIVATE, WA_INACTIVE, 0);
       },
       [](HWND w) { PostMessageW(w, WM_ACTIVATE, WA_ACTIVE, 0); }, 0},
      {"minimised, restored", [](HWND w) { ShowWindow(w, SW_MINIMIZE); },
       [](HWND w) { ShowWindow(w, SW_RESTORE); }, 0},
      {"focus lost, then closed",
       [](HWND w) {
         SendMessageW(w, WM_ACTIVATE, WA_ACTIVE, 0);
         SendMessageW(w, WM_ACTIVATE, WA_INACTIVE, 0);
       },
       [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new start for each case, so that no earlier activation, minimising or close carries over.
    ShutdownPlatform();
    ASSERT_EQ(InitPlatform(), 0);
    window_ = FindWindowW(L"D123987X", nullptr);
    c.leave(window_);
    std::atomic<bool> resumed{false};
    std::thread resumer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      // Set before resuming; the other way round, the pump could return before the flag was set
      // and fail the check below.
      resumed = true;
      c.resume(window_);
    });
    // The messages must be handled on this thread, which owns the window, so the pump runs here
    // and the resuming goes to the other thread.
    EXPECT_EQ(PumpMessages(), c.result);
    EXPECT_TRUE(resumed) << "the pump returned while the window was inactive";
    // Joined only after the pump, since ShowWindow from another thread waits for this one to
    // handle its messages. The checks above are not fatal, so the join is always reached;
    // destroying an unjoined thread would end the program.
    resumer.join();
  }
}

}  // namespace
}  // namespace platform
