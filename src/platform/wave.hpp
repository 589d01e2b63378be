// The RIFF/WAVE chunk walker. A WAVE file is "RIFF", a 32-bit little-endian
// size, "WAVE", then chunks of a four-byte id, a 32-bit little-endian size and
// that many bytes, padded with one byte when the size is odd. Our clips must
// have the "fmt " chunk first (one "bext" chunk may precede it); any other
// chunks after it are skipped until "data", where the walk stops. Every size
// is checked against the bytes actually present before it is used.
//
// The walker reads only the chunk headers and the format record, so a clip
// can be judged before its samples are read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace platform {

enum class WaveError {
  kNone,
  kNotRiffWave,    // no "RIFF" ... "WAVE" header
  kRiffTooSmall,   // the RIFF size does not even cover "WAVE" (0 in an unfinished recording)
  kFmtNotFirst,    // some chunk other than one "bext" comes before "fmt "
  kFmtTooSmall,    // "fmt " shorter than the 16 bytes of a format record
  kChunkTooLarge,  // a chunk's size runs past the end of the file
  kNoData,         // the chunks end without a "data" chunk
  kUnreadable,     // a read inside the file's size failed
};

inline constexpr std::size_t kFormatRecordSize = 16;

struct WaveLayout {
  std::size_t fmt_offset = 0;
  std::size_t fmt_size = 0;
  std::size_t data_offset = 0;
  std::size_t data_size = 0;
};

struct WaveWalk {
  WaveError error = WaveError::kNone;
  WaveLayout layout;
  // The first 16 bytes of "fmt ": format tag, channels, rate, byte rate,
  // block size, bits per sample.
  std::array<std::uint8_t, kFormatRecordSize> format_record{};
};

// A file of `size` bytes, read by `read`: exactly out.size() bytes at
// `offset`, false when they cannot be read.
struct WaveSource {
  std::uint64_t size = 0;
  std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)> read;
};

WaveWalk walk_wave(const WaveSource& source);

// The same walk over a file held whole in memory.
WaveWalk walk_wave(std::span<const std::uint8_t> file);

}  // namespace platform
