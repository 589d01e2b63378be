// The window, the back buffer, presenting, the event pump, and start-up and
// shutdown of the whole platform.
#include "platform/window.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/internal.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kWindowTitle[] = "ジャンケン";
constexpr char kLockName[] = "D123987X";
constexpr char kLogPath[] = "Log.txt";
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr int kDefaultRefreshHz = 60;
constexpr int kInactiveSleepMs = 25;

struct WindowState {
  bool windowed = true;
  bool running = false;
  bool closed = false;
  bool sdl_started = false;
  // Focus: a window that never had focus counts as active, so that drivers
  // which never give focus (dummy, offscreen) do not hold the game forever.
  bool had_focus = false;
  bool focused = false;
  bool minimised = false;
  int lock_fd = -1;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  std::vector<std::uint32_t> pixels;
  std::unique_ptr<archive::FileLayer> files;
  std::string start_directory;
  // Pacing for drivers whose present does not wait for the retrace.
  bool self_paced = false;
  Clock::duration frame_period{};
  Clock::time_point next_frame{};
};

WindowState& state() {
  static WindowState s;
  return s;
}

bool take_lock(WindowState& s) {
  std::string path = LockPath();
  s.lock_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s.lock_fd < 0) return false;
  if (::flock(s.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(s.lock_fd);
    s.lock_fd = -1;
    return false;
  }
  return true;
}

void release_lock(WindowState& s) {
  if (s.lock_fd < 0) return;
  ::flock(s.lock_fd, LOCK_UN);
  ::close(s.lock_fd);
  s.lock_fd = -1;
}

int show_back_buffer(WindowState& s) {
  if (s.renderer == nullptr || s.texture == nullptr) return -1;
  if (SDL_UpdateTexture(s.texture, nullptr, s.pixels.data(), kScreenWidth * 4) != 0) return -1;
  if (SDL_RenderClear(s.renderer) != 0) return -1;
  if (SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr) != 0) return -1;
  SDL_RenderPresent(s.renderer);
  return 0;
}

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

void drain_events(WindowState& s) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      s.closed = true;
    } else if (e.type == SDL_WINDOWEVENT) {
      handle_window_event(s, e.window);
    }
  }
}

bool inactive(const WindowState& s) { return s.minimised || (s.had_focus && !s.focused); }

bool create_window(WindowState& s) {
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (!s.windowed) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  s.window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              kScreenWidth, kScreenHeight, flags);
  if (s.window == nullptr) {
    log_format("ウィンドウの作成に失敗しました：%s", SDL_GetError());
    return false;
  }
  s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (s.renderer == nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  if (s.renderer == nullptr) {
    log_format("描画デバイスの作成に失敗しました：%s", SDL_GetError());
    return false;
  }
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
  if (SDL_GetWindowDisplayMode(s.window, &mode) == 0 && mode.refresh_rate > 0) {
    hz = mode.refresh_rate;
  }
  s.frame_period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / hz;
  s.next_frame = Clock::now();
  log_format("ウィンドウ：%s, %s, %d Hz%s", driver.data(), info.name ? info.name : "?", hz,
             s.self_paced ? "（自前で待機）" : "");
  return true;
}

}  // namespace

std::uint32_t* back_buffer() {
  WindowState& s = state();
  return s.running ? s.pixels.data() : nullptr;
}

archive::FileLayer* file_layer() { return state().files.get(); }

bool platform_running() { return state().running; }

int pump_events() {
  WindowState& s = state();
  if (!s.running) return -1;
  drain_events(s);
  service_streams();
  while (!s.closed && inactive(s)) {
    SDL_Delay(kInactiveSleepMs);
    drain_events(s);
    service_streams();
  }
  return s.closed ? -1 : 0;
}

std::string LockPath() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    return std::string(runtime_dir) + "/" + kLockName + ".lock";
  }
  return std::string("/tmp/") + kLockName + "-" + std::to_string(::getuid()) + ".lock";
}

const std::uint32_t* BackBufferPixels() { return back_buffer(); }

int ChangeWindowMode(int windowed) {
  state().windowed = windowed != 0;
  return 0;
}

int InitPlatform() {
  WindowState& s = state();
  if (s.running) return -1;
  // The lock comes first: a second copy must not touch the running copy's log.
  if (!take_lock(s)) return -1;

  log_open(kLogPath);
  log_line("初期化を開始します");
  if (char* cwd = ::getcwd(nullptr, 0)) {
    s.start_directory = cwd;
    std::free(cwd);
  }
  s.files = std::make_unique<archive::FileLayer>([](std::string_view line) { log_line(line); });

  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    log_format("SDL の初期化に失敗しました：%s", SDL_GetError());
    ShutdownPlatform();
    return -1;
  }
  s.sdl_started = true;
  if (!create_window(s)) {
    ShutdownPlatform();
    return -1;
  }
  s.pixels.assign(static_cast<std::size_t>(kScreenWidth) * kScreenHeight, kBlack);
  SDL_DisableScreenSaver();
  SDL_StopTextInput();

  s.running = true;
  s.closed = false;
  if (!font_open()) log_line("フォントが見つかりません。文字は描画されません");
  if (!audio_open()) log_line("サウンドデバイスがありません。音声は鳴りません");
  log_line("初期化が完了しました");
  return 0;
}

int SelectDrawTarget(int target) { return target == kBackBuffer ? 0 : -1; }

int PresentBackBuffer() {
  WindowState& s = state();
  if (!s.running || s.closed) return -1;
  if (show_back_buffer(s) != 0) return -1;
  if (s.self_paced) pace(s);
  return 0;
}

int PumpMessages() { return pump_events(); }

int ShutdownPlatform() {
  WindowState& s = state();
  if (s.running) log_line("終了処理を開始します");
  audio_close();
  pictures_release();
  font_close();
  input_reset();
  if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
  if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
  if (s.window != nullptr) SDL_DestroyWindow(s.window);
  s.texture = nullptr;
  s.renderer = nullptr;
  s.window = nullptr;
  if (s.sdl_started) {
    SDL_EnableScreenSaver();
    SDL_Quit();
    s.sdl_started = false;
  }
  s.files.reset();
  s.pixels.clear();
  s.pixels.shrink_to_fit();
  if (!s.start_directory.empty()) {
    if (::chdir(s.start_directory.c_str()) != 0) log_line("作業フォルダを戻せませんでした");
    s.start_directory.clear();
  }
  if (s.running) log_line("終了しました");
  log_close();
  release_lock(s);
  s.running = false;
  s.closed = false;
  s.had_focus = s.focused = s.minimised = false;
  return 0;
}

}  // namespace platform
