// The window: one 640 x 480 window that shows the back buffer (through the
// presenter, which picks the way and keeps the display's pace), and the
// handling of its events. A display where no window can be drawn in ends the
// start as one that cannot be reached does.
#include "platform/window.hpp"

#include <SDL.h>

#include <string>

#include "platform/back_buffer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/sdl/present.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

constexpr char kWindowTitle[] = "ジャンケン";

struct WindowState {
  bool open = false;
  bool closed = false;
  // Focus: a window that never had focus counts as active, so that drivers
  // which never give focus (dummy, offscreen) do not hold the game forever.
  bool had_focus = false;
  bool focused = false;
  bool minimised = false;
  SDL_Window* window = nullptr;
  const std::uint32_t* pixels = nullptr;
};

WindowState& state() {
  static WindowState s;
  return s;
}

void handle_window_event(WindowState& s, const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      s.closed = true;
      // The window goes away at once, as a closed window does; the game
      // notices at its next frame call.
      if (s.window != nullptr) SDL_HideWindow(s.window);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      s.focused = s.had_focus = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      s.focused = false;
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      s.minimised = true;
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      s.minimised = false;
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      if (!s.closed) presenter_show(s.pixels, true);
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

int create_window(WindowState& s, bool windowed) {
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (!windowed) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  s.window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              kScreenWidth, kScreenHeight, flags);
  if (s.window == nullptr) {
    log_format("ウィンドウの作成に失敗しました：%s", SDL_GetError());
    report_unusable_display("open a window");
    return kNoDisplay;
  }
  log_format("ウィンドウ：%s", SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "?");
  if (!presenter_open(s.window)) {
    report_unusable_display("draw in a window");
    return kNoDisplay;
  }
  return 0;
}

}  // namespace

int window_open(bool windowed, const std::uint32_t* pixels) {
  WindowState& s = state();
  s = WindowState{};
  s.pixels = pixels;
  if (const int created = create_window(s, windowed); created != 0) return created;
  SDL_DisableScreenSaver();
  SDL_StopTextInput();
  s.open = true;
  return 0;
}

void window_close() {
  WindowState& s = state();
  presenter_close();
  if (s.window != nullptr) SDL_DestroyWindow(s.window);
  s = WindowState{};
}

bool window_is_open() { return state().open; }

void window_handle_events() {
  WindowState& s = state();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      s.closed = true;
    } else if (e.type == SDL_WINDOWEVENT) {
      handle_window_event(s, e.window);
    }
  }
}

bool window_closed() { return state().closed; }

bool window_inactive() {
  const WindowState& s = state();
  return s.minimised || (s.had_focus && !s.focused);
}

int PresentBackBuffer() {
  WindowState& s = state();
  if (!s.open || s.closed) return -1;
  if (presenter_show(s.pixels, false) != 0) return -1;
  presenter_pace();
  return 0;
}

}  // namespace platform
