// PNG files to straight-alpha pixels, and the alpha rules that finish them.
// No file layer: the bytes come through `PngInput`, so the same decoder serves
// the loader (fed from the asset file layer) and the fuzzer (fed from memory).
//
// decode_png(PngInput&) is the system's part (libpng in libs/, the Windows
// Imaging Component in win32/); both give the same pixels and the same
// has_alpha for the same file. Both read the file through PngChunkWalk
// (png_chunks.hpp), which decides what a decoder is handed and which files
// are refused; the rest is shared too (png_rules.cpp, png_pixels.hpp).
//
// The work any file can cause is bounded: sides above kMaxPngSide and
// pictures of more than kMaxPicturePixels are refused, metadata chunks never
// reach a decoder, and no buffer is taken that the file is too small to fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

inline constexpr std::uint32_t kMaxPngSide = 8192;
// 32 MiB of pixels: the most a picture's drawing form may hold (picture.cpp
// bounds the whole form), so a decoder refuses more before taking buffers.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{8} << 20;

struct DecodedPng {
  int width = 0;
  int height = 0;
  bool has_alpha = false;             // by the colour type and tRNS rules
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
};

// Where the decoder reads from.
class PngInput {
 public:
  virtual ~PngInput() = default;
  // Delivers up to `n` bytes; fewer only at the end or on an error.
  virtual std::size_t Read(void* out, std::size_t n) = 0;
  // The number of bytes the input holds, or -1 when it cannot tell.
  virtual std::int64_t Size() = 0;
};

// Bytes in memory as a decoder's input.
class MemoryPngInput final : public PngInput {
 public:
  explicit MemoryPngInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t Read(void* out, std::size_t n) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// What a decode cost, for tests that hold it to its bounds.
struct PngCost {
  std::size_t peak_bytes = 0;  // the most memory held at once, libpng's and ours
};

// Decodes a whole PNG. False for anything that is not a complete, valid PNG
// within the bounds. Throws std::bad_alloc when the machine has less memory
// than the bounds allow, with nothing of the decode left held.
bool decode_png(PngInput& input, DecodedPng& out, PngCost* cost = nullptr);
bool decode_png(std::span<const std::uint8_t> bytes, DecodedPng& out, PngCost* cost = nullptr);

enum class CompanionUse { kNone, kApplied, kWrongSize };

// The rules that finish a picture: a companion of the same size ("_a") gives
// the alpha channel (its red channel; masks are grey); a picture left without
// alpha gets it from the colour key, pixels exactly black becoming
// transparent. `companion` may be null.
CompanionUse finish_alpha(DecodedPng& picture, const DecodedPng* companion);

}  // namespace platform
