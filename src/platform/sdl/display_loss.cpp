// Xlib calls its I/O error handler when the connection to the X server breaks,
// on whichever thread noticed, and ends the process if the handler returns.
// Its default handler prints a line and calls exit(), which runs the static
// destructors: they free the clips' samples while SDL's audio thread may
// still be mixing them, and the game dies of a segmentation fault.
//
// Ours stops the mixer first, says what happened on stderr and in the log,
// and ends the process with _exit(1): no destructor runs, so nothing the audio
// thread could touch is freed, and nothing touches the dead display again.
#include "platform/sdl/display_loss.hpp"

#include <SDL.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/backend.hpp"
#include "platform/log.hpp"
#include "platform/sdl/sound_halt.hpp"

namespace platform {
namespace {

XIOErrorHandler previous_handler = nullptr;
bool watching = false;

[[noreturn]] int on_display_lost(Display* display) {
  halt_sound_for_exit();
  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  tell_user("lost the connection to the display " + std::string(name != nullptr ? name : "") +
            " (the X server ended or closed the connection); ending");
  log_line("表示先との接続が切れました。終了します");
  log_close();
  _exit(1);
}

}  // namespace

void watch_for_display_loss() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (watching || driver == nullptr || std::strcmp(driver, "x11") != 0) return;
  previous_handler = XSetIOErrorHandler(on_display_lost);
  watching = true;
}

void stop_watching_for_display_loss() {
  if (!watching) return;
  XSetIOErrorHandler(previous_handler);
  previous_handler = nullptr;
  watching = false;
}

}  // namespace platform
