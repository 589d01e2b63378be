#include "platform/win32/present.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/back_buffer.hpp"

namespace platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRefreshHz = 60;
// A compositor's wait shorter than this did not wait for anything.
constexpr auto kRealWait = std::chrono::microseconds(500);

struct Pacing {
  Clock::duration period{};
  Clock::time_point next_frame{};
};

Pacing& pacing() {
  static Pacing p;
  return p;
}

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

void pacing_start() {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  int hz = kDefaultRefreshHz;
  // 0 and 1 stand for the hardware's default rate, which says nothing.
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1) {
    hz = static_cast<int>(mode.dmDisplayFrequency);
  }
  Pacing& p = pacing();
  p.period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / hz;
  p.next_frame = Clock::now();
}

void pace_frame() {
  Pacing& p = pacing();
  if (compositor_waits()) {
    const Clock::time_point before = Clock::now();
    if (SUCCEEDED(DwmFlush()) && Clock::now() - before >= kRealWait) {
      p.next_frame = Clock::now() + p.period;
      return;
    }
  }
  const Clock::time_point now = Clock::now();
  if (now < p.next_frame) {
    std::this_thread::sleep_until(p.next_frame);
    p.next_frame += p.period;
  } else {
    // Late (or the first frame): the next one is a whole period from now.
    p.next_frame = now + p.period;
  }
}

}  // namespace platform::win32
