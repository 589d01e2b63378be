#include "platform/sound_format.hpp"

#include <algorithm>
#include <cstring>

#include "archive/bytes.hpp"

namespace platform {
namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The extensible record: the 16-byte format record, cbSize (22 or more),
// valid bits, the speaker mask, and a sub-format GUID whose first four bytes
// are the format tag the record stands for and whose other twelve are fixed.
constexpr std::size_t kExtensibleSize = 40;
constexpr std::uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                             0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The format tag an extensible record stands for, or 0 when the record is
// cut short or names a sub-format outside the family of format tags.
std::uint32_t extensible_tag(std::span<const std::uint8_t> fmt) {
  if (fmt.size() < kExtensibleSize || archive::ReadLe16(fmt, 16) < kExtensibleSize - 18) return 0;
  if (std::memcmp(fmt.data() + 28, kSubFormatTail, sizeof kSubFormatTail) != 0) return 0;
  const std::uint32_t tag = archive::ReadLe32(fmt, 24);
  return tag <= 0xFFFF ? tag : 0;
}

}  // namespace

ClipFormat read_format(std::span<const std::uint8_t> fmt) {
  ClipFormat result;
  std::uint32_t tag = archive::ReadLe16(fmt, 0);
  if (tag == kTagExtensible) {
    tag = extensible_tag(fmt);
    if (tag == 0) return result;  // kInvalid: an extensible record we cannot read
    result.plain.channel_mask = archive::ReadLe32(fmt, 20);
  }
  if (tag != kTagPcm && tag != kTagFloat) {
    result.kind = FormatKind::kCodec;
    return result;
  }
  PlainLayout& p = result.plain;
  const int bits = archive::ReadLe16(fmt, 14);
  if (tag == kTagPcm && bits == 8) {
    p.kind = SampleKind::kUnsigned8;
  } else if (tag == kTagPcm && bits == 16) {
    p.kind = SampleKind::kSigned16;
  } else if (tag == kTagPcm && bits == 24) {
    p.kind = SampleKind::kSigned24;
  } else if (tag == kTagPcm && bits == 32) {
    p.kind = SampleKind::kSigned32;
  } else if (tag == kTagFloat && bits == 32) {
    p.kind = SampleKind::kFloat32;
  } else if (tag == kTagFloat && bits == 64) {
    p.kind = SampleKind::kFloat64;
  } else {
    return result;
  }
  p.channels = archive::ReadLe16(fmt, 2);
  p.rate = archive::ReadLe32(fmt, 4);
  p.block = archive::ReadLe16(fmt, 12);
  if (p.channels < 1 || static_cast<std::size_t>(p.channels) > kMaxPlainChannels || p.rate == 0 ||
      p.block != p.channels * bits / 8) {
    return result;
  }
  result.kind = FormatKind::kPlain;
  return result;
}

PlayFormat play_format(const PlainLayout& layout) {
  PlayFormat f;
  f.channels = std::min(layout.channels, 2);
  f.bits = layout.kind == SampleKind::kUnsigned8 && layout.channels <= 2 ? 8 : 16;
  f.rate = layout.rate;
  return f;
}

}  // namespace platform
