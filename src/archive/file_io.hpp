// File I/O on descriptors: the pread loop that the archive reader and loose
// files share, and loose files on disk as streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/stream.hpp"

namespace archive {

// Reads n bytes at `offset` of `fd`, retrying short reads and interruptions;
// returns the bytes read (fewer at the end of the file or on an error).
std::size_t PreadAll(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset);

// A loose file, read with pread so that the position is the stream's own. Its
// size is taken when it is opened; a file that shrinks later delivers what is
// still there.
class LooseFile final : public Stream {
 public:
  // nullptr when `path` cannot be opened or is not a regular file; throws
  // std::bad_alloc, with nothing left open, when there is no memory for it.
  static std::unique_ptr<LooseFile> Open(const char* path);
  ~LooseFile() override;

 private:
  LooseFile(int fd, std::uint64_t size) : Stream(size), fd_(fd) {}
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;

  int fd_;
};

}  // namespace archive
