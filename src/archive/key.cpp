#include "archive/key.hpp"

#include <cstring>

namespace archive {

void ScrambleBytes(std::span<std::uint8_t> data, std::uint64_t file_offset, const ArchiveKey& key) {
  // 96 bytes is a multiple of both the key size and the vector widths, so the
  // inner loop runs over whole chunks with a fixed pattern and vectorises.
  constexpr std::size_t kChunk = 96;
  static_assert(kChunk % kKeySize == 0);
  std::uint8_t pattern[kChunk];
  const std::size_t phase = static_cast<std::size_t>(file_offset % kKeySize);
  for (std::size_t i = 0; i < kChunk; ++i) pattern[i] = key[(phase + i) % kKeySize];

  std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left >= kChunk) {
    for (std::size_t i = 0; i < kChunk; ++i) p[i] ^= pattern[i];
    p += kChunk;
    left -= kChunk;
  }
  for (std::size_t i = 0; i < left; ++i) p[i] ^= pattern[i];
}

}  // namespace archive
