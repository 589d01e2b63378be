// A clip's samples read from its file and decoded piece by piece: codec data
// through the audio compression manager, and never a buffer sized by what a
// header claims rather than by what is played.
#include "platform/win32/sound_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/wave.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::EncodeRiff;
using platform_test::PcmFormat;
using platform_test::ScratchDirectory;
using platform_test::WriteFile;

// A format record of `tag` with `bits` per sample and `block` bytes a block,
// and for codecs the cbSize and `extra` that follow it.
std::string CodecFormat(int tag, int channels, int rate, int bits, int block,
                        const std::string& extra = "") {
  std::string fmt = PcmFormat(channels, rate, 8);
  fmt[0] = static_cast<char>(tag);
  fmt[1] = static_cast<char>(tag >> 8);
  fmt[12] = static_cast<char>(block);
  fmt[13] = static_cast<char>(block >> 8);
  fmt[14] = static_cast<char>(bits);
  fmt += std::string(1, static_cast<char>(extra.size())) + '\0' + extra;
  return fmt;
}

class SoundSource : public ::testing::Test {
 protected:
  // The source of a new WAVE file of `fmt` and `data`, or null.
  std::unique_ptr<SampleSource> Open(const std::string& fmt, const std::string& data) {
    const std::string file = EncodeRiff({{"fmt ", fmt}, {"data", data}});
    const std::string name = "clip" + std::to_string(++files_made_) + ".wav";
    WriteFile(name, file);
    const WaveWalk walk =
        walk_wave(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    EXPECT_EQ(walk.error, WaveError::kNone);
    const int stream = files_.Open(name.c_str());
    EXPECT_GE(stream, 0);
    return SampleSource::Open(
        files_, stream,
        std::span(reinterpret_cast<const std::uint8_t*>(file.data()) + walk.layout.fmt_offset,
                  walk.layout.fmt_size),
        walk.layout.data_offset, walk.layout.data_size);
  }
  // Every piece of `source`, one after the other; `pieces` counts them.
  static std::vector<std::uint8_t> Drain(SampleSource& source, int* pieces = nullptr) {
    std::vector<std::uint8_t> all, piece;
    while (!source.finished()) {
      if (!source.Next(piece)) {
        ADD_FAILURE() << "the source failed after " << all.size() << " bytes";
        break;
      }
      EXPECT_LE(piece.size(), source.piece_capacity());
      all.insert(all.end(), piece.begin(), piece.end());
      if (pieces != nullptr) ++*pieces;
    }
    return all;
  }
  ScratchDirectory dir_;
  archive::FileLayer files_;
  int files_made_ = 0;
};

std::vector<std::int16_t> As16(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  return samples;
}

TEST_F(SoundSource, MuLawIsDecodedToTheG711ValuesAcrossPieces) {
  // Every code many times over, so that the data spans several pieces.
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 % 256);
  auto source = Open(CodecFormat(7, 1, 8000, 8, 1), data);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->format().bits, 16);
  EXPECT_EQ(source->format().channels, 1);
  EXPECT_EQ(source->format().rate, 8000u);
  int pieces = 0;
  const std::vector<std::int16_t> pcm = As16(Drain(*source, &pieces));
  EXPECT_GT(pieces, 1);
  ASSERT_EQ(pcm.size(), data.size());
  // G.711: 0xFF and 0x7F are silence, 0x80 and 0x00 the loudest.
  const std::pair<std::uint8_t, std::int16_t> known[] = {{0xFF, 0},      {0x7F, 0},   {0x80, 32124},
                                                         {0x00, -32124}, {0xF0, 120}, {0x70, -120}};
  for (const auto& [code, value] : known) {
    SCOPED_TRACE(static_cast<int>(code));
    const std::size_t at = data.find(static_cast<char>(code));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(pcm[at], value);
  }
  // Each code decodes alike wherever it falls, at piece boundaries too.
  for (std::size_t i = 256; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], pcm[i - 256]) << i;

  // A second pass from the top gives the same samples.
  ASSERT_TRUE(source->Rewind());
  EXPECT_EQ(As16(Drain(*source)), pcm);
}

TEST_F(SoundSource, ALawAndMsAdpcmAreDecodedThroughTheCompressionManager) {
  // G.711 A-law: 0xD5 and 0x55 are the smallest steps, 0xAA and 0x2A the loudest.
  auto alaw = Open(CodecFormat(6, 1, 8000, 8, 1), "\xD5\x55\xAA\x2A");
  ASSERT_NE(alaw, nullptr);
  EXPECT_EQ(As16(Drain(*alaw)), (std::vector<std::int16_t>{8, -8, 32256, -32256}));

  // MS ADPCM, mono, 256-byte blocks of 500 samples: a block whose two
  // starting samples are 1000 and whose steps are all 0 under the first
  // predictor (which carries the last sample on) stays at 1000.
  std::string extra;
  const auto put16 = [&extra](int v) {
    extra += static_cast<char>(v & 0xFF);
    extra += static_cast<char>((v >> 8) & 0xFF);
  };
  put16(500);  // samples a block
  put16(7);    // the standard predictor pairs
  for (int coefficient : {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}) {
    put16(coefficient);
  }
  std::string block = std::string(1, '\0') + std::string("\x10\x00\xE8\x03\xE8\x03", 6);
  block.resize(256, '\0');
  auto adpcm = Open(CodecFormat(2, 1, 22050, 4, 256, extra), block + block);
  ASSERT_NE(adpcm, nullptr);
  EXPECT_EQ(As16(Drain(*adpcm)), std::vector<std::int16_t>(1000, 1000));
}

TEST_F(SoundSource, BuffersFollowWhatIsPlayedNotWhatTheHeaderClaims) {
  struct Case {
    const char* name;
    std::string fmt;
    std::size_t data_bytes;
    std::uint64_t played_bytes;  // exactly, for plain samples
  };
  std::string wide = PcmFormat(8, 100, 32);  // 180 frames of 8 channels at 100 Hz
  const Case cases[] = {
      {"8 channels of 32 bits at 100 Hz", wide, 180 * 32, 180 * 4},
      {"8-bit mono, 1 MB", PcmFormat(1, 8000, 8), 1 << 20, 1 << 20},
      {"16-bit stereo with a partial frame", PcmFormat(2, 44100, 16), 100003, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = Open(c.fmt, std::string(c.data_bytes, '\x10'));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->output_bound(), c.played_bytes);
    EXPECT_LE(source->piece_capacity(), kPieceBytes);
    EXPECT_EQ(Drain(*source).size(), c.played_bytes);
  }
  // A codec's bound is within a piece of what it gives.
  const std::string ima_extra("\xF9\x01", 2);  // 505 samples in a 256-byte block
  auto ima = Open(CodecFormat(0x11, 1, 100, 4, 256, ima_extra), std::string(256 * 300, '\x31'));
  ASSERT_NE(ima, nullptr);
  const std::size_t played = Drain(*ima).size();
  EXPECT_EQ(played, 300u * 505 * 2);
  EXPECT_GE(ima->output_bound(), played);
  EXPECT_LE(ima->output_bound(), played + ima->piece_capacity());
  EXPECT_LE(ima->piece_capacity(), 2 * kPieceBytes);
}

TEST_F(SoundSource, FormatsNoDeviceCouldPlayAreRefused) {
  const std::pair<const char*, std::string> refused[] = {
      {"1 Hz", PcmFormat(1, 1, 16)},
      {"a million Hz", PcmFormat(1, 1000000, 16)},
      {"a tag no codec knows", CodecFormat(0x1234, 1, 8000, 8, 1)},
      {"PCM whose block is not its frame", CodecFormat(1, 2, 8000, 16, 2)},
  };
  for (const auto& [name, fmt] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Open(fmt, std::string(64, '\0')), nullptr);
  }
}

}  // namespace
}  // namespace platform
