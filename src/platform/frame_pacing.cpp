#include "platform/frame_pacing.hpp"

namespace platform {

void FramePacer::Start(int refresh_hz, Clock::time_point now) {
  const int hz = refresh_hz > 0 ? refresh_hz : kDefaultRefreshHz;
  period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / hz;
  next_frame_ = now;
}

FramePacer::Clock::time_point FramePacer::NextWake(bool waited_for_retrace, Clock::time_point now) {
  if (waited_for_retrace || now >= next_frame_) {
    // Paced by the display, late, or the first frame: the next frame is due
    // a whole period from now.
    next_frame_ = now + period_;
    return now;
  }
  // Early: sleep to this frame's time. Counting from there, not from when the
  // sleep ends, keeps the average at the display's rate.
  const Clock::time_point wake = next_frame_;
  next_frame_ += period_;
  return wake;
}

}  // namespace platform
