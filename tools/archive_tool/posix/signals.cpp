#include "signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace tool {
namespace {

// SIGQUIT too: Ctrl-\ is an interruption like Ctrl-C, only with a core dump.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the handler: only what is async-signal-safe to use.
volatile sig_atomic_t g_armed = 0;
int g_dir_fd = AT_FDCWD;
char g_name[4096];

void OnSignal(int signal) {
  if (g_armed != 0) ::unlinkat(g_dir_fd, g_name, 0);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Runs `change` with the watched signals blocked, so the handler never sees a
// half-written name.
template <typename Change>
void Guarded(Change change) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  change();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : kSignals) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // A signal ignored by our parent (nohup) stays ignored.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace

static_assert(sizeof(sigset_t) <= sizeof(unsigned long long[16]));

SignalsHeld::SignalsHeld() {
  InstallOnce();
  sigset_t block;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_));
}

SignalsHeld::~SignalsHeld() {
  sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

void RemoveOnSignal(int dir_fd, const std::string& name) {
  InstallOnce();
  Guarded([&] {
    g_armed = 0;
    if (name.size() >= sizeof g_name) return;
    std::memcpy(g_name, name.c_str(), name.size() + 1);
    g_dir_fd = dir_fd;
    g_armed = 1;
  });
}

void KeepOnSignal() {
  Guarded([] { g_armed = 0; });
}

}  // namespace tool
