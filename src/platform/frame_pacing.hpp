// Frame pacing where showing a frame does not wait for the display's retrace
// (a driver without vsync, no compositor): the frame loop sleeps until one
// refresh period after the last frame, so it keeps the display's pace and
// never spins.
#pragma once

#include <chrono>

namespace platform {

inline constexpr int kDefaultRefreshHz = 60;

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Paces at `refresh_hz` (kDefaultRefreshHz when the display reports none,
  // 0 or less), from `now` on.
  void Start(int refresh_hz, Clock::time_point now);

  // After a frame was shown at `now`: the time to sleep until before the next
  // one, or `now` itself when there is no need to. A frame whose showing
  // waited for the retrace, or one that came late, starts a new period.
  Clock::time_point NextWake(bool waited_for_retrace, Clock::time_point now);

  Clock::duration period() const { return period_; }

 private:
  Clock::duration period_{};
  Clock::time_point next_frame_{};
};

}  // namespace platform
