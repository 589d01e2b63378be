// Showing the back buffer with GDI, one to one or scaled, and the
// compositor's wait for the display's refresh.
#include "platform/win32/present.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <chrono>

#include "platform/back_buffer.hpp"

namespace platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// A compositor's wait shorter than this did not wait for anything.
constexpr auto kRealWait = std::chrono::microseconds(500);

BITMAPINFO back_buffer_format() {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kScreenWidth;
  info.bmiHeader.biHeight = -kScreenHeight;  // top-down, as the buffer's rows are
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;  // 0xXXRRGGBB: blue, green, red, unused in memory
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

bool compositor_waits() {
  BOOL enabled = FALSE;
  return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled;
}

}  // namespace

bool paint_pixels(HWND window, HDC dc, const std::uint32_t* pixels) {
  RECT client{};
  GetClientRect(window, &client);
  const BITMAPINFO info = back_buffer_format();
  if (client.right == kScreenWidth && client.bottom == kScreenHeight) {
    return SetDIBitsToDevice(dc, 0, 0, kScreenWidth, kScreenHeight, 0, 0, 0, kScreenHeight, pixels,
                             &info, DIB_RGB_COLORS) != 0;
  }
  // Full screen: the largest 4:3 area in the middle, black around it.
  const int width = std::min<int>(client.right, client.bottom * kScreenWidth / kScreenHeight);
  const int height = width * kScreenHeight / kScreenWidth;
  const int left = (client.right - width) / 2, top = (client.bottom - height) / 2;
  PatBlt(dc, 0, 0, client.right, top, BLACKNESS);
  PatBlt(dc, 0, top + height, client.right, client.bottom - top - height, BLACKNESS);
  PatBlt(dc, 0, top, left, height, BLACKNESS);
  PatBlt(dc, left + width, top, client.right - left - width, height, BLACKNESS);
  SetStretchBltMode(dc, COLORONCOLOR);
  return StretchDIBits(dc, left, top, width, height, 0, 0, kScreenWidth, kScreenHeight, pixels,
                       &info, DIB_RGB_COLORS, SRCCOPY) != 0;
}

int display_refresh_rate() {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  // 0 and 1 stand for the hardware's default rate, which says nothing.
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1) {
    return static_cast<int>(mode.dmDisplayFrequency);
  }
  return 0;
}

bool wait_for_compositor() {
  if (!compositor_waits()) return false;
  const Clock::time_point before = Clock::now();
  return SUCCEEDED(DwmFlush()) && Clock::now() - before >= kRealWait;
}

}  // namespace platform::win32
