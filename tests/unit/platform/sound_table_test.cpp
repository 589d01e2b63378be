// One table of WAVE files, judged alike by every backend: each is held in
// memory, streamed from its file, or refused with the one log line of its
// reason followed by the pair every failed load writes. The decision comes
// from the headers alone, so it is the same with an audio device or without.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"
#include "windows/sound_wav.hpp"

namespace platform {
namespace {

using platform_test::ReadFile;
using platform_test::ScratchDirectory;
using platform_test::WriteFile;
using sound_test::Format;
using sound_test::Riff;

enum class Judged { kInMemory, kStreamed, kRefused };

// A RIFF file of the chunks whose header claims `data_size` bytes of data
// that the file leaves out: the loader must judge it by its headers.
std::string ClaimingData(const std::string& fmt, std::uint32_t data_size) {
  std::string file = Riff({{"fmt ", fmt}, {"data", ""}});
  const std::uint32_t riff = static_cast<std::uint32_t>(file.size() - 8) + data_size;
  for (int i = 0; i < 4; ++i) {
    file[4 + i] = static_cast<char>(riff >> (8 * i));
    file[file.size() - 4 + i] = static_cast<char>(data_size >> (8 * i));
  }
  return file;
}

struct Case {
  const char* name;
  std::string file;
  Judged judged;
  std::string reason = "";        // the line before the pair, for a refusal
  std::uint64_t sparse_data = 0;  // data bytes the file is extended by, unwritten
};

class SoundTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitPlatform(), 0); }
  void TearDown() override {
    ShutdownPlatform();
    SetStreamThresholdSeconds(180);
  }
  // The log's lines, without their times.
  static std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const std::string log = ReadFile("Log.txt");
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find("\r\n", at);
      const std::string line = log.substr(at, end - at);
      lines.push_back(line.substr(line.find(':') + 1));
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return lines;
  }
  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(c.name) + ".wav";
    WriteFile(path, c.file);
    if (c.sparse_data != 0) std::filesystem::resize_file(path, c.file.size() + c.sparse_data);
    const std::size_t lines_before = LogLines().size();
    const int clip = LoadSound(path.c_str(), 3, -1);
    const std::vector<std::string> lines = LogLines();
    const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                         lines.end());
    if (c.judged == Judged::kRefused) {
      EXPECT_EQ(clip, -1);
      const std::vector<std::string> expected = {
          c.reason + "：" + path, "音声ファイルのＰＣＭへの変換に失敗しました",
          "右記の音声ファイルのロードに失敗しました_2：" + path};
      EXPECT_EQ(added, expected);
      return;
    }
    ASSERT_GT(clip, 0);
    EXPECT_EQ(IsStreamedClip(clip), c.judged == Judged::kStreamed);
    EXPECT_EQ(added, std::vector<std::string>{});
  }
  ScratchDirectory dir_;
};

const std::string kPcm = Format(1, 1, 22050, 2, 16);
const std::string kSamples(4410, '\x11');
const std::string kChunks = "WAVE ファイルのチャンクの並びか大きさが正しくありません";
const std::string kRecord = "音声フォーマットの記述が正しくありません";
const std::string kNoWave = "RIFF WAVE ファイルではありません";

std::string Rate(std::uint32_t hz) {
  return "サンプリングレート " + std::to_string(hz) + " Hz は再生できません（100～200000 Hz）";
}

TEST_F(SoundTable, ChunkRules) {
  const Case cases[] = {
      {"fmt first", Riff({{"fmt ", kPcm}, {"data", kSamples}}), Judged::kInMemory},
      {"bext then fmt", Riff({{"bext", "xyz"}, {"fmt ", kPcm}, {"data", kSamples}}),
       Judged::kInMemory},
      {"odd chunks padded", Riff({{"fmt ", kPcm}, {"LIST", "odd"}, {"data", kSamples}}),
       Judged::kInMemory},
      {"empty data", Riff({{"fmt ", kPcm}, {"data", ""}}), Judged::kInMemory},
      {"two bext", Riff({{"bext", "a"}, {"bext", "b"}, {"fmt ", kPcm}, {"data", kSamples}}),
       Judged::kRefused, kChunks},
      {"LIST first", Riff({{"LIST", "ab"}, {"fmt ", kPcm}, {"data", kSamples}}), Judged::kRefused,
       kChunks},
      {"no data", Riff({{"fmt ", kPcm}}), Judged::kRefused, kChunks},
      {"short fmt", Riff({{"fmt ", kPcm.substr(0, 14)}, {"data", kSamples}}), Judged::kRefused,
       kChunks},
      {"cut", Riff({{"fmt ", kPcm}, {"data", kSamples}}).substr(0, 60), Judged::kRefused, kChunks},
      {"text", "just some text", Judged::kRefused, kNoWave},
      {"empty", "", Judged::kRefused, kNoWave},
      {"AVI", std::string("RIFF\x04\0\0\0AVI ", 12), Judged::kRefused, kNoWave},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(SoundTable, EveryCodecAndLayout) {
  const sound_test::Ima ima =
      sound_test::ImaAdpcm(sound_test::Tone(22050, 22050, {440}, 0.5), 22050, 512);
  std::string ms_extra;
  sound_test::put16(ms_extra, 500);
  sound_test::put16(ms_extra, 7);
  for (int coefficient : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}) {
    sound_test::put16(ms_extra, coefficient);
  }
  std::string ms_block = std::string(1, '\0') + std::string("\x10\x00\xE8\x03\xE8\x03", 6);
  ms_block.resize(256, '\0');
  std::string extensible = Format(0xFFFE, 2, 48000, 8, 32, std::string(22, '\0'));
  extensible[18] = 32;  // valid bits
  extensible[20] = 3;   // front left and right
  extensible[24] = 3;   // IEEE float
  extensible.replace(28, 12, std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12));
  const Case cases[] = {
      {"8-bit stereo", Riff({{"fmt ", Format(1, 2, 22050, 2, 8)}, {"data", kSamples}}),
       Judged::kInMemory},
      {"24-bit mono", Riff({{"fmt ", Format(1, 1, 48000, 3, 24)}, {"data", kSamples}}),
       Judged::kInMemory},
      {"32-bit 8 channels", Riff({{"fmt ", Format(1, 8, 8000, 32, 32)}, {"data", kSamples}}),
       Judged::kInMemory},
      {"float", Riff({{"fmt ", Format(3, 1, 48000, 4, 32)}, {"data", kSamples}}),
       Judged::kInMemory},
      {"double", Riff({{"fmt ", Format(3, 1, 48000, 8, 64)}, {"data", kSamples}}),
       Judged::kInMemory},
      {"extensible float", Riff({{"fmt ", extensible}, {"data", kSamples}}), Judged::kInMemory},
      {"mu-law", Riff({{"fmt ", Format(7, 1, 8000, 1, 8, "")}, {"data", kSamples}}),
       Judged::kInMemory},
      {"A-law", Riff({{"fmt ", Format(6, 2, 8000, 2, 8, "")}, {"data", kSamples}}),
       Judged::kInMemory},
      {"IMA ADPCM", Riff({{"fmt ", ima.format}, {"data", ima.data}}), Judged::kInMemory},
      {"MS ADPCM", Riff({{"fmt ", Format(2, 1, 22050, 256, 4, ms_extra)}, {"data", ms_block}}),
       Judged::kInMemory},
      {"12-bit PCM", Riff({{"fmt ", Format(1, 1, 8000, 2, 12)}, {"data", kSamples}}),
       Judged::kRefused, kRecord},
      {"block not the frame", Riff({{"fmt ", Format(1, 2, 8000, 2, 16)}, {"data", kSamples}}),
       Judged::kRefused, kRecord},
      {"nine channels", Riff({{"fmt ", Format(1, 9, 8000, 18, 16)}, {"data", kSamples}}),
       Judged::kRefused, kRecord},
      {"huge fmt", Riff({{"fmt ", kPcm + std::string(5000, '\0')}, {"data", kSamples}}),
       Judged::kRefused, kRecord},
      {"unknown codec", Riff({{"fmt ", Format(0x1234, 1, 8000, 2, 16, "")}, {"data", kSamples}}),
       Judged::kRefused, "音声フォーマット 0x1234 をＰＣＭに変換できるデコーダがありません"},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(SoundTable, OnlyRatesFrom100HzTo200kHzPlay) {
  const Case cases[] = {
      {"PCM 100 Hz", Riff({{"fmt ", Format(1, 1, 100, 2, 16)}, {"data", kSamples}}),
       Judged::kInMemory},
      {"PCM 200 kHz", Riff({{"fmt ", Format(1, 2, 200000, 4, 16)}, {"data", kSamples}}),
       Judged::kInMemory},
      {"PCM 99 Hz", Riff({{"fmt ", Format(1, 1, 99, 2, 16)}, {"data", kSamples}}), Judged::kRefused,
       Rate(99)},
      {"PCM 200001 Hz", Riff({{"fmt ", Format(1, 1, 200001, 2, 16)}, {"data", kSamples}}),
       Judged::kRefused, Rate(200001)},
      {"PCM 1 MHz", Riff({{"fmt ", Format(1, 1, 1000000, 2, 16)}, {"data", kSamples}}),
       Judged::kRefused, Rate(1000000)},
      {"PCM 0 Hz", Riff({{"fmt ", Format(1, 1, 0, 2, 16)}, {"data", kSamples}}), Judged::kRefused,
       kRecord},
      {"mu-law 1 Hz", Riff({{"fmt ", Format(7, 1, 1, 1, 8, "")}, {"data", kSamples}}),
       Judged::kRefused, Rate(1)},
      {"mu-law 0 Hz", Riff({{"fmt ", Format(7, 1, 0, 1, 8, "")}, {"data", kSamples}}),
       Judged::kRefused, Rate(0)},
      {"mu-law 1 MHz", Riff({{"fmt ", Format(7, 1, 1000000, 1, 8, "")}, {"data", kSamples}}),
       Judged::kRefused, Rate(1000000)},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(SoundTable, ClipsOver180SecondsOrTheirMemoryLimitStreamWhateverTheirCodec) {
  const sound_test::Ima ima =
      sound_test::ImaAdpcm(sound_test::Tone(8000, 8000, {440}, 0.5), 8000, 256);
  const std::string ima_header = ima.format;
  const auto seconds_of_ima = [](double s) {
    return static_cast<std::uint32_t>(s * 8000 / 505) * 256;  // 505 samples a 256-byte block
  };
  const Case cases[] = {
      // 180 s at 8 kHz is 31.75 MB at 44.1 kHz 16-bit stereo: still held.
      {"PCM 180 s", ClaimingData(Format(1, 1, 8000, 1, 8), 8000 * 180), Judged::kInMemory, "",
       8000 * 180},
      {"PCM 181 s", ClaimingData(Format(1, 1, 8000, 1, 8), 8000 * 181), Judged::kStreamed, "",
       8000 * 181},
      {"mu-law 200 s", ClaimingData(Format(7, 1, 8000, 1, 8, ""), 8000 * 200), Judged::kStreamed,
       "", 8000 * 200},
      {"IMA ADPCM 200 s", ClaimingData(ima_header, seconds_of_ima(200)), Judged::kStreamed, "",
       seconds_of_ima(200)},
      {"IMA ADPCM 100 s", ClaimingData(ima_header, seconds_of_ima(100)), Judged::kInMemory, "",
       seconds_of_ima(100)},
      // 100 s of 96 kHz stereo is 38.4 MB as played: over a clip's 32 MiB.
      {"PCM 96 kHz stereo 100 s", ClaimingData(Format(1, 2, 96000, 4, 16), 96000 * 4 * 100),
       Judged::kStreamed, "", 96000 * 4 * 100},
      {"3 GiB", ClaimingData(Format(1, 2, 44100, 4, 16), 3u << 30), Judged::kStreamed, "",
       3u << 30},
  };
  for (const Case& c : cases) Check(c);
}

// The clips held in memory share one budget: once their cost would pass it,
// a clip is streamed instead, whatever its codec, so that no set of clips,
// each within its own bounds, adds up to more than the game's memory bound.
TEST_F(SoundTable, ClipsBeyondWhatTheOthersLeftAreStreamed) {
  // 179 s of 8 kHz mono: 1.4 MB of samples, 31.6 MB at 44.1 kHz 16-bit
  // stereo. Two fit in 64 MiB.
  const std::string samples(8000 * 179, '\x80');
  WriteFile("plain.wav", Riff({{"fmt ", Format(1, 1, 8000, 1, 8)}, {"data", samples}}));
  WriteFile("mu-law.wav", Riff({{"fmt ", Format(7, 1, 8000, 1, 8, "")}, {"data", samples}}));
  const int first = LoadSound("plain.wav");
  const int second = LoadSound("plain.wav");
  const int third = LoadSound("plain.wav");
  const int fourth = LoadSound("mu-law.wav");
  for (int clip : {first, second, third, fourth}) ASSERT_GT(clip, 0);
  EXPECT_FALSE(IsStreamedClip(first));
  EXPECT_FALSE(IsStreamedClip(second));
  EXPECT_TRUE(IsStreamedClip(third));
  EXPECT_TRUE(IsStreamedClip(fourth));
}

TEST_F(SoundTable, NineOneMinuteAdpcmClipsAllLoad) {
  // Nine clips of 60 s IMA ADPCM at 22.05 kHz, 10.6 MB each at 44.1 kHz
  // 16-bit stereo: six are held, the other three streamed, none refused.
  const sound_test::Ima ima =
      sound_test::ImaAdpcm(sound_test::Tone(22050, 22050, {440}, 0.5), 22050, 512);
  std::string data;
  while (data.size() < 60 * 22050 / 2) data += ima.data;
  WriteFile("adpcm.wav", Riff({{"fmt ", ima.format}, {"data", data}}));
  int streamed = 0;
  for (int i = 0; i < 9; ++i) {
    const int clip = LoadSound("adpcm.wav", 3, -1);
    ASSERT_GT(clip, 0) << i;
    streamed += IsStreamedClip(clip) ? 1 : 0;
  }
  EXPECT_EQ(streamed, 3);
}

}  // namespace
}  // namespace platform
