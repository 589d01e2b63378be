// The Windows sound as heard: run under Wine with ALSA's default PCM set to a
// file plugin (sound.cmake), every play's stream lands in a file of its own in
// capture/, named "<rate>-<channels>-<bits>-<pid>.raw" after the format the
// device was opened with. The clips are tones, so what was played can be
// judged by its length, level and pitch whether or not the sound system
// resampled it; when it kept the clip's own format the bytes are compared too.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "archive/file_layer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sound.hpp"
#include "sound_wav.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace sound_test;

const fs::path kCaptures = "capture";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One captured stream.
struct Capture {
  std::uint32_t rate = 0;
  int channels = 0;
  int bits = 0;
  std::string bytes;
};

// The streams captured since the last ClearCaptures, with anything in them.
std::vector<Capture> Captures() {
  std::vector<Capture> found;
  for (const auto& entry : fs::directory_iterator(kCaptures)) {
    Capture c;
    if (std::sscanf(entry.path().filename().string().c_str(), "%u-%d-%d-", &c.rate, &c.channels,
                    &c.bits) != 3) {
      continue;
    }
    c.bytes = ReadFile(entry.path());
    if (!c.bytes.empty()) found.push_back(std::move(c));
  }
  return found;
}

void ClearCaptures() {
  fs::remove_all(kCaptures);
  fs::create_directories(kCaptures);
}

// What a captured channel sounds like, past its leading and trailing silence.
struct Heard {
  double seconds = 0;
  double rms = 0;  // of full scale
  double hz = 0;   // from the zero crossings
};

Heard Listen(const Capture& c, int channel) {
  std::vector<double> x;
  const std::size_t width = static_cast<std::size_t>(c.bits / 8);
  const std::size_t frame = width * static_cast<std::size_t>(c.channels);
  for (std::size_t at = static_cast<std::size_t>(channel) * width; at + width <= c.bytes.size();
       at += frame) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data() + at);
    x.push_back(c.bits == 8 ? (p[0] - 128) / 128.0
                            : static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0);
  }
  const auto loud = [](double v) { return std::abs(v) > 0.02; };
  const auto first = std::find_if(x.begin(), x.end(), loud);
  const auto last = std::find_if(x.rbegin(), x.rend(), loud).base();
  Heard h;
  if (first >= last) return h;
  const std::vector<double> body(first, last);
  h.seconds = static_cast<double>(body.size()) / c.rate;
  double sum = 0;
  int crossings = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    sum += body[i] * body[i];
    if (i > 0 && (body[i - 1] < 0) != (body[i] < 0)) ++crossings;
  }
  h.rms = std::sqrt(sum / static_cast<double>(body.size()));
  h.hz = crossings / 2.0 / h.seconds;
  return h;
}

// Expects channel `channel` of `c` to be a tone of `hz` at `amplitude` lasting
// `seconds`.
void ExpectTone(const Capture& c, int channel, double seconds, double hz, double amplitude) {
  SCOPED_TRACE("channel " + std::to_string(channel));
  const Heard h = Listen(c, channel);
  EXPECT_NEAR(h.seconds, seconds, seconds * 0.01 + 0.005);
  EXPECT_NEAR(h.hz, hz, hz * 0.02);
  EXPECT_NEAR(h.rms, amplitude / std::sqrt(2.0), amplitude * 0.05);
}

// A sound module started on a file layer, as the platform starts it, with
// its log in Log.txt.
class SoundCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCaptures();
    ASSERT_TRUE(log_open("Log.txt"));
    ASSERT_TRUE(sound_start(files_)) << "no device: is ALSA_CONFIG_PATH set?";
  }
  void TearDown() override {
    sound_stop();
    log_close();
    SetStreamThresholdSeconds(180);
  }
  // Plays `sound` to its end as PlayClip does, pumping every millisecond,
  // then pumps once more so that the finished device is closed.
  void PlayToEnd(int sound) {
    const int channel = start_clip(sound);
    ASSERT_GE(channel, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (channel_playing(channel) && std::chrono::steady_clock::now() < give_up) {
      feed_streams();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(channel_playing(channel));
    feed_streams();
  }
  static bool LogHas(const std::string& line) {
    return ReadFile("Log.txt").find(":" + line + "\r\n") != std::string::npos;
  }
  archive::FileLayer files_;
};

struct ToneCase {
  const char* name;
  std::string file;
  std::uint32_t rate;
  int channels;
  int bits;            // of the device the clip plays on
  std::string played;  // the samples the device should get, when known exactly
  double seconds;
  std::vector<double> hz;  // per channel
  double amplitude;
};

ToneCase Pcm(const char* name, std::uint32_t rate, std::vector<double> hz, int bits) {
  const int channels = static_cast<int>(hz.size());
  const auto tone = Tone(static_cast<int>(rate) / 2, rate, hz, 0.5);
  const std::string data = bits == 8 ? Pcm8(tone) : Pcm16(tone);
  return {
      name, Riff({{"fmt ", Format(1, channels, rate, channels * bits / 8, bits)}, {"data", data}}),
      rate, channels,
      bits, data,
      0.5,  hz,
      0.5};
}

TEST_F(SoundCapture, ClipsPlayAtTheirOwnRateAndSoundAsWritten) {
  const auto mono_8k = Tone(4000, 8000, {440}, 0.5);
  const auto mono_22k = Tone(22050, 22050, {440}, 0.5);
  const Ima ima = ImaAdpcm(mono_22k, 22050, 512);
  const auto stereo_11k = Tone(11025, 11025, {300, 500}, 0.5);
  std::string multi;  // 5.1 at 24 bits: left 440 Hz, right 660 Hz, the rest silent
  for (std::int16_t s : Tone(24000, 48000, {440, 660}, 0.5))
    multi += std::string(1, '\0') + Pcm16({s});
  std::string six_channels;
  for (std::size_t i = 0; i < multi.size(); i += 6) {
    six_channels += multi.substr(i, 6) + std::string(12, '\0');
  }
  const ToneCase cases[] = {
      Pcm("8-bit mono", 8000, {440}, 8),
      Pcm("8-bit stereo", 22050, {440, 660}, 8),
      Pcm("16-bit mono", 22050, {440}, 16),
      Pcm("16-bit stereo", 44100, {440, 660}, 16),
      {"mu-law mono",
       Riff({{"fmt ", Format(7, 1, 8000, 1, 8, "")}, {"data", MuLawData(mono_8k)}}),
       8000,
       1,
       16,
       "",
       0.5,
       {440},
       0.5},
      {"mu-law stereo",
       Riff({{"fmt ", Format(7, 2, 11025, 2, 8, "")}, {"data", MuLawData(stereo_11k)}}),
       11025,
       2,
       16,
       "",
       1.0,
       {300, 500},
       0.5},
      {"IMA ADPCM mono",
       Riff({{"fmt ", ima.format}, {"data", ima.data}}),
       22050,
       1,
       16,
       "",
       ima.frames / 22050.0,
       {440},
       0.5},
      {"24-bit 5.1 mixed to stereo",
       Riff({{"fmt ", Format(1, 6, 48000, 18, 24)}, {"data", six_channels}}),
       48000,
       2,
       16,
       "",
       0.5,
       {440, 660},
       0.5 / 2.707 * 1.0},
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCaptures();
    const std::string path = std::string(c.name) + ".wav";
    WriteFile(path, c.file);
    const int clip = LoadSound(path.c_str(), 3, -1);
    ASSERT_GT(clip, 0);
    PlayToEnd(clip);
    const std::vector<Capture> heard = Captures();
    ASSERT_EQ(heard.size(), 1u);
    const Capture& capture = heard[0];
    ASSERT_EQ(capture.channels, c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      ExpectTone(capture, ch, c.seconds, c.hz[static_cast<std::size_t>(ch)], c.amplitude);
    }
    if (capture.rate == c.rate && capture.bits == c.bits && !c.played.empty()) {
      EXPECT_EQ(capture.bytes.substr(0, c.played.size()), c.played);
    }
    std::printf("[ heard    ] %s: %zu bytes at %u Hz, %d ch, %d bits\n", c.name,
                capture.bytes.size(), capture.rate, capture.channels, capture.bits);
  }
}

}  // namespace
}  // namespace platform
