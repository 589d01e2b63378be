// The window as the rest of the platform sees it: open or not, closed from
// the first close or quit on, inactive while minimised or without the focus
// it once had. The state and its rules live here once; the backend opens the
// window, shows frames and reports its events (backend.hpp).
#pragma once

#include <cstdint>

namespace platform {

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
