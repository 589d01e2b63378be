// The window: creating and closing it, presenting the back buffer, and
// handling its events. SDL itself is started and stopped by the caller.
#pragma once

#include <cstdint>

namespace platform {

// Creates the window (full-screen unless `windowed`) that presents `pixels`,
// the back buffer, which must outlive the window. 0; kNoDisplay (said to the
// user and logged) when the display takes no window the game can draw in; -1
// (logged) on any other failure. window_close then releases what was made.
int window_open(bool windowed, const std::uint32_t* pixels);
void window_close();

// True between a successful window_open and window_close.
bool window_is_open();

// Handles every pending event without waiting.
void window_handle_events();

// True from the first close or quit on.
bool window_closed();

// True while the window is minimised or has lost the focus it once had.
bool window_inactive();

}  // namespace platform
