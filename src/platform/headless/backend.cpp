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

#include "platform/audio_backend.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"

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

// ---- Audio (audio_backend.hpp) ----
//
// A port opens its audio device in audio_open and logs what it opened, holds
// each clip's played samples in audio_hold, plays them on voices, feeds
// streamed voices the pieces they ask for, and decodes what codecs the system
// has in audio_open_codec. Every rule about clips (which are held, streamed
// or refused, and what is logged) is the shared sound module's. Here there is
// no device: clips are still walked and judged by the shared code, with the
// same log lines as everywhere, and play silently, taking no time.

bool audio_open() {
  log_line("サウンドデバイスを開けませんでした：このバックエンドには音声出力がありません");
  return false;
}
void audio_close() {}
void audio_halt() {}
// Never called without a device; each says it failed.
int audio_hold(const PlayFormat& /*format*/, std::uint64_t /*played_bytes*/,
               const PieceReader& /*next*/) {
  return -1;
}
int audio_add_voice() { return -1; }
bool audio_play(int /*voice*/, int /*held*/) { return false; }
bool audio_sounding(int /*voice*/) { return false; }
bool audio_stream_start(int /*voice*/, const PlayFormat& /*format*/) { return false; }
bool audio_stream_wants(int /*voice*/) { return false; }
bool audio_stream_queue(int /*voice*/, std::span<const std::uint8_t> /*samples*/, bool /*last*/) {
  return false;
}
std::size_t audio_queued_bytes(int /*voice*/) { return 0; }
const char* audio_error() { return "no audio device"; }
void audio_pump() {}
// No codec: a clip in one is refused with the shared "no decoder" reason.
std::unique_ptr<CodecDecoder> audio_open_codec(std::span<const std::uint8_t> /*fmt*/,
                                               std::size_t /*piece_output*/) {
  return nullptr;
}

}  // namespace platform
