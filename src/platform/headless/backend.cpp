// The headless backend: the template a new port copies. It runs the whole
// platform on any POSIX system with no window system at all: the window is
// the back buffer alone, nothing is shown, presents are paced by the shared
// pacing at 60 Hz, no key is ever down, the clock is CLOCK_MONOTONIC, the
// single-instance lock is an flock on a file, and there is no audio device,
// so clips load and play silently. Text and pictures come from libs/
// (FreeType with fontconfig, libpng), as they do for the SDL backend.
//
// Every function below is one of backend.hpp's; each says what a port puts
// in its place. A port with a real window reports its events to the shared
// state from system_pump_events (window_close_requested, window_focus_changed,
// window_minimised_changed, window_exposed); everything else the game relies
// on (the present guard, the inactive hold, the pacing, the key snapshot) is
// shared already.
#include "platform/backend.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "archive/file_layer.hpp"
#include "archive/stream.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/wave.hpp"

namespace platform {
namespace {

constexpr char kLockName[] = "D123987X";

int& lock_fd() {
  static int fd = -1;
  return fd;
}

}  // namespace

// ---- Life cycle ----

// A port: the system's own single-instance rule (a named mutex, a window of
// the class, a lock file). Here an exclusive flock on LockPath(), never
// through a symbolic link and only on a regular file of this user's.
InstanceLock take_instance_lock(std::string& problem) {
  const std::string path = LockPath();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st {};
  if (fd < 0) {
    problem = path + ": " + std::strerror(errno);
  } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    problem = path + ": not a regular file of this user";
  } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_fd() = fd;
    return InstanceLock::kTaken;
  } else if (errno == EWOULDBLOCK) {
    ::close(fd);
    tell_user("a copy is already running (it holds " + path + "); this one ends");
    return InstanceLock::kHeldElsewhere;
  } else {
    problem = path + ": " + std::strerror(errno);
  }
  if (fd >= 0) ::close(fd);
  tell_user("cannot lock " + problem + "; running without the check for a second copy");
  return InstanceLock::kTaken;
}

// A port: gives back what take_instance_lock took.
void release_instance_lock() {
  if (lock_fd() < 0) return;
  ::flock(lock_fd(), LOCK_UN);
  ::close(lock_fd());
  lock_fd() = -1;
}

// A port: the working directory in UTF-8, and going back to it.
std::string current_directory() {
  std::string directory;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    directory = cwd;
    std::free(cwd);
  }
  return directory;
}

bool change_directory(const std::string& directory) { return ::chdir(directory.c_str()) == 0; }

// A port: where a line for the user goes (stderr, a console, a debugger).
void tell_user(const std::string& text) { std::fprintf(stderr, "janken: %s\n", text.c_str()); }

// A port: starts the window system and its event queue (kNoDisplay when
// there is no display), and the settings held while the game runs (the
// timer's resolution, for one). There is nothing to start here.
int system_start() { return 0; }

void system_stop() {}

// A port: the name of what keeps a second copy out, for the tests.
std::string LockPath() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    return std::string(runtime_dir) + "/" + kLockName + ".lock";
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  return base + "/" + kLockName + "-" + std::to_string(::geteuid()) + ".lock";
}

// ---- The window ----

// A port: creates the 640 x 480 window titled "ジャンケン", switches the
// screen saver and the input method off. Here the back buffer is the window.
int system_open_window(bool /*windowed*/) {
  log_line("ウィンドウ：なし（裏画面のみ）");
  return 0;
}

// A port: destroys the window and undoes what opening it set.
void system_close_window() {}

// A port: copies the 640 x 480 XRGB8888 pixels into the window, and says
// whether that waited for the display's retrace. Nothing is shown here, so
// nothing waits: the shared pacing keeps the frame loop to the display's rate.
FrameShown system_show_frame(const std::uint32_t* pixels) {
  return pixels != nullptr ? FrameShown::kShown : FrameShown::kFailed;
}

// A port: the display's refresh rate; 0 lets the pacing take 60 Hz.
int system_refresh_rate() { return 0; }

// A port: takes the system's pending events (a few at most, if the system
// asks for that) and reports what they mean: a close or quit with
// window_close_requested, focus with window_focus_changed, minimising with
// window_minimised_changed, and a lost content by showing window_exposed()'s
// pixels again. Keys are noted for system_key_down. There are no events here.
void system_pump_events() {}

// ---- Keyboard and clock ----

// A port: the key with that classic PC scan code (1 Esc, 2..11 the main-row
// digits 1..9, 0), down now as far as the pumped events tell; keypad keys
// never match. There is no keyboard here.
bool system_key_down(int /*scan_code*/) { return false; }

// A port: milliseconds of a clock that never goes back.
std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---- Clips ----
//
// A port opens an audio device in sound_start, decodes each clip at load and
// plays it on one of its `buffers` voices. Here there is no device: a clip is
// checked by the shared RIFF walker (so a damaged file fails its load with
// the same log lines as everywhere) and then plays silently, taking no time.

namespace {

struct Clips {
  archive::FileLayer* files = nullptr;
  int loaded = 0;
};

Clips& clips() {
  static Clips c;
  return c;
}

}  // namespace

bool sound_start(archive::FileLayer& files) {
  clips() = Clips{};
  clips().files = &files;
  return false;  // no device: the life cycle logs that clips are silent
}

void sound_stop() { clips() = Clips{}; }

void feed_streams() {}

int start_clip(int sound) { return sound >= 1 && sound <= clips().loaded ? kSilentPlay : -1; }

bool channel_playing(int /*channel*/) { return false; }

int LoadSound(const char* path, int /*buffers*/, int /*shared_with*/) {
  Clips& c = clips();
  if (c.files == nullptr || path == nullptr) return -1;
  archive::FileLayer& files = *c.files;
  const int stream = files.Open(path);
  if (stream < 0) {
    log_format("右記のファイルのオープンに失敗しました：%s", path);
    log_format("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return -1;
  }
  WaveSource source;
  files.Seek(stream, 0, archive::kSeekEnd);
  source.size = static_cast<std::uint64_t>(std::max<std::int64_t>(files.Tell(stream), 0));
  source.read = [&files, stream](std::uint64_t offset, std::span<std::uint8_t> out) {
    return files.Seek(stream, static_cast<std::int64_t>(offset), archive::kSeekSet) == 0 &&
           files.Read(stream, out.data(), out.size()) == out.size();
  };
  const bool ok = walk_wave(source).error == WaveError::kNone;
  files.Close(stream);
  if (!ok) {
    log_line("音声ファイルのＰＣＭへの変換に失敗しました");
    log_format("右記の音声ファイルのロードに失敗しました_2：%s", path);
    return -1;
  }
  return ++c.loaded;
}

// Nothing is streamed where nothing plays.
void SetStreamThresholdSeconds(double /*seconds*/) {}
bool IsStreamedClip(int /*sound*/) { return false; }
std::size_t StreamedClipQueuedBytes(int /*sound*/) { return 0; }

}  // namespace platform
