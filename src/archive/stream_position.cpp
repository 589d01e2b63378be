/*
 * Fills a buffer from an explicit offset with pread, which leaves the descriptor's own file
 * position alone.
 */
#include "archive/stream_position.hpp"

#include <unistd.h>

#include <cerrno>

namespace archive {

std::size_t PreadAll(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    // A signal came before any byte was read, so the same range is asked for again.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace archive
