// The life cycle's POSIX part, for every backend on a POSIX system: the
// single-instance lock (an exclusive flock on a file named after the window
// class "D123987X"), the working directory, and the line on stderr for the
// person who started the game.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.hpp"
#include "platform/platform_testing.hpp"

namespace platform {
namespace {

constexpr char kLockName[] = "D123987X";

int& lock_fd() {
  static int fd = -1;
  return fd;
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
