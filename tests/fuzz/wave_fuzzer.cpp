// Arbitrary bytes as a WAVE file: the chunk walk, then every byte of the
// format record and the sample data it reports, so that the sanitizers see
// any layout that reaches outside the file.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/wave.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const platform::WaveWalk walk = platform::walk_wave(file);
  if (walk.error != platform::WaveError::kNone) return 0;
  const platform::WaveLayout& l = walk.layout;
  if (l.fmt_size < 16 || l.fmt_offset + l.fmt_size > size || l.data_offset + l.data_size > size ||
      l.fmt_offset < 20 || l.data_offset < l.fmt_offset + l.fmt_size) {
    std::abort();
  }
  volatile std::uint32_t sum = platform::read_le16(file, l.fmt_offset) +
                               platform::read_le32(file, l.fmt_offset + l.fmt_size - 4);
  for (std::size_t i = 0; i < l.data_size; ++i) sum = sum + data[l.data_offset + i];
  return 0;
}
