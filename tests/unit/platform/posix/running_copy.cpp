// A running copy on a POSIX system: the exclusive lock on the lock file taken.
#include "running_copy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform_testing.hpp"

namespace platform_test {

RunningCopy::RunningCopy() {
  const int fd = ::open(platform::LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  held_ = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  state_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

RunningCopy::~RunningCopy() {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(state_));
  if (fd >= 0) ::close(fd);
}

}  // namespace platform_test
