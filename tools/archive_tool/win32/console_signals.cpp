#include "console_signals.hpp"

#include <windows.h>

namespace tool::win32 {
namespace {

// One lock for the watched name, taken by the handler too; a critical section
// may be entered again by the thread that holds it.
CRITICAL_SECTION& Lock() {
  static CRITICAL_SECTION lock = [] {
    CRITICAL_SECTION made;
    InitializeCriticalSection(&made);
    return made;
  }();
  return lock;
}

std::wstring& Watched() {
  static std::wstring path;
  return path;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  EnterCriticalSection(&Lock());
  if (Watched().empty()) {
    LeaveCriticalSection(&Lock());
    return FALSE;  // the next handler, the system's own, ends the process
  }
  // Open with FILE_SHARE_DELETE: it goes when the process's handle closes.
  DeleteFileW(Watched().c_str());
  // Ended here, with the status Windows gives an interrupted program (the
  // system's own handler exits with 0 under Wine), and still holding the
  // lock, so that nothing is watched anew meanwhile.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

void InstallOnce() {
  static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  (void)installed;
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
  InstallOnce();
  EnterCriticalSection(&Lock());
}

InterruptsHeld::~InterruptsHeld() { LeaveCriticalSection(&Lock()); }

void RemoveOnInterrupt(const std::wstring& path) {
  const InterruptsHeld held;
  Watched() = path;
}

void KeepOnInterrupt() {
  const InterruptsHeld held;
  Watched().clear();
}

}  // namespace tool::win32
