// How the back buffer reaches the window, and whether that waits for the
// display's retrace.
//
// A copy of 640 x 480 pixels is all a present does, so the cheapest way wins:
// the window's own surface (on X11 a shared-memory image, no GL stack
// loaded) unless a hardware-accelerated renderer is at hand, which then
// shows a streaming texture and waits for the retrace.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace platform {

// Chooses the way for `window` and prepares it: the window surface, an
// accelerated renderer, and as a last resort any renderer SDL has (a screen
// the surface cannot take, 30 bits deep for one, may take a software GL's).
// False, with a log line, when nothing can draw in the window.
bool presenter_open(SDL_Window* window);
void presenter_close();

// Shows the 640 x 480 XRGB8888 pixels in the window. `repaint` is for a
// window whose content was lost (exposed): everything is sent again, where
// otherwise what the window already shows may be skipped. 0, or -1 on failure.
int presenter_show(const std::uint32_t* pixels, bool repaint);

// True when showing waits for the display's retrace (an accelerated renderer
// with vsync); otherwise the shared pacing keeps the display's rate.
bool presenter_waits_for_retrace();

// The refresh rate of the window's display in Hz, 0 when it reports none.
int presenter_refresh_rate();

}  // namespace platform
