// How a clip's format chunk is read and plain samples are converted to the
// form every backend plays.
#include "platform/sound_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/sound_pcm.hpp"
#include "windows/sound_wav.hpp"

namespace platform {
namespace {

using sound_test::put16;
using sound_test::put32;

// Builds a bare 16-byte record with no size field after it, in the order tag, channels, rate,
// bytes a second, block, bits. Nothing is checked, so a test can pass a block or channel count
// that contradicts the rest; bytes a second is always the rate times the given block.
std::string Record(unsigned tag, unsigned channels, std::uint32_t rate, unsigned block,
                   unsigned bits) {
  std::string f;
  put16(f, tag);
  put16(f, channels);
  put32(f, rate);
  put32(f, rate * block);
  put16(f, block);
  put16(f, bits);
  return f;
}

// The extensible record for `sub_tag`, with the fixed tail of its GUID.
std::string Extensible(unsigned channels, unsigned bits, std::uint32_t mask, unsigned sub_tag,
                       bool good_tail = true) {
  // The block is worked out in bytes from the bits of a whole frame: 6 channels of 24 bits give
  // 18.
  std::string f = Record(0xFFFE, channels, 48000, channels * bits / 8, bits);
  // 22 counts the bytes that follow it: 2 for the valid bits, 4 for the mask and 16 for the GUID,
  // whose first 4 hold `sub_tag`.
  put16(f, 22);
  put16(f, bits);
  put32(f, mask);
  put32(f, sub_tag);
  // The explicit length is needed because the literal starts with a zero byte, where a plain C
  // string would end.
  f += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
  if (!good_tail) f.back() = 0x72;
  return f;
}

// The span only points into `s`, so the string must outlive every use of it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SoundFormat, PlainSamplesAreToldFromCodecsAndFromContradictions) {
  struct Case {
    const char* name;
    std::string fmt;
    FormatKind kind;
    int play_channels = 0;  // for kPlain: what the device is opened with
    int play_bits = 0;
  };
  // Mono and stereo of 8 or 16 bits keep their form; wider samples and floats play as 16-bit, and
  // more than two channels as 16-bit stereo. Each refused row breaks one rule: two 16-bit channels
  // need a 4-byte frame, not 2, while nine channels come with their correct 18-byte frame, so the
  // count alone must refuse them.
  const Case cases[] = {
      {"8-bit stereo", Record(1, 2, 22050, 2, 8), FormatKind::kPlain, 2, 8},
      {"16-bit mono", Record(1, 1, 44100, 2, 16), FormatKind::kPlain, 1, 16},
      {"24-bit stereo", Record(1, 2, 48000, 6, 24), FormatKind::kPlain, 2, 16},
      {"32-bit mono", Record(1, 1, 48000, 4, 32), FormatKind::kPlain, 1, 16},
      {"float", Record(3, 2, 48000, 8, 32), FormatKind::kPlain, 2, 16},
      {"double", Record(3, 1, 48000, 8, 64), FormatKind::kPlain, 1, 16},
      {"8-bit, three channels", Record(1, 3, 8000, 3, 8), FormatKind::kPlain, 2, 16},
      {"extensible 5.1 PCM", Extensible(6, 24, 0x3F, 1), FormatKind::kPlain, 2, 16},
      {"extensible float", Extensible(2, 32, 0x3, 3), FormatKind::kPlain, 2, 16},
      {"extensible ADPCM", Extensible(2, 4, 0x3, 2), FormatKind::kCodec},
      {"extensible, foreign GUID", Extensible(2, 16, 0x3, 1, false), FormatKind::kInvalid},
      {"extensible, cut short", Record(0xFFFE, 2, 48000, 4, 16), FormatKind::kInvalid},
      {"mu-law", Record(7, 1, 8000, 1, 8), FormatKind::kCodec},
      {"IMA ADPCM", Record(0x11, 1, 22050, 256, 4), FormatKind::kCodec},
      {"12-bit PCM", Record(1, 1, 8000, 2, 12), FormatKind::kInvalid},
      {"16-bit float", Record(3, 1, 8000, 2, 16), FormatKind::kInvalid},
      {"block not the frame", Record(1, 2, 8000, 2, 16), FormatKind::kInvalid},
      {"no channels", Record(1, 0, 8000, 0, 16), FormatKind::kInvalid},
      {"nine channels", Record(1, 9, 8000, 18, 16), FormatKind::kInvalid},
      {"no rate", Record(1, 1, 0, 2, 16), FormatKind::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipFormat format = read_format(Bytes(c.fmt));
    EXPECT_EQ(format.kind, c.kind);
    // Both kinds must be plain before `plain` is used; a mismatch has already been reported above.
    if (c.kind == FormatKind::kPlain && format.kind == FormatKind::kPlain) {
      const PlayFormat played = play_format(format.plain);
      EXPECT_EQ(played.channels, c.play_channels);
      EXPECT_EQ(played.bits, c.play_bits);
      EXPECT_EQ(played.rate, format.plain.rate);
    }
  }
}

std::string Samples16(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) put16(s, v);
  return s;
}
std::string Samples24(std::initializer_list<std::int32_t> values) {
  std::string s;
  for (std::int32_t v : values) {
    // Writes the low three bytes, lowest first, so 384 becomes 80 01 00 and -1 becomes FF FF FF.
    for (int i = 0; i < 3; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return s;
}
std::string Samples32(std::initializer_list<std::int32_t> values) {
  std::string s;
  for (std::int32_t v : values) put32(s, static_cast<std::uint32_t>(v));
  return s;
}
// Copies each value's bytes as they lie in memory, so a NaN reaches the converter unchanged.
template <typename Float>
std::string Floats(std::initializer_list<Float> values) {
  std::string s;
  for (Float v : values) s.append(reinterpret_cast<const char*>(&v), sizeof v);
  return s;
}

// The block is always the exact frame size, and a mask of 0 names no speakers, leaving the
// converter to assume an order from the channel count.
PlainLayout Layout(SampleKind kind, int channels, int bytes_per_sample, std::uint32_t mask = 0) {
  return {kind, channels, 8000, channels * bytes_per_sample, mask};
}

TEST(SoundPcm, PlainSamplesBecomeWhatTheDevicePlays) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    PlainLayout layout;
    std::string in;
    std::string out;  // the played bytes
  };
  // Worked values: 24-bit 384 / 256 = 1.5 rounds to 2, and float 0.5 * 32767 = 16383.5 to 16384.
  // In three channels 0x90 is 16 above the midpoint, so 4096 in 16 bits, and 4096 / 1.7071 = 2399.
  // For 5.1 the left is (1000 + 0.7071 * 2000 + 0) / 2.7071 = 892. Mask 0x422 has no left speaker,
  // so both sides get the mean, 600. Under mask 0x8 the first channel is the low-frequency one and
  // is dropped; the other two average to 200.
  const Case cases[] = {
      {"8-bit stereo as it is, a partial frame left out", Layout(SampleKind::kUnsigned8, 2, 1),
       "\x01\x80\xFF\x7F\x10", "\x01\x80\xFF\x7F"},
      {"16-bit mono as it is", Layout(SampleKind::kSigned16, 1, 2), Samples16({-32768, 5, 32767}),
       Samples16({-32768, 5, 32767})},
      {"24-bit: the top 16 bits, rounded", Layout(SampleKind::kSigned24, 1, 3),
       Samples24({-8388608, 8388607, 256, 384, -1}), Samples16({-32768, 32767, 1, 2, 0})},
      {"32-bit", Layout(SampleKind::kSigned32, 1, 4),
       Samples32({std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::max(), 65536}),
       Samples16({-32768, 32767, 1})},
      {"float: clamped, NaN silent", Layout(SampleKind::kFloat32, 1, 4),
       Floats<float>({1.0f, -1.0f, 2.0f, -7.0f, kNan, 0.5f}),
       Samples16({32767, -32767, 32767, -32767, 0, 16384})},
      {"double", Layout(SampleKind::kFloat64, 1, 8), Floats<double>({0.25, -0.25}),
       Samples16({8192, -8192})},
      {"8-bit, three channels, to 16-bit stereo", Layout(SampleKind::kUnsigned8, 3, 1),
       "\x90\x70\x80", Samples16({2399, -2399})},
      // 5.1: left is front left, centre at -3 dB and back left, over their
      // weights; the low-frequency channel is left out.
      {"5.1 to stereo", Layout(SampleKind::kSigned16, 6, 2),
       Samples16({1000, 0, 2000, 30000, 0, -500}), Samples16({892, 338})},
      {"speakers on the right only: both sides alike", Layout(SampleKind::kSigned16, 3, 2, 0x422),
       Samples16({300, 600, 900}), Samples16({600, 600})},
      {"channels beyond the mask count as centre", Layout(SampleKind::kSigned16, 3, 2, 0x8),
       Samples16({30000, 100, 300}), Samples16({200, 200})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out = {0xAB};  // appended to, not replaced
    convert_frames(c.layout, Bytes(c.in), out);
    // Must stop the test on a mismatch, since the lines below read `out[0]` and step past it.
    ASSERT_EQ(out.size(), c.out.size() + 1);
    EXPECT_EQ(out[0], 0xAB);
    // Comparing bytes rather than samples also pins the byte order of the 16-bit output.
    EXPECT_EQ(std::string(out.begin() + 1, out.end()), c.out);
  }
}

}  // namespace
}  // namespace platform
