// The life cycle's system part on Linux: the single-instance lock (an
// exclusive flock on a file named after the window class), the working
// directory, SDL's start and stop, and the line on stderr for the person who
// started the game.
#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sdl/display_loss.hpp"

namespace platform {
namespace {

constexpr char kLockName[] = "D123987X";

int& lock_fd() {
  static int fd = -1;
  return fd;
}

bool& sdl_started() {
  static bool started = false;
  return started;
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

}  // namespace

// A line on stderr for the person who started the game (the log is for later).
void tell_user(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

// Takes the exclusive lock on LockPath() without waiting. False only when
// another process holds it; a lock that cannot be taken for another reason is
// not a running copy, so the game says why (here on stderr, in the log once it
// is open) and runs without the lock.
InstanceLock take_instance_lock(std::string& lock_problem) {
  const std::string path = LockPath();
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::string problem;
  if (runtime_dir == nullptr || runtime_dir[0] == '\0') problem = check_private_directory(path);
  if (problem.empty()) lock_fd() = open_lock_file(path, problem);
  if (lock_fd() >= 0) {
    if (::flock(lock_fd(), LOCK_EX | LOCK_NB) == 0) return InstanceLock::kTaken;
    const int error = errno;
    ::close(lock_fd());
    lock_fd() = -1;
    if (error == EWOULDBLOCK) {
      tell_user("a copy is already running (it holds " + path + "); this one ends");
      return InstanceLock::kHeldElsewhere;
    }
    problem = std::strerror(error);
  }
  lock_problem = path + ": " + problem;
  tell_user("cannot lock " + lock_problem + "; running without the check for a second copy");
  return InstanceLock::kTaken;
}

void release_instance_lock() {
  if (lock_fd() < 0) return;
  ::flock(lock_fd(), LOCK_UN);
  ::close(lock_fd());
  lock_fd() = -1;
}

std::string current_directory() {
  std::string directory;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    directory = cwd;
    std::free(cwd);
  }
  return directory;
}

bool change_directory(const std::string& directory) { return ::chdir(directory.c_str()) == 0; }

namespace {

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

}  // namespace

int system_start() {
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    log_format("SDL の初期化に失敗しました：%s", SDL_GetError());
    report_no_display(SDL_GetError());
    return kNoDisplay;
  }
  sdl_started() = true;
  if (shows_nothing_unasked()) {
    report_no_display("neither answered");
    return kNoDisplay;
  }
  watch_for_display_loss();
  return 0;
}

void system_stop() {
  if (!sdl_started()) return;
  stop_watching_for_display_loss();
  SDL_EnableScreenSaver();
  SDL_Quit();
  sdl_started() = false;
}

std::string LockPath() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    return std::string(runtime_dir) + "/" + kLockName + ".lock";
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  return base + "/" + kLockName + "-" + std::to_string(::geteuid()) + "/" + kLockName + ".lock";
}

}  // namespace platform
