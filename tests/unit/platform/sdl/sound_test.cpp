#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::EncodeRiff;
using platform_test::PcmFormat;
using platform_test::ReadFile;
using platform_test::Samples16;
using platform_test::ScratchDirectory;
using platform_test::WriteFile;

// Samples no silence or ramp could produce by accident.
std::vector<std::int16_t> Signature(int count) {
  // The seed is fixed, so equal counts give equal samples and a failure can be repeated.
  std::vector<std::int16_t> samples;
  std::uint32_t x = 12345;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes the high half of the state, because the low bits of such a generator repeat after a
    // few steps. Setting bit 0 makes each sample odd, hence never zero, so no part of the
    // signature can match silence.
    samples.push_back(static_cast<std::int16_t>((x >> 16) | 1));
  }
  return samples;
}

// A running platform whose audio goes to `driver` (with the disk driver, into
// out.raw as fast as it can).
class SoundTest : public ::testing::Test {
 protected:
  // SDL reads these variables when audio is started, so they are set before InitPlatform. A failed
  // ASSERT_EQ in here returns from Start alone; the calling test records the failure but goes on.
  void Start(const char* driver, const char* disk_delay_ms = "0") {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIODELAY", disk_delay_ms, 1);
    setenv("SDL_DISKAUDIOFILE", (dir_.path() / "out.raw").c_str(), 1);
    ASSERT_EQ(InitPlatform(), 0);
  }
  // Runs while dir_ still exists, so the platform lets go of its files before the scratch
  // directory is removed. Tests that already shut the platform down reach this second call as
  // well. The threshold and the driver are process-wide, and a later test would inherit a value
  // left behind.
  void TearDown() override {
    ShutdownPlatform();
    SetStreamThresholdSeconds(180);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
  }
  // The leading colon ends the time stamp and the CR LF ends the line, so text indented with tabs
  // or followed by more words does not match. Callers use it while the platform is still running,
  // so it relies on each line reaching the file at once.
  bool LogHas(const std::string& line) {
    return ReadFile("Log.txt").find(":" + line + "\r\n") != std::string::npos;
  }
  ScratchDirectory dir_;
};

// The bodies "x" and "abc" have odd sizes, so the loader must step over a pad byte both before and
// after the format record to find the samples.
TEST_F(SoundTest, MonoClipReachesTheOutputBitExactOnBothChannels) {
  Start("disk");
  const std::vector<std::int16_t> mono = Signature(5000);
  WriteFile("サウンド/勝ち１.wav", EncodeRiff({{"bext", "x"},
                                               {"fmt ", PcmFormat(1, 44100, 16)},
                                               {"LIST", "abc"},
                                               {"data", Samples16(mono)}}));
  int clip = LoadSound("サウンド/勝ち１.wav", 3, -1);
  ASSERT_GT(clip, 0);
  EXPECT_EQ(PlayClip(clip, 0, 1), 0);
  ShutdownPlatform();  // closes the device, so out.raw is complete

  std::vector<std::int16_t> stereo;
  // Each mono sample is expected once on the left and once on the right: 5000 samples become 20000
  // bytes. They are searched for anywhere in the output, since the device may write silence around
  // the clip.
  for (std::int16_t s : mono) stereo.insert(stereo.end(), {s, s});
  const std::string expected = Samples16(stereo);
  const std::string output = ReadFile(dir_.path() / "out.raw");
  EXPECT_NE(output.find(expected), std::string::npos)
      << "output of " << output.size() << " bytes lacks the clip";
}

TEST_F(SoundTest, OtherLayoutsAreConvertedAtLoadAndPlay) {
  Start("disk");
  std::string eight_bit_stereo(2000, '\x90');
  std::string float_mono;
  // The explicit length of 4 keeps the zero bytes, at which a plain C string would end.
  for (int i = 0; i < 500; ++i) float_mono += std::string("\x00\x00\x00\x3f", 4);  // 0.5f
  std::string float_format = PcmFormat(1, 48000, 32);
  // PcmFormat writes the format tag into the first two bytes, low byte first, as 1. Replacing byte
  // 0 is therefore enough for any tag below 256.
  float_format[0] = 3;  // IEEE float
  std::string mulaw_format = PcmFormat(1, 8000, 8);
  mulaw_format[0] = 7;  // mu-law: decoded by SDL's WAV decoder, not taken as plain samples
  // A clip with no samples counts as a valid one: it gets a handle and plays with result 0, just
  // like the others.
  const std::pair<const char*, std::string> files[] = {
      {"8bit.wav", EncodeRiff({{"fmt ", PcmFormat(2, 22050, 8)}, {"data", eight_bit_stereo}})},
      {"float.wav", EncodeRiff({{"fmt ", float_format}, {"data", float_mono}})},
      {"empty.wav", EncodeRiff({{"fmt ", PcmFormat(1, 44100, 16)}, {"data", ""}})},
      {"mulaw.wav", EncodeRiff({{"fmt ", mulaw_format}, {"data", std::string(800, '\x55')}})},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteFile(name, bytes);
    int clip = LoadSound(name);
    ASSERT_GT(clip, 0);
    EXPECT_EQ(PlayClip(clip), 0);
  }
}

// Each file breaks the load at a different point, and each must give -1 and a log line that ends
// in its own name.
TEST_F(SoundTest, FailedLoadsWriteTheirPairOfLogLines) {
  Start("dummy");
  std::string mp3_format = PcmFormat(1, 44100, 16);
  mp3_format[0] = 0x55;
  const std::string samples = Samples16(Signature(10));
  // In cut.wav the headers take 12 + 24 + 8 = 44 bytes, so cutting at 50 leaves 6 of the 20 sample
  // bytes that the data chunk announces.
  const std::pair<const char*, std::string> undecodable[] = {
      {"list_first.wav",
       EncodeRiff({{"LIST", "ab"}, {"fmt ", PcmFormat(1, 44100, 16)}, {"data", samples}})},
      {"no_data.wav", EncodeRiff({{"fmt ", PcmFormat(1, 44100, 16)}})},
      {"cut.wav", EncodeRiff({{"fmt ", PcmFormat(1, 44100, 16)}, {"data", samples}}).substr(0, 50)},
      {"mp3.wav", EncodeRiff({{"fmt ", mp3_format}, {"data", samples}})},
      {"text.wav", "just some text"},
      {"empty.wav", ""},
  };
  for (const auto& [name, bytes] : undecodable) {
    SCOPED_TRACE(name);
    WriteFile(name, bytes);
    EXPECT_EQ(LoadSound(name, 3, -1), -1);
    EXPECT_TRUE(LogHas(std::string("右記の音声ファイルのロードに失敗しました_2：") + name));
  }
  // Checked once for the whole list: at least one of these files has to get as far as the
  // conversion step and fail there.
  EXPECT_TRUE(LogHas("音声ファイルのＰＣＭへの変換に失敗しました"));

  // This file was never written, so opening it fails, which is logged with a different pair of
  // messages than a file that cannot be decoded.
  EXPECT_EQ(LoadSound("サウンド/負け３.wav", 3, -1), -1);
  // The pair, one line right after the other.
  std::regex pair(
      "[0-9]+:右記のファイルのオープンに失敗しました：サウンド/負け３.wav\r\n"
      "[0-9]+:右記の音声ファイルのロードに失敗しました_1：サウンド/負け３.wav\r\n");
  EXPECT_TRUE(std::regex_search(ReadFile("Log.txt"), pair));
  // The result of a failed load may be handed straight to PlayClip, which answers -1.
  EXPECT_EQ(PlayClip(-1), -1);
}

// Start asserts that InitPlatform returns 0, so a missing device must not stop the platform from
// coming up. 441000 samples at 44100 Hz make the ten seconds.
TEST_F(SoundTest, WithoutAnAudioDeviceClipsLoadAndAreSilent) {
  Start("no-such-audio-driver");
  WriteFile("long.wav", EncodeRiff({{"fmt ", PcmFormat(1, 44100, 16)},
                                    {"data", Samples16(std::vector<std::int16_t>(441000, 1))}}));
  int clip = LoadSound("long.wav");
  ASSERT_GT(clip, 0);
  EXPECT_EQ(PlayClip(clip), 0);  // ten silent seconds take no time
  EXPECT_TRUE(LogHas("サウンドデバイスがありません。音声は鳴りません"));
}

TEST_F(SoundTest, PlayingReturnsEarlyOnceTheWindowIsClosed) {
  Start("dummy");  // plays at real-time pace
  WriteFile("long.wav", EncodeRiff({{"fmt ", PcmFormat(1, 44100, 16)},
                                    {"data", Samples16(std::vector<std::int16_t>(441000, 1))}}));
  int clip = LoadSound("long.wav");
  ASSERT_GT(clip, 0);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Queued before PlayClip, so the wait finds the event as soon as it looks for one.
  SDL_PushEvent(&quit);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PlayClip(clip), 0);
  // Five seconds is half the clip's length: ample for a slow machine, yet out of reach if the clip
  // were played to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
      << "waited for the whole ten-second clip";
  // PlayClip itself still returns 0; the closed window is reported by the next PumpMessages, so
  // the wait must not swallow it.
  EXPECT_EQ(PumpMessages(), -1);
}

// At 8000 Hz, 8 bits and one channel a second takes 8000 bytes, so the two files lie one second
// below and one second above the limit. Byte 0x80 is the midpoint of unsigned 8-bit samples, which
// is silence.
TEST_F(SoundTest, ClipsLongerThan180SecondsAreStreamed) {
  Start("dummy");
  const std::string fmt = PcmFormat(1, 8000, 8);
  WriteFile("179.wav", EncodeRiff({{"fmt ", fmt}, {"data", std::string(8000 * 179, '\x80')}}));
  WriteFile("181.wav", EncodeRiff({{"fmt ", fmt}, {"data", std::string(8000 * 181, '\x80')}}));
  int short_clip = LoadSound("179.wav");
  int long_clip = LoadSound("181.wav");
  ASSERT_GT(short_clip, 0);
  ASSERT_GT(long_clip, 0);
  EXPECT_FALSE(IsStreamedClip(short_clip));
  EXPECT_TRUE(IsStreamedClip(long_clip));
  // Closing the window still ends the wait of a streamed clip.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_EQ(PlayClip(long_clip), 0);
}

TEST_F(SoundTest, LongClipsAreJudgedByTheirHeadersNotReadWhole) {
  Start("dummy");
  // 3 GiB of samples (a sparse file): more than a clip may hold in memory, so
  // the clip loads only if the loader streams it without reading it first.
  const std::uint32_t data_size = 3u << 30;
  std::string header = EncodeRiff({{"fmt ", PcmFormat(1, 8000, 8)}, {"data", ""}});
  // Writes the real sizes over those of an empty clip. The header is 44 bytes long, so the RIFF
  // size at offset 4 becomes 36 + 3221225472, and the data size sits in the last four bytes. Both
  // still fit in 32 bits.
  for (int i = 0; i < 4; ++i) {
    header[4 + i] = static_cast<char>((header.size() - 8 + data_size) >> (8 * i));
    header[header.size() - 4 + i] = static_cast<char>(data_size >> (8 * i));
  }
  WriteFile("huge.wav", header);
  // Grows the file to the size its headers claim; otherwise the data chunk would run past the end
  // and be refused for that reason.
  std::filesystem::resize_file("huge.wav", header.size() + data_size);
  int clip = LoadSound("huge.wav");
  ASSERT_GT(clip, 0);
  EXPECT_TRUE(IsStreamedClip(clip));
}

TEST_F(SoundTest, StreamedMonoClipReachesTheOutputBitExact) {
  // Real-time pace, so the queue never runs dry between two pumps.
  Start("disk", "20");
  // Has to come before LoadSound, whose choice between streaming and memory is checked right after
  // the load.
  SetStreamThresholdSeconds(1.0);
  // 66150 samples last 1.5 seconds, just over the lowered threshold.
  const std::vector<std::int16_t> mono = Signature(44100 * 3 / 2);
  WriteFile("long.wav", EncodeRiff({{"fmt ", PcmFormat(1, 44100, 16)}, {"data", Samples16(mono)}}));
  int clip = LoadSound("long.wav");
  ASSERT_GT(clip, 0);
  ASSERT_TRUE(IsStreamedClip(clip));
  EXPECT_EQ(PlayClip(clip), 0);
  EXPECT_EQ(PlayClip(clip), 0) << "a second play starts again from the top";
  ShutdownPlatform();

  std::vector<std::int16_t> stereo;
  for (std::int16_t s : mono) stereo.insert(stereo.end(), {s, s});
  const std::string expected = Samples16(stereo);
  const std::string output = ReadFile(dir_.path() / "out.raw");
  std::size_t first = output.find(expected);
  ASSERT_NE(first, std::string::npos) << "output of " << output.size() << " bytes lacks the clip";
  // The search resumes behind the first match, so only a second complete copy of the clip can
  // satisfy it.
  EXPECT_NE(output.find(expected, first + expected.size()), std::string::npos);
}

// Each clip lasts two seconds, twice the threshold. PlayClip waits for the end, so its return
// shows that the stream finishes. The last file has one byte more than whole 16-bit samples, and
// that leftover must not keep the clip waiting.
TEST_F(SoundTest, StreamedClipsOfOtherLayoutsAreConvertedAndEnd) {
  Start("disk");
  SetStreamThresholdSeconds(1.0);
  std::string float_format = PcmFormat(2, 48000, 32);
  float_format[0] = 3;
  const std::pair<const char*, std::string> files[] = {
      {"8bit.wav", EncodeRiff({{"fmt ", PcmFormat(2, 22050, 8)},
                               {"data", std::string(22050 * 2 * 2, '\x90')}})},
      {"float.wav", EncodeRiff({{"fmt ", float_format}, {"data", std::string(48000 * 8 * 2, 0)}})},
      {"odd tail.wav", EncodeRiff({{"fmt ", PcmFormat(1, 44100, 16)},
                                   {"data", std::string(44100 * 2 * 2 + 1, 1)}})},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteFile(name, bytes);
    int clip = LoadSound(name);
    ASSERT_GT(clip, 0);
    EXPECT_TRUE(IsStreamedClip(clip));
    EXPECT_EQ(PlayClip(clip), 0);
  }
}

// A format record of another codec: `tag` at `bits` per sample.
std::string CodecFormat(int tag, int channels, int rate, int bits, int block,
                        const std::string& extra = "") {
  // Starts from an 8-bit PCM record and overwrites single bytes: the tag at 0, the block size at
  // 12 and 13, the bits at 14. A block of 256 is stored as 0 and 1. Tag and bits must stay below
  // 256, since their high bytes are left at zero.
  std::string fmt = PcmFormat(channels, rate, 8);
  fmt[0] = static_cast<char>(tag);
  fmt[12] = static_cast<char>(block);
  fmt[13] = static_cast<char>(block >> 8);
  fmt[14] = static_cast<char>(bits);
  // Extra codec data is preceded by its own two-byte length, of which only the low byte is filled
  // in. Without extra data the record stays at 16 bytes.
  if (!extra.empty()) fmt += std::string(1, static_cast<char>(extra.size())) + '\0' + extra;
  return fmt;
}

TEST_F(SoundTest, StreamedCodecClipsPlayToTheirEnd) {
  // mu-law and A-law decoded a few blocks at a time by SDL's decoder, as a
  // streamed clip is; at 1 Hz, 200 KB of mu-law is 55 hours, which converted
  // whole to the mixer's 44.1 kHz stereo asked for 141 GB: refused for its rate.
  Start("disk");
  SetStreamThresholdSeconds(0.5);
  const std::string ima_extra("\xF9\x01", 2);  // 505 samples per 256-byte block
  struct Case {
    const char* name;
    std::string format;
    std::size_t data_bytes;
    bool loads;
  };
  const Case cases[] = {
      {"mu-law 8 kHz 1 s", CodecFormat(7, 1, 8000, 8, 1), 8000, true},
      {"A-law 8 kHz stereo 1 s", CodecFormat(6, 2, 8000, 8, 2), 16000, true},
      {"IMA ADPCM 8 kHz 1.3 s", CodecFormat(0x11, 1, 8000, 4, 256, ima_extra), 256 * 20, true},
      {"mu-law 1 Hz", CodecFormat(7, 1, 1, 8, 1), 200000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".wav";
    WriteFile(name, EncodeRiff({{"fmt ", c.format}, {"data", std::string(c.data_bytes, '\x7f')}}));
    const int clip = LoadSound(name.c_str(), 3, -1);
    ASSERT_EQ(clip > 0, c.loads) << ReadFile("Log.txt");
    if (!c.loads) {
      EXPECT_TRUE(LogHas("右記の音声ファイルのロードに失敗しました_2：" + name));
      continue;
    }
    EXPECT_TRUE(IsStreamedClip(clip));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlayClip(clip), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(SoundTest, StreamedClipsAtLowRatesKeepAFewSecondsReady) {
  Start("dummy");
  // 8-bit mono at 1 kHz: every byte is 176 bytes of the mixer's output, so a
  // whole 16 KB read converted 2.9 MB at once. Now a stream queues up to
  // four quarter-second pieces while it holds less than a second; SDL's
  // resampler gives its output in lumps of up to 512 input frames (five
  // seconds at the lowest rate).
  struct Case {
    int rate;
    double most_seconds;
  };
  for (const Case c : {Case{1000, 2}, Case{100, 7}}) {
    SCOPED_TRACE(c.rate);
    const std::string name = std::to_string(c.rate) + ".wav";
    WriteFile(name, EncodeRiff({{"fmt ", PcmFormat(1, c.rate, 8)},
                                {"data", std::string(200 * c.rate, '\x90')}}));
    const int clip = LoadSound(name.c_str(), 3, -1);
    ASSERT_GT(clip, 0);
    ASSERT_TRUE(IsStreamedClip(clip));
    ASSERT_EQ(PlayClip(clip, 1), 0);  // started, not waited for
    std::size_t most = 0;
    for (int i = 0; i < 50; ++i) {
      most = std::max(most, StreamedClipQueuedBytes(clip));
      PumpMessages();
    }
    std::printf("[ queued   ] %d Hz: at most %zu bytes\n", c.rate, most);
    EXPECT_GT(most, 0u);
    EXPECT_LT(most, static_cast<std::size_t>(c.most_seconds * 44100 * 4));
  }

  // At 1 Hz SDL's resampler alone would hold 90 MB: such a clip is refused.
  WriteFile("1hz.wav",
            EncodeRiff({{"fmt ", PcmFormat(1, 1, 8)}, {"data", std::string(4000, '\x90')}}));
  EXPECT_EQ(LoadSound("1hz.wav", 3, -1), -1);
  EXPECT_TRUE(LogHas("右記の音声ファイルのロードに失敗しました_2：1hz.wav"));
}

}  // namespace
}  // namespace platform
