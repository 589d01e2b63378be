// The frame pacing where showing does not wait for the retrace: when the loop
// sleeps, and for how long, on a clock of the test's own.
#include "platform/frame_pacing.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

using Clock = FramePacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr Clock::time_point kStart{std::chrono::seconds(1000)};

TEST(FramePacer, PeriodIsTheDisplaysRefreshAnd60HzWhenItReportsNone) {
  const struct {
    int hz;
    microseconds period;
  } cases[] = {{60, microseconds(16666)},
               {75, microseconds(13333)},
               {144, microseconds(6944)},
               {0, microseconds(16666)},
               {-1, microseconds(16666)}};
  for (const auto& c : cases) {
    FramePacer pacer;
    pacer.Start(c.hz, kStart);
    EXPECT_EQ(std::chrono::duration_cast<microseconds>(pacer.period()), c.period) << c.hz;
  }
}

// Frames shown at once, one after the other (a driver that never waits):
// the first goes out at once, each later one a period after the one before,
// so the loop runs at the display's rate however fast it could go.
TEST(FramePacer, FastFramesSleepToOnePeriodAfterTheLastFrame) {
  FramePacer pacer;
  pacer.Start(50, kStart);  // 20 ms
  Clock::time_point now = kStart;
  EXPECT_EQ(pacer.NextWake(false, now), now) << "the first frame never waits";
  for (int frame = 1; frame <= 5; ++frame) {
    now += microseconds(300);  // what drawing and showing took
    const Clock::time_point wake = pacer.NextWake(false, now);
    EXPECT_EQ(wake, kStart + frame * milliseconds(20)) << frame;
    now = wake;  // slept to there
  }
}

TEST(FramePacer, LateFramesAndFramesPacedByTheRetraceDoNotSleep) {
  const struct {
    const char* name;
    bool waited;
    Clock::duration after;  // from the frame before
  } cases[] = {
      {"late", false, milliseconds(35)},
      {"on the dot", false, milliseconds(20)},
      {"waited for the retrace", true, milliseconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramePacer pacer;
    pacer.Start(50, kStart);
    ASSERT_EQ(pacer.NextWake(false, kStart), kStart);
    const Clock::time_point now = kStart + c.after;
    EXPECT_EQ(pacer.NextWake(c.waited, now), now);
    // A new period starts there: a quick frame after it sleeps a whole one.
    const Clock::time_point next = now + microseconds(100);
    EXPECT_EQ(pacer.NextWake(false, next), now + milliseconds(20));
  }
}

}  // namespace
}  // namespace platform
