// The window's state and the rules the game relies on, for every backend:
// a present fails unless the window is open and has not been closed; the
// window counts as closed from the first close or quit on and is inactive as
// WindowStatus says; a repaint shows the back buffer as it stands, until the
// window has closed. Where showing a frame does not wait for the
// retrace, PresentBackBuffer paces the loop to the display's rate.
#include "platform/window.hpp"

#include <thread>

#include "platform/backend.hpp"
#include "platform/frame_pacing.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

struct WindowState {
  bool open = false;
  WindowStatus status;
  const std::uint32_t* pixels = nullptr;
  FramePacer pacer;
};

// The one instance lives for the whole process. The functions below reach it through here, and
// window_open and window_close reset it by assigning a fresh WindowState.
WindowState& state() {
  static WindowState s;
  return s;
}

}  // namespace

int window_open(bool windowed, const std::uint32_t* pixels) {
  WindowState& s = state();
  s = WindowState{};
  s.pixels = pixels;
  if (const int opened = system_open_window(windowed); opened != 0) return opened;
  s.pacer.Start(system_refresh_rate(), FramePacer::Clock::now());
  s.open = true;
  return 0;
}

void window_close() {
  system_close_window();
  state() = WindowState{};
}

bool window_is_open() { return state().open; }

void window_handle_events() {
  if (state().open) system_pump_events();
}

bool window_closed() { return state().status.closed(); }

bool window_inactive() { return state().status.inactive(); }

void window_close_requested() { state().status.Close(); }

void window_focus_changed(bool focused) { state().status.SetFocus(focused); }

void window_minimised_changed(bool minimised) { state().status.SetMinimised(minimised); }

const std::uint32_t* window_exposed() {
  const WindowState& s = state();
  return s.status.closed() ? nullptr : s.pixels;
}

int PresentBackBuffer() {
  WindowState& s = state();
  if (!s.open || s.status.closed()) return -1;
  const FrameShown shown = system_show_frame(s.pixels);
  if (shown == FrameShown::kFailed) return -1;
  const FramePacer::Clock::time_point now = FramePacer::Clock::now();
  const FramePacer::Clock::time_point wake =
      s.pacer.NextWake(shown == FrameShown::kShownAtRetrace, now);
  if (wake > now) std::this_thread::sleep_until(wake);
  return 0;
}

}  // namespace platform
