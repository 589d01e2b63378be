#include "platform/wave.hpp"

#include <cstring>

#include "archive/bytes.hpp"

namespace platform {
namespace {

constexpr std::size_t kHeaderSize = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeaderSize = 8;

bool has_id(std::span<const std::uint8_t> b, const char* id) {
  return std::memcmp(b.data(), id, 4) == 0;
}

WaveWalk failed(WaveError error) {
  WaveWalk walk;
  walk.error = error;
  return walk;
}

}  // namespace

WaveWalk walk_wave(const WaveSource& source) {
  std::array<std::uint8_t, kHeaderSize> header;
  if (source.size < kHeaderSize) return failed(WaveError::kNotRiffWave);
  if (!source.read(0, header)) return failed(WaveError::kUnreadable);
  if (!has_id(header, "RIFF") || !has_id(std::span(header).subspan(8), "WAVE")) {
    return failed(WaveError::kNotRiffWave);
  }
  // The RIFF size may only shorten the walk: a file cut short is bounded by
  // the bytes we have, one with trailing bytes by what the header declares.
  // A size that does not even cover "WAVE" names no chunks at all; below it
  // the walk's invariant kHeaderSize <= pos <= end <= source.size would fail.
  std::uint64_t end = source.size;
  std::uint64_t declared_end = static_cast<std::uint64_t>(archive::ReadLe32(header, 4)) + 8;
  if (declared_end < kHeaderSize) return failed(WaveError::kRiffTooSmall);
  if (declared_end < end) end = declared_end;

  WaveWalk walk;
  bool have_fmt = false;
  bool seen_bext = false;
  std::uint64_t pos = kHeaderSize;
  std::array<std::uint8_t, kChunkHeaderSize> chunk;
  while (end - pos >= kChunkHeaderSize) {
    if (!source.read(pos, chunk)) return failed(WaveError::kUnreadable);
    std::uint64_t size = archive::ReadLe32(chunk, 4);
    std::uint64_t body = pos + kChunkHeaderSize;
    if (size > end - body) return failed(WaveError::kChunkTooLarge);
    if (!have_fmt) {
      if (has_id(chunk, "fmt ")) {
        if (size < kFormatRecordSize) return failed(WaveError::kFmtTooSmall);
        if (!source.read(body, walk.format_record)) return failed(WaveError::kUnreadable);
        have_fmt = true;
        walk.layout.fmt_offset = static_cast<std::size_t>(body);
        walk.layout.fmt_size = static_cast<std::size_t>(size);
      } else if (has_id(chunk, "bext") && !seen_bext) {
        seen_bext = true;
      } else {
        return failed(WaveError::kFmtNotFirst);
      }
    } else if (has_id(chunk, "data")) {
      walk.layout.data_offset = static_cast<std::size_t>(body);
      walk.layout.data_size = static_cast<std::size_t>(size);
      return walk;
    }
    std::uint64_t padded = size + (size & 1);
    if (padded > end - body) break;  // a final odd chunk without its pad byte
    pos = body + padded;
  }
  return failed(have_fmt ? WaveError::kNoData : WaveError::kFmtNotFirst);
}

WaveWalk walk_wave(std::span<const std::uint8_t> file) {
  WaveSource source;
  source.size = file.size();
  source.read = [file](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > file.size() || out.size() > file.size() - offset) return false;
    std::memcpy(out.data(), file.data() + offset, out.size());
    return true;
  };
  return walk_wave(source);
}

}  // namespace platform
