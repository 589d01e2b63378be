// The life cycle on every system: the single-instance rule, the window's
// state as the backend reports it, the present's pace, the back buffer,
// clearing, colours, the key test's bounds and the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/window.hpp"
#include "running_copy.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ScratchDirectory;

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Lifecycle, SecondCopyFailsToStartAndItsFirstPresentFails) {
  ScratchDirectory dir;
  // A marker text: if the failed start below emptied or added to the log, the comparison at the
  // end of the block would show it.
  platform_test::WriteFile("Log.txt", "the running copy's log");
  {
    // Lives only to the end of this block; its destruction is what lets the next InitPlatform
    // succeed.
    platform_test::RunningCopy running_copy;
    ASSERT_TRUE(running_copy.held());
    ChangeWindowMode(1);
    // Capturing has to begin before the start, because the refusal is written to stderr during
    // that call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitPlatform(), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(said), 1u) << said;
    EXPECT_NE(said.find("a copy is already running"), std::string::npos) << said;
    EXPECT_EQ(PresentBackBuffer(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(ShutdownPlatform(), 0);  // safe after a failed start
    // The second copy leaves the running copy's log alone.
    EXPECT_EQ(platform_test::ReadFile("Log.txt"), "the running copy's log");
  }
  // Once the first copy is gone, a copy starts, with a fresh log.
  ASSERT_EQ(InitPlatform(), 0);
  EXPECT_EQ(PresentBackBuffer(), 0);
  EXPECT_EQ(InitPlatform(), -1) << "one platform per process";
  EXPECT_EQ(ShutdownPlatform(), 0);
  EXPECT_EQ(ShutdownPlatform(), 0);
  EXPECT_EQ(PresentBackBuffer(), -1) << "not running after shutdown";
  // The marker written at the top holds no CRLF, so finding one shows that the later start wrote
  // lines of its own.
  EXPECT_NE(platform_test::ReadFile("Log.txt").find("\r\n"), std::string::npos);
}

// What a backend reports, and whether the pump then holds the game.
TEST(WindowStatus, FocusOnceHadAndMinimisingMakeItInactiveAndACloseIsFinal) {
  enum Report { kGained, kLost, kMinimised, kRestored, kClose };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    bool inactive;
    bool closed;
  };
  const Case cases[] = {
      {"nothing yet", {}, false, false},
      {"focus lost, never had", {kLost}, false, false},
      {"focus gained, lost", {kGained, kLost}, true, false},
      {"focus gained, lost, regained", {kGained, kLost, kGained}, false, false},
      {"minimised", {kMinimised}, true, false},
      {"minimised while focused", {kGained, kMinimised}, true, false},
      {"minimised, restored", {kMinimised, kRestored}, false, false},
      {"restored without focus it had", {kGained, kLost, kMinimised, kRestored}, true, false},
      {"closed", {kClose}, false, true},
      {"closed, then focus and restore", {kClose, kGained, kMinimised, kRestored}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowStatus status;
    for (Report r : c.reports) {
      switch (r) {
        case kGained:
          status.SetFocus(true);
          break;
        case kLost:
          status.SetFocus(false);
          break;
        case kMinimised:
          status.SetMinimised(true);
          break;
        case kRestored:
          status.SetMinimised(false);
          break;
        case kClose:
          status.Close();
          break;
      }
    }
    EXPECT_EQ(status.inactive(), c.inactive);
    EXPECT_EQ(status.closed(), c.closed);
  }
}

// A close reported by any backend fails every frame call from then on and
// stops repaints; the next start begins afresh.
TEST(Lifecycle, ACloseReportedByTheBackendEndsTheFrameLoop) {
  ScratchDirectory dir;
  ASSERT_EQ(InitPlatform(), 0);
  const std::uint32_t* back_buffer = BackBufferPixels();
  EXPECT_EQ(window_exposed(), back_buffer) << "a repaint shows the back buffer";
  window_close_requested();
  EXPECT_EQ(PresentBackBuffer(), -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PresentBackBuffer(), -1);
  EXPECT_EQ(window_exposed(), nullptr) << "a closed window shows nothing";
  ShutdownPlatform();
  ASSERT_EQ(InitPlatform(), 0);
  EXPECT_FALSE(window_closed());
  EXPECT_EQ(PresentBackBuffer(), 0);
  ShutdownPlatform();
}

// Where nothing waits for the retrace (SDL's dummy driver, the headless
// backend, Wine without a compositor), present sleeps to the display's rate
// (60 Hz when it reports none) instead of spinning.
TEST(Lifecycle, PresentKeepsToTheDisplaysRate) {
  ScratchDirectory dir;
  ASSERT_EQ(InitPlatform(), 0);
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 12; ++frame) ASSERT_EQ(PresentBackBuffer(), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(150)) << "eleven refresh periods at least";
  ShutdownPlatform();
}

TEST(Lifecycle, BackBufferStartsBlackAndClearMakesItBlack) {
  ScratchDirectory dir;
  ASSERT_EQ(InitPlatform(), 0);
  EXPECT_EQ(SelectDrawTarget(kBackBuffer), 0);
  // Fetched once and read again after the drawing and the clear, so the buffer has to stay at one
  // address until shutdown.
  const std::uint32_t* pixels = BackBufferPixels();
  ASSERT_NE(pixels, nullptr);
  // Black is 0xFF000000 and not 0, so a buffer merely filled with zero bytes would not count as
  // black.
  const std::uint32_t black = PackColour(0, 0, 0);
  auto all_black = [&] {
    for (int i = 0; i < 640 * 480; ++i) {
      if (pixels[i] != black) return false;
    }
    return true;
  };
  EXPECT_TRUE(all_black());
  DrawFormattedText(0, 0, PackColour(255, 255, 255), "%d", 8);
  EXPECT_FALSE(all_black());
  EXPECT_EQ(ClearBackBuffer(0), 0);
  EXPECT_TRUE(all_black());
  EXPECT_EQ(ClearBackBuffer(1), -1) << "only the whole buffer is supported";
  ShutdownPlatform();
  EXPECT_EQ(ClearBackBuffer(0), -1);
  EXPECT_EQ(BackBufferPixels(), nullptr);
}

TEST(Lifecycle, ClearBlackensWhateverWasDrawnWhereverItWasDrawn) {
  // Pictures and texts at the edges, clipped, and over each other; frame
  // after frame, each clear must leave nothing of them.
  ScratchDirectory dir;
  ASSERT_EQ(InitPlatform(), 0);
  platform_test::PngSpec grey;
  grey.width = 50;
  grey.height = 30;
  grey.samples.assign(50 * 30 * 3, 90);
  platform_test::WritePng("grey.png", grey);
  const int picture = LoadPicture("grey.png");
  ASSERT_GT(picture, 0);
  const std::uint32_t black = PackColour(0, 0, 0), white = PackColour(255, 255, 255);
  struct Place {
    int x, y;
  };
  // In frame 0 the first two are cut by a corner to 30 x 20 visible pixels, the next two overlap,
  // the fifth lies wholly off the left side and the last runs over the bottom edge.
  const Place places[] = {{-20, -10}, {610, 460}, {300, 200}, {320, 210}, {-100000, 5}, {0, 470}};
  for (int frame = 0; frame < 3; ++frame) {
    int drawn = 0;
    for (const Place& at : places) {
      const Place p{at.x + frame, at.y + 2 * frame};
      DrawPicture(p.x, p.y, picture, 1);
      DrawFormattedText(p.x, p.y, white, "ジャンケン%d", frame);
      const std::uint32_t* pixels = BackBufferPixels();
      // Recounted over the whole buffer after each placement, so the check after the loop sees the
      // total left by the last one. A single uncut picture gives exactly 1500 pixels, which is not
      // enough to pass.
      drawn = 0;
      for (int i = 0; i < 640 * 480; ++i) drawn += pixels[i] != black;
    }
    EXPECT_GT(drawn, 50 * 30);
    ASSERT_EQ(ClearBackBuffer(0), 0);
    const std::uint32_t* pixels = BackBufferPixels();
    int left = 0;
    for (int i = 0; i < 640 * 480; ++i) left += pixels[i] != black;
    EXPECT_EQ(left, 0) << "frame " << frame;
  }
  ShutdownPlatform();
}

TEST(PackColour, SetsTheUnusedBitsAndPlacesEachChannel) {
  EXPECT_EQ(PackColour(255, 255, 255), 0xFFFFFFFFu);
  EXPECT_EQ(PackColour(255, 255, 0), 0xFFFFFF00u);
  EXPECT_EQ(PackColour(0, 0, 0), 0xFF000000u);
  // Three different values would show swapped channels: red belongs in bits 16 to 23, green in 8
  // to 15 and blue in 0 to 7.
  EXPECT_EQ(PackColour(0x12, 0x34, 0x56), 0xFF123456u);
}

TEST(TestKey, UnknownScanCodesAndAStoppedPlatformReadAsUp) {
  EXPECT_EQ(TestKey(kKeyDigit1), 0);  // not running
  ScratchDirectory dir;
  ASSERT_EQ(InitPlatform(), 0);
  // No key is pressed here, so the named keys must read 0 just like the negative and the large
  // codes.
  for (int code : {kKeyEscape, kKeyDigit1, kKeyDigit2, kKeyDigit3, 0, -1, 0x4F, 1000}) {
    EXPECT_EQ(TestKey(code), 0) << code;
  }
  ShutdownPlatform();
}

TEST(ReadClock, IsMonotonicAndFitsIn31Bits) {
  int first = ReadClock(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  int second = ReadClock(0);
  EXPECT_GE(first, 0);
  // sleep_for blocks for at least the 3 ms asked, and a clock cut to whole milliseconds still
  // advances by 3 over that span. There is no upper bound, as a sleep may run long.
  EXPECT_GE(second - first, 3);
}

}  // namespace
}  // namespace platform
