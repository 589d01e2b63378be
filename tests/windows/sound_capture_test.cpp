// The Windows sound as heard: run under Wine with ALSA's default PCM set to a
// file plugin (sound.cmake), every play's stream lands in a file of its own in
// capture/, named "<rate>-<channels>-<bits>-<pid>.raw" after the format the
// device was opened with. The clips are tones, so what was played can be
// judged by its length, level and pitch whether or not the sound system
// resampled it; when it kept the clip's own format the bytes are compared too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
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

// One play in a capture: the clip's played bytes, whole or cut short by a
// later play on the same device.
struct Play {
  const std::string& bytes;
  bool whole = true;
};

// True when `heard` is `plays` one after the other with nothing but silent
// frames added: the silence a device sounds from the end of a play until the
// next pump holds it, and the periods that Wine's mixer inserts when it falls
// behind on a loaded machine. A cut play ends where the next begins, with the
// clip's first frame, which a clip for such a test must never repeat (noise,
// not a tone). A failure says where they part rather than printing them.
::testing::AssertionResult Played(const Capture& heard, const std::vector<Play>& plays) {
  const std::string& h = heard.bytes;
  const std::size_t frame = static_cast<std::size_t>(heard.channels * heard.bits / 8);
  const char silence = heard.bits == 8 ? '\x80' : '\0';
  const auto same = [&](std::size_t at, const std::string& clip, std::size_t from) {
    return from + frame <= clip.size() && h.compare(at, frame, clip, from, frame) == 0;
  };
  std::size_t i = 0, p = 0, j = 0, added = 0;
  for (; i + frame <= h.size(); i += frame) {
    if (p + 1 < plays.size() && !plays[p].whole && j > 0 && j < plays[p].bytes.size() &&
        same(i, plays[p + 1].bytes, 0)) {
      ++p;  // the next play begins, cutting this one
      j = frame;
    } else if (p < plays.size() && same(i, plays[p].bytes, j)) {
      j += frame;
    } else if (h.find_first_not_of(silence, i) >= i + frame) {
      ++added;
      continue;
    } else {
      break;
    }
    if (plays[p].whole && j == plays[p].bytes.size()) {
      ++p;
      j = 0;
    }
  }
  if (i + frame > h.size() && p == plays.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << h.size() << " bytes heard; byte " << i << " heard is not byte " << j << " of play " << p
         << " of " << plays.size() << ", after " << added << " silent frames added";
}

// What a captured channel sounds like, leaving out the runs of silent frames
// (see Played).
struct Heard {
  double seconds = 0;
  double rms = 0;  // of full scale
  double hz = 0;   // from the zero crossings
};

Heard Listen(const Capture& c, int channel) {
  constexpr std::size_t kRun = 16;  // silent frames in a row that a tone never has
  const std::size_t width = static_cast<std::size_t>(c.bits / 8);
  const std::size_t frame = width * static_cast<std::size_t>(c.channels);
  const char silence = c.bits == 8 ? '\x80' : '\0';
  std::vector<double> body, run;
  for (std::size_t at = 0; at + frame <= c.bytes.size(); at += frame) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data() + at) +
                    static_cast<std::size_t>(channel) * width;
    const double x =
        c.bits == 8 ? (p[0] - 128) / 128.0 : static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0;
    if (c.bytes.find_first_not_of(silence, at) >= at + frame) {
      run.push_back(x);
      continue;
    }
    if (run.size() < kRun) body.insert(body.end(), run.begin(), run.end());
    run.clear();
    body.push_back(x);
  }
  Heard h;
  if (body.empty()) return h;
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
  // Plays `sound` to its end as PlayClip does, pumping every millisecond.
  void PlayToEnd(int sound) {
    const int channel = start_clip(sound);
    ASSERT_GE(channel, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (channel_playing(channel) && std::chrono::steady_clock::now() < give_up) {
      feed_streams();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(channel_playing(channel));
  }
  // Pumps until the idle devices are re-armed (closed and opened afresh), by
  // when everything played has reached the capture.
  static void Settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < end) {
      feed_streams();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
  // 5.1 at 24 bits: front left 440 Hz, front right 660 Hz, the rest silent.
  std::string six_channels;
  const auto front = Tone(24000, 48000, {440, 660}, 0.5);
  for (std::size_t i = 0; i < front.size(); i += 2) {
    for (std::size_t c = 0; c < 6; ++c) {
      six_channels.push_back('\0');
      put16(six_channels, c < 2 ? front[i + c] : 0);
    }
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
    Settle();
    const std::vector<Capture> heard = Captures();
    ASSERT_EQ(heard.size(), 1u);
    const Capture& capture = heard[0];
    ASSERT_EQ(capture.channels, c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      ExpectTone(capture, ch, c.seconds, c.hz[static_cast<std::size_t>(ch)], c.amplitude);
    }
    if (capture.rate == c.rate && capture.bits == c.bits && !c.played.empty()) {
      EXPECT_TRUE(Played(capture, {{c.played}}));
    }
    const Heard left = Listen(capture, 0);
    std::printf("[ heard    ] %s: %zu bytes at %u Hz, %d ch, %d bits; %.3f s of sound, %.1f Hz\n",
                c.name, capture.bytes.size(), capture.rate, capture.channels, capture.bits,
                left.seconds, left.hz);
  }
}

// The capture with the most bytes first.
std::vector<Capture> LongestFirst(std::vector<Capture> captures) {
  std::sort(captures.begin(), captures.end(),
            [](const Capture& a, const Capture& b) { return a.bytes.size() > b.bytes.size(); });
  return captures;
}

// Stereo 16-bit noise that never repeats a frame and never falls silent.
std::string Noise(int frames) {
  std::string bytes;
  std::uint32_t x = 12345;
  for (int i = 0; i < 2 * frames; ++i) {
    x = x * 1103515245u + 12345u;
    put16(bytes, static_cast<int>((x >> 16) | 1));
  }
  return bytes;
}

TEST_F(SoundCapture, AtMostBuffersPlaysOverlapAndAFurtherOneCutsTheOldest) {
  const std::string samples = Noise(22050 * 3 / 2);
  WriteFile("noise.wav", Riff({{"fmt ", Format(1, 2, 22050, 4, 16)}, {"data", samples}}));
  struct Case {
    int buffers;
    int plays;
  };
  for (const Case c : {Case{3, 4}, Case{1, 2}, Case{3, 3}}) {
    SCOPED_TRACE(std::to_string(c.buffers) + " buffers, " + std::to_string(c.plays) + " plays");
    ClearCaptures();
    const int clip = LoadSound("noise.wav", c.buffers, -1);
    ASSERT_GT(clip, 0);
    std::vector<int> channels;
    for (int i = 0; i < c.plays; ++i) channels.push_back(start_clip(clip));
    for (int channel : channels) {
      ASSERT_GE(channel, 0);
      EXPECT_TRUE(channel_playing(channel));
    }
    const bool cut = c.plays > c.buffers;
    if (cut) {
      EXPECT_EQ(channels.back(), channels.front()) << "the oldest play's voice";
    }
    while (std::any_of(channels.begin(), channels.end(), channel_playing)) {
      feed_streams();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Settle();

    // One device a voice; the oldest play's voice played the last one too.
    const std::vector<Capture> heard = LongestFirst(Captures());
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(std::min(c.plays, c.buffers)));
    for (std::size_t i = 0; i < heard.size(); ++i) {
      SCOPED_TRACE("capture " + std::to_string(i));
      if (i == 0 && cut) {
        // A play cut before it sounded leaves the last play alone.
        std::printf(
            "[ heard    ] the oldest voice: %zu bytes for a %zu-byte clip (%s)\n",
            heard[i].bytes.size(), samples.size(),
            Played(heard[i], {{samples, false}, {samples}}) ? "cut, then whole" : "not cut");
        EXPECT_TRUE(Played(heard[i], {{samples, false}, {samples}}) ||
                    Played(heard[i], {{samples}}))
            << Played(heard[i], {{samples, false}, {samples}}).message();
      } else {
        EXPECT_TRUE(Played(heard[i], {{samples}}));
      }
    }
  }
}

TEST_F(SoundCapture, StreamedClipsPlayWholeFromTheirFile) {
  SetStreamThresholdSeconds(1.0);
  const auto stereo = Tone(44100 * 3 / 2, 44100, {440, 660}, 0.5);
  const auto mono = Tone(8000 * 3 / 2, 8000, {300}, 0.5);
  const Ima ima = ImaAdpcm(Tone(22050 * 3 / 2, 22050, {440}, 0.5), 22050, 1024);
  const ToneCase cases[] = {
      {"16-bit stereo",
       Riff({{"fmt ", Format(1, 2, 44100, 4, 16)}, {"data", Pcm16(stereo)}}),
       44100,
       2,
       16,
       Pcm16(stereo),
       1.5,
       {440, 660},
       0.5},
      // 8-bit clips end on their last sample, not on a padding click
      {"8-bit mono",
       Riff({{"fmt ", Format(1, 1, 8000, 1, 8)}, {"data", Pcm8(mono)}}),
       8000,
       1,
       8,
       Pcm8(mono),
       1.5,
       {300},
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
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(c.name) + ".wav";
    WriteFile(path, c.file);
    const int clip = LoadSound(path.c_str(), 3, -1);
    ASSERT_GT(clip, 0);
    ASSERT_TRUE(IsStreamedClip(clip));
    ClearCaptures();
    PlayToEnd(clip);
    Settle();
    PlayToEnd(clip);  // again from the top
    Settle();
    const std::vector<Capture> heard = Captures();
    ASSERT_EQ(heard.size(), 2u);
    for (const Capture& capture : heard) {
      ASSERT_EQ(capture.channels, c.channels);
      for (int ch = 0; ch < c.channels; ++ch) {
        ExpectTone(capture, ch, c.seconds, c.hz[static_cast<std::size_t>(ch)], c.amplitude);
      }
      if (capture.rate == c.rate && capture.bits == c.bits && !c.played.empty()) {
        EXPECT_TRUE(Played(capture, {{c.played}}));
      }
    }
  }
}

TEST_F(SoundCapture, AStreamedClipHoldsAFewPiecesWhateverItsLength) {
  // Ten minutes of 16-bit stereo at 44.1 kHz, 106 MB, in a sparse file.
  const std::uint32_t data_size = 44100u * 4 * 600;
  std::string header = Riff({{"fmt ", Format(1, 2, 44100, 4, 16)}, {"data", ""}});
  for (int i = 0; i < 4; ++i) {
    header[4 + i] = static_cast<char>((header.size() - 8 + data_size) >> (8 * i));
    header[header.size() - 4 + i] = static_cast<char>(data_size >> (8 * i));
  }
  WriteFile("long.wav", header);
  fs::resize_file("long.wav", header.size() + data_size);
  const int clip = LoadSound("long.wav", 3, -1);
  ASSERT_GT(clip, 0);
  ASSERT_TRUE(IsStreamedClip(clip));
  const int channel = start_clip(clip);
  ASSERT_GE(channel, 0);
  std::size_t most = 0;
  for (int i = 0; i < 200 && channel_playing(channel); ++i) {
    most = std::max(most, StreamedClipQueuedBytes(clip));
    feed_streams();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(channel_playing(channel));
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, 4u * 65536);
}

TEST_F(SoundCapture, DamagedClipsAreRefusedWithTheirLogLines) {
  const std::string samples = Pcm16(Tone(100, 22050, {440}, 0.5));
  const std::string pcm = Format(1, 1, 22050, 2, 16);
  std::string big_format = pcm + std::string(5000, '\0');
  const std::pair<const char*, std::string> refused[] = {
      {"list first", Riff({{"LIST", "ab"}, {"fmt ", pcm}, {"data", samples}})},
      {"no data", Riff({{"fmt ", pcm}})},
      {"cut", Riff({{"fmt ", pcm}, {"data", samples}}).substr(0, 50)},
      {"text", "just some text"},
      {"empty", ""},
      {"block not the frame size", Riff({{"fmt ", Format(1, 2, 22050, 2, 16)}, {"data", samples}})},
      {"unknown codec", Riff({{"fmt ", Format(0x1234, 1, 22050, 2, 16, "")}, {"data", samples}})},
      {"1 Hz", Riff({{"fmt ", Format(1, 1, 1, 2, 16)}, {"data", samples}})},
      {"huge format chunk", Riff({{"fmt ", big_format}, {"data", samples}})},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    const std::string path = std::string(name) + ".wav";
    WriteFile(path, bytes);
    EXPECT_EQ(LoadSound(path.c_str(), 3, -1), -1);
    EXPECT_TRUE(LogHas("右記の音声ファイルのロードに失敗しました_2：" + path));
  }
  EXPECT_TRUE(LogHas("音声ファイルのＰＣＭへの変換に失敗しました"));
  EXPECT_EQ(LoadSound("missing.wav", 3, -1), -1);
  // The pair, one line right after the other.
  const std::regex pair(
      "[0-9]+:右記のファイルのオープンに失敗しました：missing.wav\r\n"
      "[0-9]+:右記の音声ファイルのロードに失敗しました_1：missing.wav\r\n");
  EXPECT_TRUE(std::regex_search(ReadFile("Log.txt"), pair));
  EXPECT_EQ(start_clip(-1), -1);
  EXPECT_TRUE(Captures().empty());
}

// Without an audio device (Wine with no ALSA default PCM, as on a machine
// without a sound card) clips are still judged at load and play silently.
TEST(SoundWithoutDevice, ClipsLoadAndPlaySilently) {
  fs::create_directories("no_device");
  fs::current_path("no_device");
  ASSERT_TRUE(log_open("Log.txt"));
  archive::FileLayer files;
  EXPECT_FALSE(sound_start(files));
  EXPECT_NE(ReadFile("Log.txt").find(
                ":サウンドデバイスを開けませんでした：waveOut の出力デバイスがありません\r\n"),
            std::string::npos)
      << ReadFile("Log.txt");
  const Ima ima = ImaAdpcm(Tone(22050, 22050, {440}, 0.5), 22050, 512);
  WriteFile("pcm.wav", Riff({{"fmt ", Format(1, 1, 22050, 2, 16)},
                             {"data", Pcm16(Tone(22050, 22050, {440}, 0.5))}}));
  WriteFile("ima.wav", Riff({{"fmt ", ima.format}, {"data", ima.data}}));
  WriteFile("cut.wav", Riff({{"fmt ", ima.format}, {"data", ima.data}}).substr(0, 40));
  SetStreamThresholdSeconds(0.5);  // the same clips as streamed ones
  for (const char* name : {"pcm.wav", "ima.wav"}) {
    SCOPED_TRACE(name);
    const int clip = LoadSound(name, 3, -1);
    ASSERT_GT(clip, 0);
    EXPECT_EQ(start_clip(clip), kSilentPlay);
  }
  SetStreamThresholdSeconds(180);
  EXPECT_GT(LoadSound("pcm.wav", 3, -1), 0);
  EXPECT_EQ(LoadSound("cut.wav", 3, -1), -1);
  EXPECT_NE(ReadFile("Log.txt").find("右記の音声ファイルのロードに失敗しました_2：cut.wav"),
            std::string::npos);
  sound_stop();
  log_close();
}

}  // namespace
}  // namespace platform
