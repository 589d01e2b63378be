// The life cycle on Linux: the lock file's place and trust, a missing
// display, and SDL's quit, close and focus events reaching the pump.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ScratchDirectory;

// Holds the single-instance lock the way a running copy does.
class HeldLock {
 public:
  HeldLock() : fd_(::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// Sets environment variables for one scope (nullopt unsets one), then puts
// the old values back.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A lock file that cannot be opened is no running copy: the game says why and runs.
TEST(Lifecycle, UnusableLockFileIsReportedAndTheGameRuns) {
  ScratchDirectory dir;
  ScopedEnvironment env({{"XDG_RUNTIME_DIR", (dir.path() / "missing").string()}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(InitPlatform(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(LineCount(said), 1u) << said;
  EXPECT_NE(said.find("cannot lock"), std::string::npos) << said;
  EXPECT_EQ(PresentBackBuffer(), 0);
  ShutdownPlatform();
  EXPECT_NE(platform_test::ReadFile("Log.txt").find(
                ":多重起動を防ぐロックを取れないため、ロックなしで動きます："),
            std::string::npos);
}

// Without XDG_RUNTIME_DIR, another user could create and hold a lock file in
// the shared temporary folder (/tmp/D123987X-<uid>.lock, once) and keep the
// game from ever starting. The lock lives in a 0700 folder of this user's
// under TMPDIR instead; one that anyone else may enter is not trusted.
TEST(Lifecycle, LockPlantedByAnotherUserNeitherStopsNorFoolsTheGame) {
  ScratchDirectory dir;
  ScopedEnvironment env({{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", dir.path().string()}});
  ASSERT_EQ(LockPath().rfind(dir.path().string() + "/", 0), 0u) << LockPath();
  {
    // The private folder made by someone else, open to all, its lock held.
    std::filesystem::remove_all(std::filesystem::path(LockPath()).parent_path());
    std::filesystem::create_directory(std::filesystem::path(LockPath()).parent_path());
    std::filesystem::permissions(std::filesystem::path(LockPath()).parent_path(),
                                 std::filesystem::perms::all);
    HeldLock planted;
    ASSERT_TRUE(planted.held());
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitPlatform(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is not a private directory"), std::string::npos) << said;
    EXPECT_EQ(PresentBackBuffer(), 0);
    ShutdownPlatform();
    EXPECT_NE(platform_test::ReadFile("Log.txt").find("is not a private directory"),
              std::string::npos);
  }
  {
    // Its own private folder works as the lock's place: a second copy stops.
    std::filesystem::remove_all(std::filesystem::path(LockPath()).parent_path());
    ASSERT_EQ(InitPlatform(), 0);
    const auto mode = std::filesystem::status(std::filesystem::path(LockPath()).parent_path());
    EXPECT_EQ(mode.permissions(), std::filesystem::perms::owner_all);
    HeldLock second;
    EXPECT_FALSE(second.held());
    ShutdownPlatform();
  }
}

// With SDL_VIDEODRIVER=x11 SDL tries nothing else, so its own failure is the
// one reported (the fallback to the offscreen driver is tested end to end).
TEST(Lifecycle, NoDisplayIsReportedOnStderrAndInTheLog) {
  struct Case {
    const char* name;
    std::optional<std::string> display;
    const char* said;
  };
  const Case cases[] = {
      {"nothing set", std::nullopt, "DISPLAY and WAYLAND_DISPLAY are both unset"},
      {"no server there", ":4093", "cannot open a window on DISPLAY=':4093'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ScopedEnvironment env(
        {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", std::nullopt}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitPlatform(), kNoDisplay);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(said), 1u) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("set DISPLAY"), std::string::npos) << said;
    EXPECT_NE(platform_test::ReadFile("Log.txt").find("表示先がありません"), std::string::npos);
    EXPECT_EQ(PresentBackBuffer(), -1);
    EXPECT_EQ(ShutdownPlatform(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitPlatform(), kNoDisplay) << "the lock was released";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ShutdownPlatform(), 0);
  }
}

TEST(Lifecycle, PumpFailsFromTheFirstQuitOrCloseOnAndStaysFailed) {
  struct Case {
    const char* name;
    SDL_Event event;
  };
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  for (const Case& c : {Case{"quit", quit}, Case{"close box", close}}) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_EQ(InitPlatform(), 0);
    EXPECT_EQ(PumpMessages(), 0);
    SDL_Event event = c.event;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PresentBackBuffer(), -1);
    EXPECT_EQ(PlayClip(-1), -1);
    EXPECT_EQ(ShutdownPlatform(), 0);
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

SDL_Event WindowEvent(SDL_WindowEventID id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = static_cast<Uint8>(id);
  return e;
}

TEST(Lifecycle, PumpHoldsWhileInactiveUntilActiveAgainOrClosed) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  struct Case {
    const char* name;
    std::vector<SDL_Event> leave;  // pushed before the pump
    SDL_Event resume;              // pushed later from another thread
    int result;
  };
  const Case cases[] = {
      {"focus lost, regained",
       {WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST)},
       WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED),
       0},
      {"minimised, restored",
       {WindowEvent(SDL_WINDOWEVENT_MINIMIZED)},
       WindowEvent(SDL_WINDOWEVENT_RESTORED),
       0},
      {"focus lost, then closed",
       {WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST)},
       quit,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_EQ(InitPlatform(), 0);
    for (SDL_Event e : c.leave) SDL_PushEvent(&e);
    std::atomic<bool> resumed{false};
    std::thread resumer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      resumed = true;
      SDL_Event e = c.resume;
      SDL_PushEvent(&e);
    });
    EXPECT_EQ(PumpMessages(), c.result);
    EXPECT_TRUE(resumed) << "the pump returned while the window was inactive";
    resumer.join();
    ShutdownPlatform();
  }
}

}  // namespace
}  // namespace platform
