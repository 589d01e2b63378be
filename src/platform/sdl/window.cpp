// The window through SDL: one 640 x 480 window that shows the back buffer
// (through the presenter, which picks the way), and SDL's events told to the
// shared window state. A display where no window can be drawn in ends the
// start as one that cannot be reached does.
#include <SDL.h>

#include <string>

#include "platform/back_buffer.hpp"
#include "platform/backend.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/sdl/present.hpp"

namespace platform {
namespace {

constexpr char kWindowTitle[] = "ジャンケン";

SDL_Window*& sdl_window() {
  static SDL_Window* window = nullptr;
  return window;
}

void handle_window_event(const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      window_close_requested();
      // The window goes away at once, as a closed window does; the game
      // notices at its next frame call.
      if (sdl_window() != nullptr) SDL_HideWindow(sdl_window());
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      window_focus_changed(true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      window_focus_changed(false);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      window_minimised_changed(true);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      window_minimised_changed(false);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      if (const std::uint32_t* pixels = window_exposed()) presenter_show(pixels, true);
      break;
    default:
      break;
  }
}

// A display that answered but takes no window the game can draw in (a screen
// 8 bits deep, for one): said to the person who started the game, as a
// display that cannot be reached is, and logged.
void report_unusable_display(const char* what) {
  const char* display = SDL_getenv("DISPLAY");
  SDL_DisplayMode mode{};
  const int bits = SDL_GetDesktopDisplayMode(0, &mode) == 0 ? SDL_BITSPERPIXEL(mode.format) : 0;
  std::string text =
      std::string("cannot ") + what + " on DISPLAY='" + (display ? display : "") + "'";
  if (bits > 0) text += ", a screen of " + std::to_string(bits) + " bits a pixel";
  text += " (" + std::string(SDL_GetError()) + "); use a screen of 16, 24 or 30 bits a pixel";
  tell_user(text);
  log_format("表示先に描画できません：%s", text.c_str());
}

}  // namespace

int system_open_window(bool windowed) {
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (!windowed) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  sdl_window() = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kScreenWidth, kScreenHeight, flags);
  if (sdl_window() == nullptr) {
    log_format("ウィンドウの作成に失敗しました：%s", SDL_GetError());
    report_unusable_display("open a window");
    return kNoDisplay;
  }
  log_format("ウィンドウ：%s", SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "?");
  if (!presenter_open(sdl_window())) {
    report_unusable_display("draw in a window");
    return kNoDisplay;
  }
  SDL_DisableScreenSaver();
  SDL_StopTextInput();
  return 0;
}

void system_close_window() {
  presenter_close();
  if (sdl_window() != nullptr) SDL_DestroyWindow(sdl_window());
  sdl_window() = nullptr;
}

FrameShown system_show_frame(const std::uint32_t* pixels) {
  if (presenter_show(pixels, false) != 0) return FrameShown::kFailed;
  return presenter_waits_for_retrace() ? FrameShown::kShownAtRetrace : FrameShown::kShown;
}

int system_refresh_rate() { return presenter_refresh_rate(); }

void system_pump_events() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      window_close_requested();
    } else if (e.type == SDL_WINDOWEVENT) {
      handle_window_event(e.window);
    }
  }
}

}  // namespace platform
