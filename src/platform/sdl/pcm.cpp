/*
 * Reads a WAVE format record into a sample layout, and holds the bit-exact path from mono to
 * stereo. plain_format returns a layout only when its fields agree, so a caller may divide by its
 * block. duplicate_mono16 checks no layout itself and expects duplicates_mono16 to have accepted
 * it first.
 */
#include "platform/sdl/pcm.hpp"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;

// The SDL sample format of plain PCM or float data, or 0 for another codec.
SDL_AudioFormat plain_sample_format(std::uint16_t tag, int bits) {
  if (tag == kFormatPcm && bits == 8) return AUDIO_U8;
  if (tag == kFormatPcm && bits == 16) return AUDIO_S16LSB;
  if (tag == kFormatPcm && bits == 32) return AUDIO_S32LSB;
  if (tag == kFormatFloat && bits == 32) return AUDIO_F32LSB;
  return 0;
}

}  // namespace

std::optional<PlainFormat> plain_format(
    const std::array<std::uint8_t, kFormatRecordSize>& format_record) {
  const std::span<const std::uint8_t> r = format_record;
  PlainFormat plain;
  plain.format = plain_sample_format(read_le16(r, 0), read_le16(r, 14));
  plain.channels = read_le16(r, 2);
  plain.rate = static_cast<int>(read_le32(r, 4));
  plain.block = read_le16(r, 12);
  const int bits = SDL_AUDIO_BITSIZE(plain.format);
  // A rate of 2^31 or more has turned negative in the cast and is refused here. The block must
  // agree too: 16-bit stereo needs 2 * 16 / 8 = 4.
  if (plain.format == 0 || plain.channels < 1 || plain.channels > 8 || plain.rate <= 0 ||
      plain.block != plain.channels * bits / 8) {
    return std::nullopt;
  }
  return plain;
}

bool duplicates_mono16(const OutputFormat& output, SDL_AudioFormat format, int channels, int rate) {
  return format == AUDIO_S16LSB && output.format == AUDIO_S16LSB && channels == 1 &&
         output.channels == 2 && rate == output.rate;
}

void duplicate_mono16(const std::uint8_t* pcm, std::size_t length, std::vector<std::uint8_t>& out) {
  std::size_t samples = length / 2;
  std::size_t base = out.size();
  // Each 2-byte sample becomes 4 bytes: a length of 5 gives 2 samples and 8 bytes, the odd byte
  // being left out.
  out.resize(base + samples * 4);
  for (std::size_t i = 0; i < samples; ++i) {
    std::memcpy(&out[base + i * 4], pcm + i * 2, 2);
    std::memcpy(&out[base + i * 4 + 2], pcm + i * 2, 2);
  }
}

}  // namespace platform
