// The platform's life cycle: the order in which InitPlatform starts and
// ShutdownPlatform stops everything, and what belongs to the running platform
// as a whole: the single-instance lock, the log, the working directory to go
// back to, SDL, the asset file layer and the back buffer. The modules are
// handed what they need here and never call back into this file.
//
// Start-up order: lock, log, working directory, file layer, SDL, window and
// back buffer, drawing, pictures, font, sound. Shutdown releases in reverse,
// and copes with a start-up that stopped part way.
//
// Two starts end early with one line on stderr for the person who started the
// game: a second copy (exit 0 as before: the game sees -1), and no display to
// show the window on (kNoDisplay, which the game turns into a non-zero exit).
#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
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
  std::string lock_problem;  // why the lock could not be taken, for the log
  std::string start_directory;
  std::unique_ptr<archive::FileLayer> files;
  std::vector<std::uint32_t> back_buffer;
};

Lifecycle& lifecycle() {
  static Lifecycle l;
  return l;
}

// A line on stderr for the person who started the game (the log is for later).
void tell_user(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

// Without XDG_RUNTIME_DIR the lock lives in a directory of our own under
// TMPDIR (or /tmp): made 0700 if missing, and used only while it is a real
// directory owned by this user that no one else may enter. In a shared /tmp
// another user could otherwise plant the lock file, hold it and keep the game
// from ever starting. An empty result means usable; otherwise, why not.
std::string check_private_directory(const std::string& lock_path) {
  const std::string dir = lock_path.substr(0, lock_path.rfind('/'));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return dir + " is not a private directory of this user";
  }
  return "";
}

// Opens the lock file itself: never through a symbolic link, and only a
// regular file of this user's. Returns the descriptor, or -1 with `problem`.
int open_lock_file(const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    problem = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    problem = "not a regular file of this user";
    return -1;
  }
  return fd;
}

// Takes the exclusive lock on LockPath() without waiting. False only when
// another process holds it; a lock that cannot be taken for another reason is
// not a running copy, so the game says why (here on stderr, in the log once it
// is open) and runs without the lock.
bool take_single_instance_lock(Lifecycle& l) {
  const std::string path = LockPath();
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::string problem;
  if (runtime_dir == nullptr || runtime_dir[0] == '\0') problem = check_private_directory(path);
  if (problem.empty()) l.lock_fd = open_lock_file(path, problem);
  if (l.lock_fd >= 0) {
    if (::flock(l.lock_fd, LOCK_EX | LOCK_NB) == 0) return true;
    const int error = errno;
    ::close(l.lock_fd);
    l.lock_fd = -1;
    if (error == EWOULDBLOCK) {
      tell_user("a copy is already running (it holds " + path + "); this one ends");
      return false;
    }
    problem = std::strerror(error);
  }
  l.lock_problem = path + ": " + problem;
  tell_user("cannot lock " + l.lock_problem + "; running without the check for a second copy");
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

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// True when SDL_VIDEODRIVER (one name or a comma-separated list) names `driver`.
bool driver_asked_for(const char* driver) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const std::size_t length = std::strlen(driver);
  for (const char* p = asked; p != nullptr && *p != '\0'; p = std::strchr(p, ',')) {
    if (*p == ',') ++p;
    if (::strncasecmp(p, driver, length) == 0 && (p[length] == '\0' || p[length] == ',')) {
      return true;
    }
  }
  return false;
}

// SDL falls back to its offscreen driver when no display answers, and the game
// would then run unseen for ever, holding the lock. The offscreen and dummy
// drivers show nothing; they serve only where SDL_VIDEODRIVER names them.
bool shows_nothing_unasked() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return false;
  const bool invisible = std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
  return invisible && !driver_asked_for(driver);
}

// Says what is missing and what to set, on stderr and in the log.
void report_no_display(const std::string& why) {
  std::string text;
  const std::string x11 = environment("DISPLAY"), wayland = environment("WAYLAND_DISPLAY");
  if (x11.empty() && wayland.empty()) {
    text =
        "no display to show the window on: DISPLAY and WAYLAND_DISPLAY are both unset; "
        "start it in a desktop session, or set DISPLAY to an X server or WAYLAND_DISPLAY "
        "to a Wayland compositor";
  } else {
    text = "cannot open a window on DISPLAY='" + x11 + "' WAYLAND_DISPLAY='" + wayland + "' (";
    text += why + "); set DISPLAY to a running X server or WAYLAND_DISPLAY to a running ";
    text += "Wayland compositor";
  }
  tell_user(text);
  log_format("表示先がありません：%s", text.c_str());
}

// False when there is no display to use (reported); shutting down stops SDL.
bool start_sdl(Lifecycle& l) {
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    log_format("SDL の初期化に失敗しました：%s", SDL_GetError());
    report_no_display(SDL_GetError());
    return false;
  }
  l.sdl_started = true;
  if (shows_nothing_unasked()) {
    report_no_display("neither answered");
    return false;
  }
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
void start_modules(Lifecycle& l, const FaceFile& face) {
  draw_start(l.back_buffer.data());
  pictures_start(*l.files);
  if (!font_open(face)) log_line("フォントが見つかりません。文字は描画されません");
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
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  return base + "/" + kLockName + "-" + std::to_string(::geteuid()) + "/" + kLockName + ".lock";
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
  if (!l.lock_problem.empty()) {
    log_format("多重起動を防ぐロックを取れないため、ロックなしで動きます：%s",
               l.lock_problem.c_str());
  }
  remember_working_directory(l);
  l.files = std::make_unique<archive::FileLayer>([](std::string_view line) { log_line(line); });
  l.back_buffer.assign(static_cast<std::size_t>(kScreenWidth) * kScreenHeight, kBlack);
  // fontconfig's lookup (reading its caches) needs nothing from SDL: it runs
  // while the window opens instead of after it.
  std::future<FaceFile> face = std::async(std::launch::async, find_default_face);
  if (!start_sdl(l)) {
    ShutdownPlatform();
    return kNoDisplay;
  }
  if (!window_open(l.windowed, l.back_buffer.data())) {
    ShutdownPlatform();
    return -1;
  }
  l.running = true;
  start_modules(l, face.get());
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
  l.lock_problem.clear();
  l.running = false;
  return 0;
}

}  // namespace platform
