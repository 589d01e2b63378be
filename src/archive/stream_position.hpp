// The read position that loose files and files inside archives share: reads
// are clamped to the size, a read at the end sets the at-end flag, and seeks
// are clamped to 0..size and clear it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace archive {

struct StreamPosition {
  std::uint64_t position = 0;
  bool at_end = false;

  // How many of n bytes a read at the current position may deliver: 0 at the
  // end (setting the flag), otherwise min(n, size - position).
  std::size_t Claim(std::size_t n, std::uint64_t size) {
    if (at_end) return 0;
    if (position >= size) {
      at_end = true;
      return 0;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, size - position));
  }

  void Advance(std::size_t delivered) {
    position += delivered;
    at_end = false;
  }

  // origin 0: from the start, 1: from the current position, 2: from the end.
  void Seek(std::int64_t offset, int origin, std::uint64_t size) {
    const auto end = static_cast<std::int64_t>(size);
    const std::int64_t base = origin == 1   ? static_cast<std::int64_t>(position)
                              : origin == 2 ? end
                                            : 0;
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : end;
    position = static_cast<std::uint64_t>(std::clamp<std::int64_t>(target, 0, end));
    at_end = false;
  }
};

// Reads n bytes at `offset` of `fd`, retrying short reads and interruptions;
// returns the bytes read (fewer at the end of the file or on an error).
std::size_t PreadAll(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset);

}  // namespace archive
