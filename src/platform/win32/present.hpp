// Showing the back buffer in the window with GDI, and keeping the display's
// pace where nothing else waits for the retrace.
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform::win32 {

// Copies the 640 x 480 pixels into the client area of `window` through `dc`:
// one to one in a 640 x 480 client area, scaled with their shape kept (the
// rest black) in any other. False when GDI refuses.
bool paint_pixels(HWND window, HDC dc, const std::uint32_t* pixels);

// Starts pacing at the primary display's refresh rate (60 Hz when it reports
// none).
void pacing_start();

// Waits for the display's next refresh: through the compositor where one runs
// and waits, otherwise by sleeping until one refresh period after the last
// frame. Never spins.
void pace_frame();

}  // namespace platform::win32
