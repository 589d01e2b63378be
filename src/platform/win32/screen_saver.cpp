/*
 * Holds off the screen saver and the display's power-off, and remembers in one static record what
 * to undo.
 */
#include "platform/win32/screen_saver.hpp"

#include <windows.h>

namespace platform::win32 {
namespace {

struct Saved {
  bool held = false;
  bool was_active = false;
};

Saved& saved() {
  static Saved s;
  return s;
}

}  // namespace

void screen_saver_off() {
  Saved& s = saved();
  if (s.held) return;
  BOOL active = FALSE;
  // True only if this call switched the saver off, so restoring leaves one that was already off
  // alone.
  s.was_active = SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0) && active &&
                 SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, 0);
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  s.held = true;
}

void screen_saver_restore() {
  Saved& s = saved();
  if (!s.held) return;
  // Clears the calling thread's request only, so restore must run on the thread that made it.
  SetThreadExecutionState(ES_CONTINUOUS);
  if (s.was_active) SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0);
  s = Saved{};
}

}  // namespace platform::win32
