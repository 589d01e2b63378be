// The platform's life cycle: the order in which InitPlatform starts and
// ShutdownPlatform stops everything, and what belongs to the running platform
// as a whole: the single-instance lock, the log, the working directory to go
// back to, SDL, the asset file layer and the back buffer. The modules are
// handed what they need here and never call back into this file.
//
// Start-up order: lock, log, working directory, file layer, SDL, window and
// back buffer, drawing, pictures, font, sound. Shutdown releases in reverse,
// and copes with a start-up that stopped part way.
#include <SDL.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/back_buffer.hpp"
#include "platform/draw.hpp"
#include "platform/input.hpp"
#include "platform/log.hpp"
#include "platform/picture.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sound.hpp"
#include "platform/text.hpp"
#include "platform/window.hpp"

namespace platform {
namespace {

constexpr char kLockName[] = "D123987X";
constexpr char kLogPath[] = "Log.txt";

struct Lifecycle {
  bool windowed = true;  // kept across runs, as ChangeWindowMode asks
  bool running = false;
  bool sdl_started = false;
  int lock_fd = -1;
  std::string start_directory;
  std::unique_ptr<archive::FileLayer> files;
  std::vector<std::uint32_t> back_buffer;
};

Lifecycle& lifecycle() {
  static Lifecycle l;
  return l;
}

// Takes the exclusive lock on LockPath() without waiting. False when the file
// cannot be opened or another process holds the lock.
bool take_single_instance_lock(Lifecycle& l) {
  std::string path = LockPath();
  l.lock_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (l.lock_fd < 0) return false;
  if (::flock(l.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(l.lock_fd);
    l.lock_fd = -1;
    return false;
  }
  return true;
}

void release_single_instance_lock(Lifecycle& l) {
  if (l.lock_fd < 0) return;
  ::flock(l.lock_fd, LOCK_UN);
  ::close(l.lock_fd);
  l.lock_fd = -1;
}

void remember_working_directory(Lifecycle& l) {
  if (char* cwd = ::getcwd(nullptr, 0)) {
    l.start_directory = cwd;
    std::free(cwd);
  }
}

void restore_working_directory(Lifecycle& l) {
  if (l.start_directory.empty()) return;
  if (::chdir(l.start_directory.c_str()) != 0) log_line("作業フォルダを戻せませんでした");
  l.start_directory.clear();
}

bool start_sdl(Lifecycle& l) {
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    log_format("SDL の初期化に失敗しました：%s", SDL_GetError());
    return false;
  }
  l.sdl_started = true;
  return true;
}

void stop_sdl(Lifecycle& l) {
  if (!l.sdl_started) return;
  SDL_EnableScreenSaver();
  SDL_Quit();
  l.sdl_started = false;
}

// The modules that need nothing but a running window and the file layer;
// none of them can stop the start-up.
void start_modules(Lifecycle& l) {
  draw_start(l.back_buffer.data());
  pictures_start(*l.files);
  if (!font_open()) log_line("フォントが見つかりません。文字は描画されません");
  if (!sound_start(*l.files)) log_line("サウンドデバイスがありません。音声は鳴りません");
}

void stop_modules() {
  sound_stop();
  pictures_stop();
  font_close();
  input_reset();
  draw_stop();
}

}  // namespace

std::string LockPath() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    return std::string(runtime_dir) + "/" + kLockName + ".lock";
  }
  return std::string("/tmp/") + kLockName + "-" + std::to_string(::getuid()) + ".lock";
}

int ChangeWindowMode(int windowed) {
  lifecycle().windowed = windowed != 0;
  return 0;
}

int InitPlatform() {
  Lifecycle& l = lifecycle();
  if (l.running) return -1;
  // The lock comes first: a second copy must not touch the running copy's log.
  if (!take_single_instance_lock(l)) return -1;

  log_open(kLogPath);
  log_line("初期化を開始します");
  remember_working_directory(l);
  l.files = std::make_unique<archive::FileLayer>([](std::string_view line) { log_line(line); });
  l.back_buffer.assign(static_cast<std::size_t>(kScreenWidth) * kScreenHeight, kBlack);
  if (!start_sdl(l) || !window_open(l.windowed, l.back_buffer.data())) {
    ShutdownPlatform();
    return -1;
  }
  l.running = true;
  start_modules(l);
  log_line("初期化が完了しました");
  return 0;
}

int ShutdownPlatform() {
  Lifecycle& l = lifecycle();
  if (l.running) log_line("終了処理を開始します");
  stop_modules();
  window_close();
  stop_sdl(l);
  l.files.reset();
  l.back_buffer.clear();
  l.back_buffer.shrink_to_fit();
  restore_working_directory(l);
  if (l.running) log_line("終了しました");
  log_close();
  release_single_instance_lock(l);
  l.running = false;
  return 0;
}

}  // namespace platform
