// The window as the rest of the platform sees it: open or not, closed from
// the first close or quit on, inactive while minimised or without the focus
// it once had. The state and its rules live here once; the backend opens the
// window, shows frames and reports its events (backend.hpp).
#pragma once

#include <cstdint>

namespace platform {

// The rules, apart from any window: closed from the first close on; inactive
// while minimised or while it lacks the focus it once had. A window that
// never had the focus counts as active, so that drivers which never hand it
// over do not hold the game for ever.
class WindowStatus {
 public:
  void Close() { closed_ = true; }
  void SetFocus(bool focused) {
    focused_ = focused;
    had_focus_ = had_focus_ || focused;
  }
  void SetMinimised(bool minimised) { minimised_ = minimised; }
  bool closed() const { return closed_; }
  bool inactive() const { return minimised_ || (had_focus_ && !focused_); }

 private:
  bool closed_ = false;
  bool had_focus_ = false;
  bool focused_ = false;
  bool minimised_ = false;
};

// Opens the window (full-screen unless `windowed`) that presents `pixels`,
// the back buffer, which must outlive the window, and starts the frame
// pacing at the display's rate. 0, kNoDisplay or -1, as system_open_window.
// window_close then releases what was made.
int window_open(bool windowed, const std::uint32_t* pixels);
void window_close();

// True between a successful window_open and window_close.
bool window_is_open();

// Handles the system's pending events without waiting.
void window_handle_events();

// True from the first close or quit on.
bool window_closed();

// True while the window is minimised or has lost the focus it once had.
bool window_inactive();

}  // namespace platform
