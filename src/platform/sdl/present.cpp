// Presenting: the window's own surface, or a renderer where one is
// accelerated.
//
// A renderer over a software GL (Mesa's llvmpipe on a machine without GPU
// drivers, in a VM, over remote X) maps about 60 MB of LLVM and spends
// several times the CPU of the copy it replaces, and its context takes most
// of the start-up. So a renderer is only tried where a GPU can be reached (a
// DRM render node is there and GL is not forced to software), and dropped
// again when the GL it got is a software rasteriser after all. SDL's
// SDL_FRAMEBUFFER_ACCELERATION hint, when set, decides instead: "0", "false"
// or "software" for the window surface, anything else for a renderer.
#include "platform/sdl/present.hpp"

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/back_buffer.hpp"
#include "platform/frame_pacing.hpp"
#include "platform/log.hpp"

namespace platform {
namespace {

constexpr int kPitch = kScreenWidth * 4;
constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER, for glGetString

struct Presenter {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;  // null: the window's surface
  SDL_Texture* texture = nullptr;
  // The window surface that holds the last presented frame; another one (a
  // new window, a surface SDL made again) starts with unknown content.
  SDL_Surface* shown_on = nullptr;
  // Whether showing through the renderer waits for the display's retrace.
  bool waits_for_retrace = false;
};

Presenter& presenter() {
  static Presenter p;
  return p;
}

// The user's say, from the environment (the hint itself is ours to set).
std::optional<bool> renderer_by_hint() {
  const char* hint = SDL_getenv(SDL_HINT_FRAMEBUFFER_ACCELERATION);
  if (hint == nullptr || hint[0] == '\0') return std::nullopt;
  return !(std::strcmp(hint, "0") == 0 || SDL_strcasecmp(hint, "false") == 0 ||
           SDL_strcasecmp(hint, "software") == 0);
}

// A GPU driver is reached through a DRM render node; without one every GL
// this process could get would be a software rasteriser.
bool gpu_reachable() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && software[0] != '\0' && std::strcmp(software, "0") != 0) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

bool wants_renderer() {
  if (std::optional<bool> by_hint = renderer_by_hint()) return *by_hint;
  std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver != "x11" && driver != "wayland") return false;
  return gpu_reachable();
}

bool is_software(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if ((info.flags & SDL_RENDERER_ACCELERATED) == 0) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  // SDL calls every GL accelerated; the GL's own name says whether it is.
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
  if (name == nullptr) return false;
  std::string_view gl(reinterpret_cast<const char*>(name));
  return gl.find("llvmpipe") != gl.npos || gl.find("softpipe") != gl.npos ||
         gl.find("Software") != gl.npos;
}

void drop_renderer(Presenter& p) {
  if (p.texture != nullptr) SDL_DestroyTexture(p.texture);
  if (p.renderer != nullptr) SDL_DestroyRenderer(p.renderer);
  p.texture = nullptr;
  p.renderer = nullptr;
}

// A renderer that draws on the GPU, or with `any_renderer` whatever SDL has
// (a software GL included, which some screens take where nothing else works).
bool open_renderer(Presenter& p, bool any_renderer = false) {
  p.renderer = SDL_CreateRenderer(p.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (p.renderer == nullptr && any_renderer) p.renderer = SDL_CreateRenderer(p.window, -1, 0);
  if (p.renderer == nullptr) return false;
  if (!any_renderer && is_software(p.renderer)) {
    drop_renderer(p);
    return false;
  }
  SDL_RenderSetLogicalSize(p.renderer, kScreenWidth, kScreenHeight);
  p.texture = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                kScreenWidth, kScreenHeight);
  if (p.texture == nullptr) drop_renderer(p);
  return p.texture != nullptr;
}

bool open_surface(Presenter& p) {
  // Without this SDL would put a renderer (and a GL) behind the surface.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  return SDL_GetWindowSurface(p.window) != nullptr;
}

// A full-screen window: the picture scaled to fit, centred, on black.
int show_scaled(SDL_Surface* surface, const std::uint32_t* pixels) {
  SDL_Surface* source =
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(pixels), kScreenWidth,
                                         kScreenHeight, 32, kPitch, SDL_PIXELFORMAT_RGB888);
  if (source == nullptr) return -1;
  SDL_Rect to{0, 0, surface->w, surface->h};
  if (surface->w * kScreenHeight > surface->h * kScreenWidth) {
    to.w = surface->h * kScreenWidth / kScreenHeight;
  } else {
    to.h = surface->w * kScreenHeight / kScreenWidth;
  }
  to.x = (surface->w - to.w) / 2;
  to.y = (surface->h - to.h) / 2;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  int result = SDL_BlitScaled(source, nullptr, surface, &to);
  SDL_FreeSurface(source);
  return result;
}

// The rows [first, last) in which the surface differs from `pixels`; empty
// when the window already shows them.
SDL_Rect changed_rows(const SDL_Surface* surface, const std::uint32_t* pixels) {
  auto row_differs = [&](int y) {
    const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
    return std::memcmp(row, pixels + y * kScreenWidth, kPitch) != 0;
  };
  int first = 0, last = kScreenHeight;
  while (first < last && !row_differs(first)) ++first;
  while (last > first && !row_differs(last - 1)) --last;
  return SDL_Rect{0, first, kScreenWidth, last - first};
}

// Same-format surfaces get only the rows that changed since the last present
// (none on a still screen, so a still screen costs the X server nothing);
// `repaint` sends everything, for a window whose content was lost.
int show_on_surface(Presenter& p, const std::uint32_t* pixels, bool repaint) {
  SDL_Surface* surface = SDL_GetWindowSurface(p.window);
  if (surface == nullptr) return -1;
  if (surface->w != kScreenWidth || surface->h != kScreenHeight) {
    if (show_scaled(surface, pixels) != 0) return -1;
    return SDL_UpdateWindowSurface(p.window) == 0 ? 0 : -1;
  }
  Uint32 format = surface->format->format;
  if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_ARGB8888) {
    if (SDL_ConvertPixels(kScreenWidth, kScreenHeight, SDL_PIXELFORMAT_RGB888, pixels, kPitch,
                          format, surface->pixels, surface->pitch) != 0) {
      return -1;
    }
    return SDL_UpdateWindowSurface(p.window) == 0 ? 0 : -1;
  }
  repaint = repaint || surface != p.shown_on;
  p.shown_on = nullptr;
  SDL_Rect rows =
      repaint ? SDL_Rect{0, 0, kScreenWidth, kScreenHeight} : changed_rows(surface, pixels);
  if (rows.h == 0) {
    p.shown_on = surface;
    return 0;
  }
  for (int y = rows.y; y < rows.y + rows.h; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch,
                pixels + y * kScreenWidth, kPitch);
  }
  if (SDL_UpdateWindowSurfaceRects(p.window, &rows, 1) != 0) return -1;
  p.shown_on = surface;
  return 0;
}

int show_with_renderer(Presenter& p, const std::uint32_t* pixels) {
  if (SDL_UpdateTexture(p.texture, nullptr, pixels, kPitch) != 0) return -1;
  if (SDL_RenderClear(p.renderer) != 0) return -1;
  if (SDL_RenderCopy(p.renderer, p.texture, nullptr, nullptr) != 0) return -1;
  SDL_RenderPresent(p.renderer);
  return 0;
}

int refresh_rate(const Presenter& p) {
  SDL_DisplayMode mode{};
  if (SDL_GetWindowDisplayMode(p.window, &mode) == 0 && mode.refresh_rate > 0) {
    return mode.refresh_rate;
  }
  return 0;
}

// Whether showing waits for the retrace, and a log line on the way chosen.
void note_pace(Presenter& p) {
  bool vsync = false;
  SDL_RendererInfo info{};
  if (p.renderer != nullptr) {
    vsync = SDL_GetRendererInfo(p.renderer, &info) == 0 &&
            (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  }
  // SDL's dummy and offscreen drivers claim a vsync that never waits.
  std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  p.waits_for_retrace = vsync && driver != "dummy" && driver != "offscreen";
  const int hz = refresh_rate(p);
  const char* way = p.renderer == nullptr                         ? "ウィンドウの面"
                    : SDL_GetRendererInfo(p.renderer, &info) == 0 ? info.name
                                                                  : "?";
  log_format("表示：%s, %d Hz%s", way, hz > 0 ? hz : kDefaultRefreshHz,
             p.waits_for_retrace ? "（垂直同期）" : "（自前で待機）");
}

}  // namespace

bool presenter_open(SDL_Window* window) {
  Presenter& p = presenter();
  presenter_close();
  p.window = window;
  bool opened =
      wants_renderer() ? open_renderer(p) || open_surface(p) : open_surface(p) || open_renderer(p);
  // A screen whose pixels the window surface cannot take (10 bits a channel,
  // for one) may still take what a GL renderer draws, even a software one.
  if (!opened) opened = open_renderer(p, true);
  if (!opened) {
    log_format("描画先の作成に失敗しました：%s", SDL_GetError());
    p.window = nullptr;
    return false;
  }
  note_pace(p);
  return true;
}

// The window's surface goes with the window.
void presenter_close() {
  Presenter& p = presenter();
  drop_renderer(p);
  p.window = nullptr;
  p.shown_on = nullptr;
}

int presenter_show(const std::uint32_t* pixels, bool repaint) {
  Presenter& p = presenter();
  if (p.window == nullptr || pixels == nullptr) return -1;
  if (p.renderer != nullptr) return show_with_renderer(p, pixels);
  return show_on_surface(p, pixels, repaint);
}

bool presenter_waits_for_retrace() { return presenter().waits_for_retrace; }

int presenter_refresh_rate() {
  const Presenter& p = presenter();
  return p.window != nullptr ? refresh_rate(p) : 0;
}

}  // namespace platform
