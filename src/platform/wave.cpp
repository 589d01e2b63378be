#include "platform/wave.hpp"

#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kHeaderSize = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kFormatRecordSize = 16;

bool has_id(std::span<const std::uint8_t> b, std::size_t offset, const char* id) {
  return std::memcmp(b.data() + offset, id, 4) == 0;
}

}  // namespace

WaveWalk walk_wave(std::span<const std::uint8_t> file) {
  WaveWalk walk;
  if (file.size() < kHeaderSize || !has_id(file, 0, "RIFF") || !has_id(file, 8, "WAVE")) {
    walk.error = WaveError::kNotRiffWave;
    return walk;
  }
  // The RIFF size may only shorten the walk: a file cut short is bounded by
  // the bytes we have, one with trailing bytes by what the header declares.
  // A size that does not even cover "WAVE" names no chunks at all; below it
  // the walk's invariant kHeaderSize <= pos <= end <= file.size() would fail.
  std::size_t end = file.size();
  std::uint64_t declared_end = static_cast<std::uint64_t>(read_le32(file, 4)) + 8;
  if (declared_end < kHeaderSize) {
    walk.error = WaveError::kRiffTooSmall;
    return walk;
  }
  if (declared_end < end) end = static_cast<std::size_t>(declared_end);

  bool have_fmt = false;
  bool seen_bext = false;
  std::size_t pos = kHeaderSize;
  while (end - pos >= kChunkHeaderSize) {
    std::size_t size = read_le32(file, pos + 4);
    std::size_t body = pos + kChunkHeaderSize;
    if (size > end - body) {
      walk.error = WaveError::kChunkTooLarge;
      return walk;
    }
    if (!have_fmt) {
      if (has_id(file, pos, "fmt ")) {
        if (size < kFormatRecordSize) {
          walk.error = WaveError::kFmtTooSmall;
          return walk;
        }
        have_fmt = true;
        walk.layout.fmt_offset = body;
        walk.layout.fmt_size = size;
      } else if (has_id(file, pos, "bext") && !seen_bext) {
        seen_bext = true;
      } else {
        walk.error = WaveError::kFmtNotFirst;
        return walk;
      }
    } else if (has_id(file, pos, "data")) {
      walk.layout.data_offset = body;
      walk.layout.data_size = size;
      return walk;
    }
    std::size_t padded = size + (size & 1);
    if (padded > end - body) break;  // a final odd chunk without its pad byte
    pos = body + padded;
  }
  walk.error = have_fmt ? WaveError::kNoData : WaveError::kFmtNotFirst;
  return walk;
}

}  // namespace platform
