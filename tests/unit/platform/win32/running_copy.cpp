// A running copy on Windows: a window of the game's class, hidden. (A copy
// still starting holds the named mutex instead; win32/instance_test.cpp
// tries that one.)
#include "running_copy.hpp"

#include <windows.h>

namespace platform_test {
namespace {

constexpr wchar_t kClass[] = L"D123987X";

}  // namespace

RunningCopy::RunningCopy() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  if (RegisterClassExW(&wc) == 0) return;
  HWND window = CreateWindowExW(0, kClass, L"another copy", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
  state_ = window;
  held_ = window != nullptr;
}

RunningCopy::~RunningCopy() {
  if (state_ != nullptr) DestroyWindow(static_cast<HWND>(state_));
  UnregisterClassW(kClass, GetModuleHandleW(nullptr));
}

}  // namespace platform_test
