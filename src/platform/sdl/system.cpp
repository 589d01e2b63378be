// The life cycle's system part that is SDL's: starting and stopping it, and
// saying so when there is no display to show the window on. The lock, the
// working directory and the line on stderr are POSIX's (posix/process.cpp).
#include <SDL.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/sdl/display_loss.hpp"

namespace platform {
namespace {

bool& sdl_started() {
  static bool started = false;
  return started;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// True when SDL_VIDEODRIVER (one name or a comma-separated list) names `driver`.
bool driver_asked_for(const char* driver) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const std::size_t length = std::strlen(driver);
  for (const char* p = asked; p != nullptr && *p != '\0'; p = std::strchr(p, ',')) {
    if (*p == ',') ++p;
    if (::strncasecmp(p, driver, length) == 0 && (p[length] == '\0' || p[length] == ',')) {
      return true;
    }
  }
  return false;
}

// SDL falls back to its offscreen driver when no display answers, and the game
// would then run unseen for ever, holding the lock. The offscreen and dummy
// drivers show nothing; they serve only where SDL_VIDEODRIVER names them.
bool shows_nothing_unasked() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return false;
  const bool invisible = std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
  return invisible && !driver_asked_for(driver);
}

// Says what is missing and what to set, on stderr and in the log.
void report_no_display(const std::string& why) {
  std::string text;
  const std::string x11 = environment("DISPLAY"), wayland = environment("WAYLAND_DISPLAY");
  if (x11.empty() && wayland.empty()) {
    text =
        "no display to show the window on: DISPLAY and WAYLAND_DISPLAY are both unset; "
        "start it in a desktop session, or set DISPLAY to an X server or WAYLAND_DISPLAY "
        "to a Wayland compositor";
  } else {
    text = "cannot open a window on DISPLAY='" + x11 + "' WAYLAND_DISPLAY='" + wayland + "' (";
    text += why + "); set DISPLAY to a running X server or WAYLAND_DISPLAY to a running ";
    text += "Wayland compositor";
  }
  tell_user(text);
  log_format("表示先がありません：%s", text.c_str());
}

}  // namespace

int system_start() {
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    log_format("SDL の初期化に失敗しました：%s", SDL_GetError());
    report_no_display(SDL_GetError());
    return kNoDisplay;
  }
  sdl_started() = true;
  if (shows_nothing_unasked()) {
    report_no_display("neither answered");
    return kNoDisplay;
  }
  watch_for_display_loss();
  return 0;
}

void system_stop() {
  if (!sdl_started()) return;
  stop_watching_for_display_loss();
  SDL_EnableScreenSaver();
  SDL_Quit();
  sdl_started() = false;
}

}  // namespace platform
