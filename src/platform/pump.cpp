// The event pump, and the two public calls that wait on it. Pumping handles
// the window's events and feeds the streamed clips, so the modules it ties
// together (window, sound, input) need not know of each other: a key test
// pumps before it reads the keyboard, and a blocking play pumps until its clip
// has finished.
#include <chrono>
#include <thread>

#include "platform/input.hpp"
#include "platform/platform.hpp"
#include "platform/sound.hpp"
#include "platform/window.hpp"

namespace platform {
namespace {

constexpr std::chrono::milliseconds kInactiveSleep{25};
constexpr std::chrono::milliseconds kPlayPoll{1};

// Handles every pending event; while the window is inactive or minimised it
// sleeps about 25 ms at a time, still handling events and feeding streams,
// until it is active again. Returns 0, or -1 once the window has been closed
// or a quit arrived.
int pump_events() {
  if (!window_is_open()) return -1;
  window_handle_events();
  feed_streams();
  while (!window_closed() && window_inactive()) {
    std::this_thread::sleep_for(kInactiveSleep);
    window_handle_events();
    feed_streams();
  }
  return window_closed() ? -1 : 0;
}

}  // namespace

int PumpMessages() { return pump_events(); }

int TestKey(int scan_code) {
  if (!window_is_open()) return 0;
  // Pumping also holds while the window is inactive. Once the window has
  // closed the snapshot stays as it was: closing releases every key, and a
  // throw held at that moment must end the program, not resolve and play.
  if (keys_stale() && pump_events() == 0) refresh_keys();
  return key_down(scan_code);
}

int PlayClip(int sound, int play_type, int /*from_top*/) {
  if (!window_is_open()) return -1;
  if (window_closed()) return -1;  // the game ends at its next frame call
  int channel = start_clip(sound);
  if (channel == kSilentPlay) return 0;
  if (channel < 0) return -1;
  if (play_type != 0) return 0;
  // Blocking play: keep the window responsive, give up once it has closed.
  // Pumping also feeds a streamed clip and stops it once it has run out.
  while (channel_playing(channel)) {
    if (pump_events() != 0) break;
    std::this_thread::sleep_for(kPlayPoll);
  }
  return 0;
}

}  // namespace platform
