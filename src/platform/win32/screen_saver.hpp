// The screen saver and the display's power-off, held off while the game's
// window exists (the window itself also refuses the system's requests).
#pragma once

namespace platform::win32 {

// Switches the session's screen saver off (not the user's saved setting) and
// keeps the display on. Call once the window exists: under Wine, the display
// driver that the first window loads reads the settings back.
void screen_saver_off();

// Undoes screen_saver_off; safe when it was not called.
void screen_saver_restore();

}  // namespace platform::win32
