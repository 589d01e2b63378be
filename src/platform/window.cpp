// The window: one 640 x 480 window that shows the back buffer through a
// streaming texture, paced to the display when the driver does not wait for
// the retrace itself, and the handling of its events.
#include "platform/window.hpp"

#include <SDL.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "platform/back_buffer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kWindowTitle[] = "ジャンケン";
constexpr int kDefaultRefreshHz = 60;

struct WindowState {
  bool open = false;
  bool closed = false;
  // Focus: a window that never had focus counts as active, so that drivers
  // which never give focus (dummy, offscreen) do not hold the game forever.
  bool had_focus = false;
  bool focused = false;
  bool minimised = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  const std::uint32_t* pixels = nullptr;
  // Pacing for drivers whose present does not wait for the retrace.
  bool self_paced = false;
  Clock::duration frame_period{};
  Clock::time_point next_frame{};
};

// The one instance lives for the whole process. The functions below reach it through here, and
// window_open and window_close reset it by assigning a fresh WindowState.
WindowState& state() {
  static WindowState s;
  return s;
}

// Shared by PresentBackBuffer and the exposed event. It never waits by pacing, so a repaint
// between frames leaves next_frame alone.
int show_back_buffer(WindowState& s) {
  if (s.renderer == nullptr || s.texture == nullptr) return -1;
  // The pitch is in bytes: 640 pixels of 4 bytes make 2560 per row.
  if (SDL_UpdateTexture(s.texture, nullptr, s.pixels, kScreenWidth * 4) != 0) return -1;
  // The copy may not cover the whole output, so clearing keeps stale pixels out of the bars around
  // it.
  if (SDL_RenderClear(s.renderer) != 0) return -1;
  if (SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr) != 0) return -1;
  SDL_RenderPresent(s.renderer);
  return 0;
}

// Deadlines advance by whole periods, so oversleeping does not add up. With a 16.7 ms period and a
// deadline of 100, arriving at 95 sleeps and sets 116.7; arriving at 130 restarts from there with
// 146.7, so a long stall is not followed by a burst of unpaced frames.
void pace(WindowState& s) {
  Clock::time_point now = Clock::now();
  if (now < s.next_frame) {
    std::this_thread::sleep_until(s.next_frame);
    s.next_frame += s.frame_period;
  } else {
    s.next_frame = now + s.frame_period;
  }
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
      if (!s.closed) show_back_buffer(s);
      break;
    default:
      break;
  }
}

// On failure, whatever was already made stays in `s` for window_close to release.
bool create_window(WindowState& s, bool windowed) {
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (!windowed) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  s.window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              kScreenWidth, kScreenHeight, flags);
  if (s.window == nullptr) {
    log_format("ウィンドウの作成に失敗しました：%s", SDL_GetError());
    return false;
  }
  s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_PRESENTVSYNC);
  // The software fallback is not asked for vsync, which is why the flags are read back from the
  // finished renderer below.
  if (s.renderer == nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  if (s.renderer == nullptr) {
    log_format("描画デバイスの作成に失敗しました：%s", SDL_GetError());
    return false;
  }
  // Scales the picture and keeps its shape: on a 1920 x 1080 desktop it becomes 1440 x 1080 with
  // 240-pixel bars left and right.
  SDL_RenderSetLogicalSize(s.renderer, kScreenWidth, kScreenHeight);
  s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                kScreenWidth, kScreenHeight);
  if (s.texture == nullptr) {
    log_format("描画バッファの作成に失敗しました：%s", SDL_GetError());
    return false;
  }

  SDL_RendererInfo info{};
  SDL_GetRendererInfo(s.renderer, &info);
  std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  s.self_paced =
      driver == "dummy" || driver == "offscreen" || (info.flags & SDL_RENDERER_PRESENTVSYNC) == 0;
  SDL_DisplayMode mode{};
  int hz = kDefaultRefreshHz;
  // SDL reports a rate of 0 when it is unknown; the default then stands, which also keeps the
  // division below from dividing by zero.
  if (SDL_GetWindowDisplayMode(s.window, &mode) == 0 && mode.refresh_rate > 0) {
    hz = mode.refresh_rate;
  }
  s.frame_period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / hz;
  // Already due, so the first paced frame does not sleep.
  s.next_frame = Clock::now();
  log_format("ウィンドウ：%s, %s, %d Hz%s", driver.data(), info.name ? info.name : "?", hz,
             s.self_paced ? "（自前で待機）" : "");
  return true;
}

}  // namespace

bool window_open(bool windowed, const std::uint32_t* pixels) {
  WindowState& s = state();
  // This only forgets the old handles, so an earlier window must have gone through window_close
  // first.
  s = WindowState{};
  s.pixels = pixels;
  if (!create_window(s, windowed)) return false;
  SDL_DisableScreenSaver();
  SDL_StopTextInput();
  s.open = true;
  return true;
}

void window_close() {
  WindowState& s = state();
  // The texture goes before its renderer, because destroying a renderer frees its textures too.
  // The null checks let this clean up after a partly failed open.
  if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
  if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
  if (s.window != nullptr) SDL_DestroyWindow(s.window);
  s = WindowState{};
}

bool window_is_open() { return state().open; }

void window_handle_events() {
  WindowState& s = state();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      // A quit sets the same flag as the close box but does not hide the window.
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
  if (show_back_buffer(s) != 0) return -1;
  // Only a frame that was shown is paced; failures return at once.
  if (s.self_paced) pace(s);
  return 0;
}

}  // namespace platform
