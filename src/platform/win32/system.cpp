// The life cycle's system part on Windows: the single-instance rule (a window
// of class "D123987X" already there, or the named mutex taken by a copy that
// is still starting), the working directory, the finest timer resolution
// while the platform runs, and the line for the person who started the game.
// (The screen saver is the window's: screen_saver.hpp.)
#include <direct.h>
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/win32/wide.hpp"
#include "platform/backend.hpp"
#include "platform/log.hpp"
#include "platform/platform_testing.hpp"
#include "platform/win32/window_class.hpp"

namespace platform {
namespace {

struct SystemState {
  HANDLE mutex = nullptr;
  bool started = false;
  bool timer_period_set = false;
};

SystemState& state() {
  static SystemState s;
  return s;
}

// The program's file name without folder and extension, for the user's line.
std::string program_name() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length < MAX_PATH ? length : 0);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  if (const std::size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
  return name.empty() ? "janken" : archive::win32::Narrow(name);
}

}  // namespace

// A line on stderr when the program has one (started from a console, or with
// its output redirected); otherwise for a debugger, the only listener a
// windowed program has.
void tell_user(const std::string& text) {
  const std::string line = program_name() + ": " + text + "\n";
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  } else {
    OutputDebugStringW(archive::win32::Widen(line).c_str());
  }
}

InstanceLock take_instance_lock(std::string& problem) {
  SystemState& s = state();
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, win32::kInstanceMutex);
  const DWORD error = GetLastError();
  // A mutex that exists (or exists but is not ours to open) is a copy that is
  // starting or running.
  const bool taken_elsewhere =
      (mutex != nullptr && error == ERROR_ALREADY_EXISTS) || error == ERROR_ACCESS_DENIED;
  if (taken_elsewhere || FindWindowW(win32::kWindowClass, nullptr) != nullptr) {
    if (mutex != nullptr) CloseHandle(mutex);
    tell_user("a copy is already running (its window or its " +
              archive::win32::Narrow(win32::kInstanceMutex) + " mutex exists); this one ends");
    return InstanceLock::kHeldElsewhere;
  }
  if (mutex == nullptr) {
    // Not a running copy: the window check above still holds.
    problem = LockPath() + ": error " + std::to_string(error);
    tell_user("cannot create " + problem + "; only the window check keeps a second copy out");
  }
  s.mutex = mutex;
  return InstanceLock::kTaken;
}

void release_instance_lock() {
  SystemState& s = state();
  if (s.mutex != nullptr) CloseHandle(s.mutex);
  s.mutex = nullptr;
}

std::string current_directory() {
  std::string directory;
  if (wchar_t* cwd = _wgetcwd(nullptr, 0)) {
    directory = archive::win32::Narrow(cwd);
    std::free(cwd);
  }
  return directory;
}

bool change_directory(const std::string& directory) {
  return _wchdir(archive::win32::Widen(directory).c_str()) == 0;
}

int system_start() {
  SystemState& s = state();
  s.started = true;
  s.timer_period_set = timeBeginPeriod(1) == TIMERR_NOERROR;
  return 0;
}

void system_stop() {
  SystemState& s = state();
  if (!s.started) return;
  if (s.timer_period_set) timeEndPeriod(1);
  const HANDLE mutex = s.mutex;
  s = SystemState{};
  s.mutex = mutex;  // the lock is released on its own, after the log closes
}

std::string LockPath() { return archive::win32::Narrow(win32::kInstanceMutex); }

}  // namespace platform
