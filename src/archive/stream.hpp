// The one stream type of the file layer: a read-only file of known size with a
// position of its own, whether it is a loose file or a file inside an archive.
// Reads are clamped to the size, a read at the end sets the at-end flag, and
// seeks are clamped to 0..size and clear it. A kind of file only says how to
// read bytes at an offset; closing is destroying the stream. Archives are read
// from streams too: a loose file, bytes in memory, a file inside an archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace archive {

// Seek origins.
inline constexpr int kSeekSet = 0;
inline constexpr int kSeekCur = 1;
inline constexpr int kSeekEnd = 2;

class Stream {
 public:
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Delivers up to n bytes at the current position: 0 once the position is at
  // the end (which sets the at-end flag), otherwise min(n, size - position),
  // or fewer when the file shrank or failed under us.
  std::size_t Read(void* buffer, std::size_t n);
  // Moves the position by `offset` from `origin` (kSeekSet, kSeekCur or
  // kSeekEnd), clamped to 0..size; clears the at-end flag. Returns 0.
  int Seek(std::int64_t offset, int origin);
  std::int64_t Tell() const { return static_cast<std::int64_t>(position_); }
  // Reads up to out.size() bytes at `offset`, clamped to the size, without
  // touching the position or the at-end flag; returns the bytes delivered.
  // An archive reads its file through this, from any number of threads when
  // the kind of stream allows it (every kind here does).
  std::size_t ReadSomeAt(std::uint64_t offset, std::span<std::uint8_t> out);
  // True once a read was attempted at the end, until the next seek.
  bool AtEnd() const { return at_end_; }
  std::uint64_t size() const { return size_; }

 protected:
  explicit Stream(std::uint64_t size) : size_(size) {}
  // Reads n bytes at `offset` into `out`, where 0 < n and offset + n <= size;
  // returns how many were delivered.
  virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;

 private:
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  bool at_end_ = false;
};

}  // namespace archive
