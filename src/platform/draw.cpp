// Drawing into the back buffer: clear, colours, pictures and formatted text.
#include "platform/draw.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/back_buffer.hpp"
#include "platform/picture.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/text.hpp"

namespace platform {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;
// The formatting buffer; longer results are cut at a character boundary.
constexpr std::size_t kFormatBufferSize = 2048;

// The back buffer while the platform runs, else null.
std::uint32_t* target_buffer = nullptr;

// The columns [from, to) of each row that drawing may have changed since the
// last clear. Every other pixel is black already (the buffer is handed over
// black), so a clear blackens only these: on a screen of a few lines and
// pictures that is a small part of the buffer.
struct Touched {
  std::int16_t from = kScreenWidth;
  std::int16_t to = 0;
};
std::array<Touched, kScreenHeight> touched;

void touch(int x, int y, int width, int height) {
  int left = std::max(x, 0), right = std::min(x + width, kScreenWidth);
  int top = std::max(y, 0), bottom = std::min(y + height, kScreenHeight);
  if (left >= right) return;
  for (int row = top; row < bottom; ++row) {
    touched[row].from = static_cast<std::int16_t>(std::min<int>(touched[row].from, left));
    touched[row].to = static_cast<std::int16_t>(std::max<int>(touched[row].to, right));
  }
}

// Source-over with straight alpha: (s * a + d * (255 - a)) / 255, rounded, per
// channel. Red and blue share one 32-bit lane pair; every partial sum stays
// below 2^16 per lane because the two weights add up to 255.
inline std::uint32_t blend(std::uint32_t src, std::uint32_t dst) {
  std::uint32_t a = src >> 24;
  std::uint32_t inv = 255 - a;
  std::uint32_t rb = (src & 0x00FF00FFu) * a + (dst & 0x00FF00FFu) * inv + 0x00800080u;
  std::uint32_t g = (src & 0x0000FF00u) * a + (dst & 0x0000FF00u) * inv + 0x00008000u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  g = ((g + ((g >> 8) & 0x0000FF00u)) >> 8) & 0x0000FF00u;
  return kOpaque | rb | g;
}

void blit(std::uint32_t* target, const Picture& picture, int x, int y, bool transparent) {
  // Visible part of the picture, in picture coordinates.
  int left = std::max(0, -x);
  int right = std::min(picture.width, kScreenWidth - x);
  int top = std::max(0, -y);
  int bottom = std::min(picture.height, kScreenHeight - y);
  if (left >= right || top >= bottom) return;

  for (int row = top; row < bottom; ++row) {
    std::uint32_t* dst = target + static_cast<std::size_t>(y + row) * kScreenWidth;
    const std::uint32_t* src =
        picture.pixels.data() + static_cast<std::size_t>(row) * picture.width;
    if (!transparent) {
      for (int i = left; i < right; ++i) dst[x + i] = src[i] | kOpaque;
      continue;
    }
    // A row's runs lie left to right: start at the first that reaches the
    // visible part and stop at the first beyond it, so that a picture wider
    // than the screen costs only what shows of it.
    const PictureRun* end = picture.runs.data() + picture.row_starts[row + 1];
    const PictureRun* first =
        std::partition_point(picture.runs.data() + picture.row_starts[row], end,
                             [left](const PictureRun& r) { return r.x + r.length <= left; });
    for (const PictureRun* r = first; r != end && r->x < right; ++r) {
      const PictureRun& run = *r;
      int from = std::max(run.x, left);
      int to = std::min(run.x + run.length, right);
      if (run.opaque) {
        std::memcpy(dst + (x + from), src + from, static_cast<std::size_t>(to - from) * 4);
      } else {
        for (int i = from; i < to; ++i) dst[x + i] = blend(src[i], dst[x + i]);
      }
    }
  }
}

}  // namespace

void draw_start(std::uint32_t* back_buffer) {
  target_buffer = back_buffer;
  touched.fill(Touched{});
}

void draw_stop() { target_buffer = nullptr; }

const std::uint32_t* BackBufferPixels() { return target_buffer; }

int SelectDrawTarget(int target) { return target == kBackBuffer ? 0 : -1; }

int ClearBackBuffer(int rect) {
  std::uint32_t* target = target_buffer;
  if (target == nullptr || rect != 0) return -1;
  for (int row = 0; row < kScreenHeight; ++row) {
    Touched& t = touched[row];
    if (t.from < t.to)
      std::fill(target + row * kScreenWidth + t.from, target + row * kScreenWidth + t.to, kOpaque);
    t = Touched{};
  }
  return 0;
}

std::uint32_t PackColour(int r, int g, int b) {
  return kOpaque | static_cast<std::uint32_t>(r & 0xFF) << 16 |
         static_cast<std::uint32_t>(g & 0xFF) << 8 | static_cast<std::uint32_t>(b & 0xFF);
}

int DrawPicture(int x, int y, int picture, int transparent) {
  std::uint32_t* target = target_buffer;
  const Picture* p = find_picture(picture);
  if (target == nullptr || p == nullptr) return -1;
  blit(target, *p, x, y, transparent != 0);
  touch(x, y, p->width, p->height);
  return 0;
}

int DrawFormattedText(int x, int y, std::uint32_t colour, const char* format, ...) {
  std::uint32_t* target = target_buffer;
  if (target == nullptr || format == nullptr) return -1;
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return -1;
  std::size_t size = std::min(static_cast<std::size_t>(length), sizeof text - 1);
  int width =
      draw_text(target, x, y, kOpaque | (colour & 0x00FFFFFFu), std::string_view(text, size));
  if (width < 0) return -1;
  touch(x, y, width, kCellHeight);
  return 0;
}

}  // namespace platform
