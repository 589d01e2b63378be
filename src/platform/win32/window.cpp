// The window: class "D123987X", titled "ジャンケン", a title bar with the system
// menu, close and minimise boxes (no maximise box, no sizing border) around a
// 640 x 480 client area centred on the primary display; its messages, told
// to the shared window state, and showing the back buffer in it.
#include <windows.h>
// After windows.h, which it needs.
#include <imm.h>

#include "platform/back_buffer.hpp"
#include "platform/backend.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/win32/keyboard.hpp"
#include "platform/win32/present.hpp"
#include "platform/win32/screen_saver.hpp"
#include "platform/win32/window_class.hpp"

namespace platform {
namespace {

constexpr wchar_t kWindowTitle[] = L"ジャンケン";
constexpr DWORD kWindowedStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFullScreenStyle = WS_POPUP;
// The pump handles at most this many queued messages per call; the rest wait
// for the next call (the game pumps every frame, and every millisecond while
// a clip plays).
constexpr int kMessagesPerPump = 5;

struct WindowState {
  HWND window = nullptr;
  HIMC input_context = nullptr;  // the IME's, given back before the window goes
  bool class_registered = false;
};

WindowState& state() {
  static WindowState s;
  return s;
}

void set_focus(bool focused) {
  window_focus_changed(focused);
  // The releases that follow go to another window.
  if (!focused) win32::keyboard_release_all();
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowState& s = state();
  switch (message) {
    case WM_CLOSE:
      // Closed at once, as a closed window is; the game notices at its next
      // frame call and the window is destroyed at shutdown.
      window_close_requested();
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_ACTIVATE:
      set_focus(LOWORD(wparam) != WA_INACTIVE);
      if (HIWORD(wparam) != 0) window_minimised_changed(true);
      break;  // the system then gives the window the keyboard focus
    case WM_KILLFOCUS:
      win32::keyboard_release_all();
      break;
    case WM_SIZE:
      if (wparam == SIZE_MINIMIZED) window_minimised_changed(true);
      if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) window_minimised_changed(false);
      return 0;
    case WM_SYSCOMMAND:
      // No screen saver or monitor power-off while the window is there, and
      // no other size than its own.
      switch (wparam & 0xFFF0) {
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
        case SC_MAXIMIZE:
        case SC_SIZE:
          return 0;
        default:
          break;
      }
      break;
    case WM_PAINT: {
      // The back buffer as it stands, as on any repaint between two presents.
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      const std::uint32_t* pixels = window_exposed();
      if (dc != nullptr && pixels != nullptr) win32::paint_pixels(window, dc, pixels);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // painting covers everything
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      win32::keyboard_message(message, lparam);
      // F10 and Alt alone would enter the menu loop and hold the game.
      if (message != WM_SYSKEYDOWN && message != WM_SYSKEYUP) return 0;
      if (wparam == VK_F10 || wparam == VK_MENU) return 0;
      break;
    case WM_DESTROY:
      if (window == s.window) window_close_requested();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool register_class(WindowState& s) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = win32::kWindowClass;
  s.class_registered = RegisterClassExW(&wc) != 0;
  return s.class_registered;
}

// The outer rectangle that puts a 640 x 480 client area (or, full screen, the
// whole display) in the middle of the primary display.
RECT placement(DWORD style) {
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  if (style == kFullScreenStyle) return RECT{0, 0, screen_w, screen_h};
  const int left = (screen_w - kScreenWidth) / 2, top = (screen_h - kScreenHeight) / 2;
  RECT r{left, top, left + kScreenWidth, top + kScreenHeight};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  if (r.top < 0) OffsetRect(&r, 0, -r.top);  // keep the title bar on the screen
  return r;
}

bool create_window(WindowState& s, bool windowed) {
  if (!register_class(s)) {
    log_format("ウィンドウクラスの登録に失敗しました：%lu", GetLastError());
    return false;
  }
  const DWORD style = windowed ? kWindowedStyle : kFullScreenStyle;
  const RECT r = placement(style);
  s.window =
      CreateWindowExW(0, win32::kWindowClass, kWindowTitle, style, r.left, r.top, r.right - r.left,
                      r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (s.window == nullptr) {
    const DWORD error = GetLastError();
    log_format("ウィンドウの作成に失敗しました：%lu", error);
    tell_user("cannot open the window (error " + std::to_string(error) + ")");
    return false;
  }
  // No input method for this window: the keys are the game's.
  s.input_context = ImmAssociateContext(s.window, nullptr);
  ShowWindow(s.window, SW_SHOW);
  UpdateWindow(s.window);
  win32::screen_saver_off();
  return true;
}

}  // namespace

int system_open_window(bool windowed) {
  WindowState& s = state();
  s = WindowState{};
  win32::keyboard_release_all();
  return create_window(s, windowed) ? 0 : -1;
}

void system_close_window() {
  WindowState& s = state();
  win32::screen_saver_restore();
  if (s.window != nullptr) {
    ImmAssociateContext(s.window, s.input_context);
    const HWND window = s.window;
    s.window = nullptr;  // its WM_DESTROY is not a close by the user
    DestroyWindow(window);
  }
  if (s.class_registered) UnregisterClassW(win32::kWindowClass, GetModuleHandleW(nullptr));
  win32::keyboard_release_all();
  s = WindowState{};
}

void system_pump_events() {
  MSG message;
  for (int handled = 0; handled < kMessagesPerPump; ++handled) {
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) break;
    if (message.message == WM_QUIT) {
      window_close_requested();
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

FrameShown system_show_frame(const std::uint32_t* pixels) {
  WindowState& s = state();
  HDC dc = GetDC(s.window);
  if (dc == nullptr) return FrameShown::kFailed;
  const bool shown = win32::paint_pixels(s.window, dc, pixels);
  ReleaseDC(s.window, dc);
  if (!shown) return FrameShown::kFailed;
  // What was just shown needs no repaint.
  ValidateRect(s.window, nullptr);
  return win32::wait_for_compositor() ? FrameShown::kShownAtRetrace : FrameShown::kShown;
}

int system_refresh_rate() { return win32::display_refresh_rate(); }

}  // namespace platform
