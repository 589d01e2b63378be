// Showing the back buffer in the window with GDI, and waiting for the
// display's refresh where a compositor offers that.
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform::win32 {

// Copies the 640 x 480 pixels into the client area of `window` through `dc`:
// one to one in a 640 x 480 client area, scaled with their shape kept (the
// rest black) in any other. False when GDI refuses.
bool paint_pixels(HWND window, HDC dc, const std::uint32_t* pixels);

// The primary display's refresh rate in Hz, 0 when it reports none.
int display_refresh_rate();

// Waits for the display's next refresh through the compositor, where one runs
// and really waits: true when it did (the shared pacing sleeps otherwise).
bool wait_for_compositor();

}  // namespace platform::win32
