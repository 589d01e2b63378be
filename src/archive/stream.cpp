/*
 * Keeps one position and one at-end flag over the virtual ReadAt: Read and Seek work on both,
 * while ReadSomeAt clamps the range and leaves them alone.
 */
#include "archive/stream.hpp"

#include <algorithm>

#include "archive/bytes.hpp"

namespace archive {

std::size_t Stream::Read(void* buffer, std::size_t n) {
  if ((buffer == nullptr && n != 0) || at_end_) return 0;
  if (position_ >= size_) {
    at_end_ = true;  // even for a read of 0 bytes
    return 0;
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - position_));
  if (want == 0) return 0;
  const std::size_t got = ReadAt(position_, static_cast<std::uint8_t*>(buffer), want);
  // Advances by what was delivered, not by what was asked, so after a short read the next one
  // resumes at the first missing byte.
  position_ += got;
  return got;
}

std::size_t Stream::ReadSomeAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= size_ || out.empty()) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  return ReadAt(offset, out.data(), want);
}

int Stream::Seek(std::int64_t offset, int origin) {
  const auto end = static_cast<std::int64_t>(size_);
  // An origin other than kSeekCur and kSeekEnd counts from 0.
  const std::int64_t base = origin == kSeekCur   ? static_cast<std::int64_t>(position_)
                            : origin == kSeekEnd ? end
                                                 : 0;
  std::int64_t target = 0;
  if (!CheckedAdd(base, offset, target)) target = offset < 0 ? 0 : end;
  position_ = static_cast<std::uint64_t>(std::clamp<std::int64_t>(target, 0, end));
  at_end_ = false;
  return 0;
}

}  // namespace archive
