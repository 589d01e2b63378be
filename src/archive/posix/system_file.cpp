// SystemFile on POSIX: a descriptor read with pread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/file_io.hpp"

namespace archive {
namespace {

// The last write time in nanoseconds.
std::uint64_t WriteTime(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

FileOpenStatus SystemFile::Open(const std::string& path, SystemFile* file, std::string* reason) {
  // O_NONBLOCK keeps a FIFO from blocking the open until a writer comes (for
  // ever); only regular files are then kept, and on them the flag changes
  // nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (reason != nullptr) *reason = std::strerror(errno);
    return errno == ENOENT || errno == ENOTDIR ? FileOpenStatus::kMissing
                                               : FileOpenStatus::kUnreadable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (reason != nullptr) *reason = std::strerror(errno);
    ::close(fd);
    return FileOpenStatus::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    if (reason != nullptr) *reason = "not a regular file";
    ::close(fd);
    return FileOpenStatus::kNotRegular;
  }
  file->Close();
  file->handle_ = fd;
  file->size_ = static_cast<std::uint64_t>(st.st_size);
  file->written_ = WriteTime(st);
  return FileOpenStatus::kOk;
}

bool SystemFile::Changed() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return true;
  return static_cast<std::uint64_t>(st.st_size) != size_ || WriteTime(st) != written_;
}

void SystemFile::Close() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

std::size_t SystemFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
  const int fd = static_cast<int>(handle_);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace archive
