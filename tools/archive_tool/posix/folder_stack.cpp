#include "folder_stack.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tool {
namespace {

// How many folders a stack keeps open: 64 at most, and a quarter of the
// limit on open files, so that a low `ulimit -n` leaves room for the
// archive, the files being read or written and the threads' own.
std::size_t MaxOpen() {
  static const std::size_t max_open = [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return std::size_t{64};
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 2, 64);
  }();
  return max_open;
}

}  // namespace

FolderStack::FolderStack(int root_fd) { Push(root_fd); }

FolderStack::~FolderStack() {
  for (const Level& level : levels_) {
    if (level.fd >= 0) ::close(level.fd);
  }
}

void FolderStack::Push(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  levels_.push_back({fd, st.st_dev, st.st_ino});
  // Keep the target and the deepest MaxOpen() - 1 folders open.
  if (levels_.size() - lowest_open_ >= MaxOpen()) {
    ::close(levels_[lowest_open_].fd);
    levels_[lowest_open_].fd = -1;
    ++lowest_open_;
  }
}

int FolderStack::At(std::uint32_t depth) {
  while (levels_.size() > std::size_t{depth} + 1) {
    Level top = levels_.back();
    levels_.pop_back();
    Level& parent = levels_.back();
    if (parent.fd < 0) {
      // The child must stay open until here, since its ".." is the way to the parent.
      const int fd = ::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st {};
      if (fd >= 0 &&
          (::fstat(fd, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino)) {
        ::close(fd);
        ::close(top.fd);
        errno = ESTALE;  // the folder was moved while we worked in it
        return -1;
      }
      parent.fd = fd;
      lowest_open_ = levels_.size() - 1;
    }
    ::close(top.fd);
    if (parent.fd < 0) return -1;
  }
  if (lowest_open_ > levels_.size()) lowest_open_ = levels_.size();
  return levels_.back().fd;
}

}  // namespace tool
