/*
 * Converts packed sample frames by one of three routes: a byte copy when the stored form is
 * already the played one, a sample-by-sample rescale for other mono and stereo data, and a
 * weighted mix for more channels. The last two meet on one scale: read_sample turns each kind into
 * a double in the 16-bit range, and put16 rounds it back into two bytes. Mix weights are worked
 * out once per call, before the frame loop. Nothing is kept between calls, so a long clip can be
 * converted in parts as long as each part starts on a frame boundary.
 */
#include "platform/sound_pcm.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "archive/bytes.hpp"

namespace platform {
namespace {

// Speaker positions of the extensible record's channel mask.
constexpr std::uint32_t kLeftSpeakers = 0x1 | 0x10 | 0x40 | 0x200 | 0x1000 | 0x8000;
constexpr std::uint32_t kRightSpeakers = 0x2 | 0x20 | 0x80 | 0x400 | 0x4000 | 0x20000;
constexpr std::uint32_t kLowFrequency = 0x8;
constexpr double kCentreWeight = 0.70710678118654752;  // -3 dB into each side

// The usual speakers of 3 to 8 channels when the file names none: 3.0, quad,
// 5.0, 5.1, 6.1, 7.1.
constexpr std::array<std::uint32_t, kMaxPlainChannels + 1> kDefaultMasks = {
    0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};

// One sample, scaled so that full scale is that of 16 bits.
double read_sample(SampleKind kind, const std::uint8_t* p) {
  switch (kind) {
    case SampleKind::kUnsigned8:
      // Unsigned samples rest at 128: byte 0 gives -32768, 128 gives 0 and 255 gives 32512.
      return (p[0] - 128) * 256.0;
    case SampleKind::kSigned16:
      return static_cast<std::int16_t>(archive::ReadLe16(p));
    case SampleKind::kSigned24:
      // The three bytes fill the top of a 32-bit word so that the sample's sign bit becomes the
      // word's. Bytes 00 00 80 make 0x80000000, which divided by 65536 is -32768.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] << 8 | p[1] << 16) |
                                       static_cast<std::uint32_t>(p[2]) << 24) /
             65536.0;
    case SampleKind::kSigned32:
      return static_cast<std::int32_t>(archive::ReadLe32(p)) / 65536.0;
    case SampleKind::kFloat32: {
      float f;
      std::memcpy(&f, p, sizeof f);
      // NaN is caught first because the clamp would let it through and rounding it later has no
      // meaningful result. Infinities clamp to full scale.
      return std::isnan(f) ? 0.0 : std::clamp(static_cast<double>(f), -1.0, 1.0) * 32767.0;
    }
    case SampleKind::kFloat64: {
      double d;
      std::memcpy(&d, p, sizeof d);
      return std::isnan(d) ? 0.0 : std::clamp(d, -1.0, 1.0) * 32767.0;
    }
  }
  return 0.0;
}

int bytes_per_sample(SampleKind kind) {
  switch (kind) {
    case SampleKind::kUnsigned8:
      return 1;
    case SampleKind::kSigned16:
      return 2;
    case SampleKind::kSigned24:
      return 3;
    case SampleKind::kSigned32:
    case SampleKind::kFloat32:
      return 4;
    case SampleKind::kFloat64:
      return 8;
  }
  return 1;
}

void put16(std::vector<std::uint8_t>& out, double v) {
  // The clamp must come before the bytes are cut: the largest 24-bit sample reads as 32767.996,
  // which would round to 32768 and wrap to -32768.
  const long s = std::lround(std::clamp(v, -32768.0, 32767.0));
  out.push_back(static_cast<std::uint8_t>(s & 0xFF));
  out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
}

// How much of each channel goes to the left and to the right output, each
// side's weights summing to 1 so that the mix never clips.
struct Downmix {
  std::array<double, kMaxPlainChannels> left{};
  std::array<double, kMaxPlainChannels> right{};
};

Downmix downmix_for(const PlainLayout& layout) {
  const auto n = static_cast<std::size_t>(layout.channels);
  // The channel count indexes this table and the weight arrays unchecked, so it must not exceed
  // kMaxPlainChannels.
  std::uint32_t mask = layout.channel_mask != 0 ? layout.channel_mask : kDefaultMasks[n];
  Downmix d;
  for (std::size_t i = 0; i < n; ++i) {
    // Channel i sits at the i-th speaker of the mask; channels beyond the
    // mask's speakers count as centre.
    const std::uint32_t speaker = mask == 0 ? 0 : mask & (~mask + 1);
    // Clears the lowest set bit, so the next channel gets the next speaker. Mask 0x3F gives left,
    // right, centre, low frequency, left, right; the left weights 1, 0.707 and 1 sum to 2.707 and
    // end as 0.369, 0.261 and 0.369.
    mask &= mask - 1;
    if (speaker == kLowFrequency) continue;
    if (speaker & kLeftSpeakers) {
      d.left[i] = 1.0;
    } else if (speaker & kRightSpeakers) {
      d.right[i] = 1.0;
    } else {
      d.left[i] = d.right[i] = kCentreWeight;
    }
  }
  double left_sum = 0, right_sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    left_sum += d.left[i];
    right_sum += d.right[i];
  }
  if (left_sum == 0 && right_sum == 0) {  // nothing but low frequencies: all to both
    d.left.fill(1.0);
    d.right.fill(1.0);
    left_sum = right_sum = static_cast<double>(n);
  } else if (left_sum == 0) {
    // Speakers on one side only are played on both. Without the copy the empty side would be
    // divided by zero below.
    d.left = d.right;
    left_sum = right_sum;
  } else if (right_sum == 0) {
    d.right = d.left;
    right_sum = left_sum;
  }
  for (std::size_t i = 0; i < n; ++i) {
    d.left[i] /= left_sum;
    d.right[i] /= right_sum;
  }
  return d;
}

}  // namespace

void convert_frames(const PlainLayout& layout, std::span<const std::uint8_t> in,
                    std::vector<std::uint8_t>& out) {
  const auto block = static_cast<std::size_t>(layout.block);
  const std::size_t frames = in.size() / block;
  const PlayFormat played = play_format(layout);
  const bool as_is = (layout.kind == SampleKind::kUnsigned8 && played.bits == 8) ||
                     (layout.kind == SampleKind::kSigned16 && layout.channels <= 2);
  if (as_is) {
    out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frames * block));
    return;
  }
  const int size = bytes_per_sample(layout.kind);
  out.reserve(out.size() + frames * static_cast<std::size_t>(played.block()));
  if (layout.channels <= 2) {
    // Channel order does not change, so the frames are read as one flat run of samples. This
    // relies on a block being exactly channels times sample size, while the mix below steps by
    // block.
    for (std::size_t i = 0; i < frames * static_cast<std::size_t>(layout.channels); ++i) {
      put16(out, read_sample(layout.kind, in.data() + i * static_cast<std::size_t>(size)));
    }
    return;
  }
  const Downmix mix = downmix_for(layout);
  for (std::size_t f = 0; f < frames; ++f) {
    double left = 0, right = 0;
    for (int c = 0; c < layout.channels; ++c) {
      const double s =
          read_sample(layout.kind, in.data() + f * block + static_cast<std::size_t>(c * size));
      left += s * mix.left[static_cast<std::size_t>(c)];
      right += s * mix.right[static_cast<std::size_t>(c)];
    }
    put16(out, left);
    put16(out, right);
  }
}

}  // namespace platform
