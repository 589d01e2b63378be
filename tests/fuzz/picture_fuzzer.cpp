// Arbitrary bytes as a picture and its "_a" companion: the first two bytes
// (little-endian) give the picture's length, the rest is the companion (none
// when empty). Both are decoded from memory and finished by the alpha rules.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/png_decode.hpp"

namespace {

void CheckShape(const platform::DecodedPng& image) {
  if (image.width < 1 || image.height < 1 ||
      image.width > static_cast<int>(platform::kMaxPngSide) ||
      image.height > static_cast<int>(platform::kMaxPngSide) ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t length = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  const std::span<const std::uint8_t> picture_bytes(data + 2, length);
  const std::span<const std::uint8_t> companion_bytes(data + 2 + length, size - 2 - length);

  platform::DecodedPng picture;
  if (!platform::decode_png(picture_bytes, picture)) return 0;
  CheckShape(picture);
  platform::DecodedPng companion;
  const bool with_companion =
      !companion_bytes.empty() && platform::decode_png(companion_bytes, companion);
  if (with_companion) CheckShape(companion);
  const bool had_alpha = picture.has_alpha;
  const platform::CompanionUse use =
      platform::finish_alpha(picture, with_companion ? &companion : nullptr);
  if (use == platform::CompanionUse::kApplied && !picture.has_alpha) std::abort();
  if (use != platform::CompanionUse::kApplied && !had_alpha) {
    // Colour-keyed: every pixel fully transparent black or fully opaque.
    for (std::uint32_t p : picture.pixels) {
      if (p != 0 && (p >> 24) != 0xFF) std::abort();
    }
  }
  return 0;
}
