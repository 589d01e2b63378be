// What every PNG decoder shares: reading from memory, and the rules that
// finish a decoded picture (the "_a" companion and the colour key).
#include <algorithm>
#include <cstring>

#include "platform/png_decode.hpp"

namespace platform {
namespace {

// Memory input is wrapped as a PngInput and handed to the shared decoder; afterwards a companion's
// alpha, where applied, rules out the colour key.
constexpr std::uint32_t kColourKey = 0x000000;

}  // namespace

std::size_t MemoryPngInput::Read(void* out, std::size_t n) {
  // position_ never passes the size, so the subtraction cannot wrap; at the end n becomes 0.
  n = std::min(n, bytes_.size() - position_);
  if (n > 0) std::memcpy(out, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

bool decode_png(std::span<const std::uint8_t> bytes, DecodedPng& out, PngCost* cost) {
  MemoryPngInput input(bytes);
  return decode_png(input, out, cost);
}

CompanionUse finish_alpha(DecodedPng& picture, const DecodedPng* companion) {
  CompanionUse use = CompanionUse::kNone;
  if (companion != nullptr) {
    if (companion->width != picture.width || companion->height != picture.height) {
      use = CompanionUse::kWrongSize;
    } else {
      for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // Red moves up into the alpha byte: companion 0xFF804020 turns 0xFF112233 into 0x80112233.
        picture.pixels[i] = (picture.pixels[i] & 0x00FFFFFFu) | (companion->pixels[i] & 0x00FF0000u)
                                                                    << 8;
      }
      picture.has_alpha = true;
      use = CompanionUse::kApplied;
    }
  }
  // A companion of the wrong size leaves has_alpha as decoded, so the key can still apply.
  if (!picture.has_alpha) {
    for (std::uint32_t& p : picture.pixels) {
      // 0xFF000000 becomes 0, while 0xFF000001 stays opaque.
      p = (p & 0x00FFFFFFu) == kColourKey ? (p & 0x00FFFFFFu) : (p | 0xFF000000u);
    }
  }
  return use;
}

}  // namespace platform
