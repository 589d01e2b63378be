// Losing the X display while the game runs (the X server ends, the user logs
// out): the game ends at once with exit status 1, without a crash.
#pragma once

namespace platform {

// Takes over Xlib's handler for a broken connection once SDL's X11 video has
// started; does nothing under any other video driver.
void watch_for_display_loss();
// Gives Xlib its previous handler back.
void stop_watching_for_display_loss();

}  // namespace platform
