#include "archive/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace archive {

std::size_t PreadAll(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::unique_ptr<LooseFile> LooseFile::Open(const char* path) {
  // O_NONBLOCK keeps a FIFO from blocking the open until a writer comes (for
  // ever, in place of an asset); only regular files are then kept, and on
  // them the flag changes nothing.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  try {
    return std::unique_ptr<LooseFile>(new LooseFile(fd, static_cast<std::uint64_t>(st.st_size)));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    throw;
  }
}

LooseFile::~LooseFile() { ::close(fd_); }

std::size_t LooseFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  return PreadAll(fd_, out, n, offset);
}

}  // namespace archive
