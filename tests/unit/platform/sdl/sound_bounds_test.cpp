// What a clip costs once loaded, and how converted clips end: a clip holds
// its converted samples and little more, clips too slow to play are refused
// before anything is converted, and 8-bit clips end in silence with their
// whole length.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_COUNTED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_COUNTED_BY_SANITIZER 1
#endif
#endif

#if defined(HEAP_COUNTED_BY_SANITIZER)
// The sanitizer's allocator keeps its own count (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace platform {
namespace {

using platform_test::EncodeRiff;
using platform_test::PcmFormat;
using platform_test::ReadFile;
using platform_test::ScratchDirectory;
using platform_test::WriteFile;

constexpr int kMixerRate = 44100;
constexpr int kMixerFrameBytes = 4;  // 16-bit stereo

// Bytes the process holds on its heap right now.
std::size_t HeldBytes() {
#if defined(HEAP_COUNTED_BY_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::string Format(int tag, int channels, int rate, int bits) {
  std::string fmt = PcmFormat(channels, rate, bits);
  fmt[0] = static_cast<char>(tag);
  return fmt;
}

class SoundBoundsTest : public ::testing::Test {
 protected:
  void Start(const char* disk_delay_ms = "0") {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", disk_delay_ms, 1);
    setenv("SDL_DISKAUDIOFILE", (dir_.path() / "out.raw").c_str(), 1);
    ASSERT_EQ(InitPlatform(), 0);
  }
  void TearDown() override {
    ShutdownPlatform();
    SetStreamThresholdSeconds(180);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
  }
  // The output written so far, as 16-bit samples (closes the device).
  std::vector<std::int16_t> Output() {
    ShutdownPlatform();
    const std::string bytes = ReadFile(dir_.path() / "out.raw");
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                             static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return samples;
  }
  ScratchDirectory dir_;
};

TEST_F(SoundBoundsTest, ConvertedClipsHoldLittleMoreThanTheirOutput) {
  Start();
  struct Case {
    const char* name;
    int tag, channels, rate, bits;
    double seconds;
  };
  // An 8-bit mono 8 kHz clip held about 4.4 times its output: the converter
  // was sized by the input times SDL's worst-case growth and kept that size.
  const Case cases[] = {
      {"8-bit mono 8 kHz", 1, 1, 8000, 8, 10},
      {"16-bit stereo 22.05 kHz", 1, 2, 22050, 16, 10},
      {"32-bit 8 channels 48 kHz", 1, 8, 48000, 32, 2},
      {"float mono 96 kHz", 3, 1, 96000, 32, 2},
      {"32-bit 8 channels 1 kHz", 1, 8, 1000, 32, 20},
      {"mu-law 8 kHz", 7, 1, 8000, 8, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t frames = static_cast<std::size_t>(c.seconds * c.rate);
    const std::string name = std::string(c.name) + ".wav";
    WriteFile(name, EncodeRiff({{"fmt ", Format(c.tag, c.channels, c.rate, c.bits)},
                                {"data", std::string(frames * c.channels * c.bits / 8, '\x11')}}));
    const std::size_t before = HeldBytes();
    ASSERT_GT(LoadSound(name.c_str(), 3, -1), 0);
    const std::size_t held = HeldBytes() - std::min(HeldBytes(), before);
    const std::size_t output = (frames * kMixerRate + c.rate - 1) / c.rate * kMixerFrameBytes;
    EXPECT_LE(held, output + output / 50 + (256u << 10))
        << held << " bytes held for " << output << " bytes of output";
  }
}

TEST_F(SoundBoundsTest, ClipsSlowerThan100FramesASecondAreRefusedBeforeConverting) {
  Start();
  struct Case {
    const char* name;
    std::string format;
    std::size_t data_bytes;
    bool loads;
  };
  // 180 frames of 8 channels at 1 Hz, 5,804 bytes: converting it took 484 MB.
  const Case cases[] = {
      {"1 Hz", Format(1, 8, 1, 32), 180 * 8 * 4, false},
      {"99 Hz", Format(1, 1, 99, 16), 99 * 2, false},
      {"mu-law 50 Hz", Format(7, 1, 50, 8), 500, false},
      {"100 Hz", Format(1, 1, 100, 16), 100 * 2, true},
      {"8 channels at 100 Hz", Format(1, 8, 100, 32), 180 * 8 * 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".wav";
    WriteFile(name, EncodeRiff({{"fmt ", c.format}, {"data", std::string(c.data_bytes, 1)}}));
    const std::size_t before = HeldBytes();
    EXPECT_EQ(LoadSound(name.c_str(), 3, -1) > 0, c.loads) << ReadFile("Log.txt");
    EXPECT_LT(HeldBytes() - std::min(HeldBytes(), before), 1u << 20);
    if (!c.loads) {
      EXPECT_NE(ReadFile("Log.txt").find("右記の音声ファイルのロードに失敗しました_2：" + name),
                std::string::npos);
    }
  }
}

// An 8-bit clip of one level, 0x90 (an eighth of full scale, 4096 at 16 bits),
// played to its end: the output holds that level for the clip's length, then
// silence. SDL pads the end of a resampled unsigned 8-bit stream with 0x00,
// the lowest level, which ended every such clip with a click down to -32768;
// and it dropped the last 512 input frames when they filled its buffer
// exactly.
void ExpectLevelThenSilence(const std::vector<std::int16_t>& output, std::size_t frames) {
  ASSERT_FALSE(output.empty());
  const auto lowest = *std::min_element(output.begin(), output.end());
  EXPECT_GT(lowest, -1024) << "the clip ends with a click";
  const std::size_t at_level =
      std::count_if(output.begin(), output.end(), [](std::int16_t v) { return v > 3584; }) / 2;
  EXPECT_NEAR(static_cast<double>(at_level), static_cast<double>(frames), 64.0)
      << "frames at the clip's level";
}

TEST_F(SoundBoundsTest, EightBitClipsEndInSilenceWithTheirWholeLength) {
  struct Case {
    const char* name;
    int rate;
    std::size_t frames;
    bool streamed;
  };
  // Read as one piece, 4,096 frames at 8 kHz lost their last 512; read a
  // little at a time as they play (two seconds, or a slow rate), the last
  // frames fell in SDL's buffer, which was padded with 0x00.
  const Case cases[] = {
      {"in memory, 8 kHz", 8000, 4000, false},
      {"in memory, 22.05 kHz", 22050, 11025, false},
      {"streamed, 8 kHz, one read", 8000, 4096, true},
      {"streamed, 8 kHz, 2 s", 8000, 16000, true},
      {"streamed, 1 kHz, 2 s", 1000, 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.streamed ? "12" : "0");  // a stream is fed at about the pace it plays
    SetStreamThresholdSeconds(c.streamed ? 0.1 : 180);
    WriteFile("level.wav", EncodeRiff({{"fmt ", PcmFormat(1, c.rate, 8)},
                                       {"data", std::string(c.frames, '\x90')}}));
    const int clip = LoadSound("level.wav", 3, -1);
    ASSERT_GT(clip, 0);
    ASSERT_EQ(IsStreamedClip(clip), c.streamed);
    ASSERT_EQ(PlayClip(clip), 0);
    ExpectLevelThenSilence(Output(), (c.frames * kMixerRate + c.rate - 1) / c.rate);
  }
}

}  // namespace
}  // namespace platform
