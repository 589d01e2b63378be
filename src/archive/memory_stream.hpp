// Bytes in memory as a stream: an archive held in memory opens from one
// without a file. The bytes are not copied and must outlive the stream.
#pragma once

#include <algorithm>
#include <span>

#include "archive/stream.hpp"

namespace archive {

class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes)
      : Stream(bytes.size()), bytes_(bytes) {}

 private:
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
    return n;
  }

  std::span<const std::uint8_t> bytes_;
};

}  // namespace archive
