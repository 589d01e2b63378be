// A clip's samples read from its file and decoded piece by piece, in the form
// every backend plays: plain samples by our own conversion, codec data by the
// backend's decoder (SDL's WAV decoder on Linux, the audio compression manager
// on Windows), and never a buffer sized by what a header claims rather than
// by what is played.
#include "platform/sound_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_backend.hpp"
#include "platform/wave.hpp"
#include "test_support.hpp"
#include "windows/sound_wav.hpp"

namespace platform {
namespace {

using platform_test::EncodeRiff;
using platform_test::PcmFormat;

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

// The file whose bytes a source reads, kept alive beside it.
struct Opened {
  std::shared_ptr<std::string> file;
  std::unique_ptr<SampleSource> source;
};

// The source of a WAVE file of `fmt` and `data` held in memory, or null.
Opened Open(const std::string& fmt, const std::string& data,
            const CodecOpener& codec = audio_open_codec) {
  Opened o;
  o.file = std::make_shared<std::string>(EncodeRiff({{"fmt ", fmt}, {"data", data}}));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(o.file->data());
  const WaveWalk walk = walk_wave(std::span(bytes, o.file->size()));
  EXPECT_EQ(walk.error, WaveError::kNone);
  WaveSource source;
  source.size = o.file->size();
  source.read = [file = o.file](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > file->size() || out.size() > file->size() - offset) return false;
    std::memcpy(out.data(), file->data() + offset, out.size());
    return true;
  };
  o.source =
      SampleSource::Open(source, std::span(bytes + walk.layout.fmt_offset, walk.layout.fmt_size),
                         walk.layout.data_offset, walk.layout.data_size, codec);
  return o;
}

// Every piece of `source`, one after the other; `pieces` counts them.
std::vector<std::uint8_t> Drain(SampleSource& source, int* pieces = nullptr) {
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

std::vector<std::int16_t> As16(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  return samples;
}

TEST(SoundSource, MuLawIsDecodedToTheG711ValuesAcrossPieces) {
  // Every code many times over, so that the data spans several pieces.
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 % 256);
  Opened o = Open(CodecFormat(7, 1, 8000, 8, 1), data);
  ASSERT_NE(o.source, nullptr);
  SampleSource& source = *o.source;
  EXPECT_EQ(source.format().bits, 16);
  EXPECT_EQ(source.format().channels, 1);
  EXPECT_EQ(source.format().rate, 8000u);
  int pieces = 0;
  const std::vector<std::int16_t> pcm = As16(Drain(source, &pieces));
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
  source.Rewind();
  EXPECT_EQ(As16(Drain(source)), pcm);
}

TEST(SoundSource, EveryCodecDecodesAlikeOnEverySystem) {
  // G.711 A-law: 0xD5 and 0x55 are the smallest steps, 0xAA and 0x2A the loudest.
  Opened alaw = Open(CodecFormat(6, 1, 8000, 8, 1), "\xD5\x55\xAA\x2A");
  ASSERT_NE(alaw.source, nullptr);
  EXPECT_EQ(As16(Drain(*alaw.source)), (std::vector<std::int16_t>{8, -8, 32256, -32256}));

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
  Opened adpcm = Open(CodecFormat(2, 1, 22050, 4, 256, extra), block + block);
  ASSERT_NE(adpcm.source, nullptr);
  EXPECT_EQ(As16(Drain(*adpcm.source)), std::vector<std::int16_t>(1000, 1000));

  // IMA ADPCM of a tone, against the standard decoder: the two systems'
  // decoders agree with it within one step of rounding.
  const sound_test::Ima ima =
      sound_test::ImaAdpcm(sound_test::Tone(22050, 22050, {440}, 0.5), 22050, 512);
  Opened tone = Open(ima.format, ima.data);
  ASSERT_NE(tone.source, nullptr);
  const std::vector<std::int16_t> pcm = As16(Drain(*tone.source));
  ASSERT_EQ(pcm.size(), ima.decoded.size());
  int most = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    most = std::max(most, std::abs(pcm[i] - ima.decoded[i]));
  }
  EXPECT_LE(most, 1) << "the largest difference from the standard decoder";
}

TEST(SoundSource, BuffersFollowWhatIsPlayedNotWhatTheHeaderClaims) {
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
    Opened o = Open(c.fmt, std::string(c.data_bytes, '\x10'));
    ASSERT_NE(o.source, nullptr);
    EXPECT_EQ(o.source->output_bound(), c.played_bytes);
    EXPECT_LE(o.source->piece_capacity(), kPieceBytes);
    EXPECT_EQ(Drain(*o.source).size(), c.played_bytes);
  }
  // A codec's bound is within a piece of what it gives.
  const std::string ima_extra("\xF9\x01", 2);  // 505 samples in a 256-byte block
  Opened ima = Open(CodecFormat(0x11, 1, 100, 4, 256, ima_extra), std::string(256 * 300, '\x31'));
  ASSERT_NE(ima.source, nullptr);
  const std::size_t played = Drain(*ima.source).size();
  EXPECT_EQ(played, 300u * 505 * 2);
  EXPECT_GE(ima.source->output_bound(), played);
  EXPECT_LE(ima.source->output_bound(), played + ima.source->piece_capacity());
  EXPECT_LE(ima.source->piece_capacity(), 2 * kPieceBytes);
}

TEST(SoundSource, FormatsNoDecoderTakesAreRefused) {
  const std::pair<const char*, std::string> refused[] = {
      {"a tag no codec knows", CodecFormat(0x1234, 1, 8000, 8, 1)},
      {"PCM whose block is not its frame", CodecFormat(1, 2, 8000, 16, 2)},
      {"a codec block of no bytes", CodecFormat(7, 1, 8000, 8, 0)},
  };
  for (const auto& [name, fmt] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Open(fmt, std::string(64, '\0')).source, nullptr);
  }
}

// A codec that turns each byte into one 16-bit sample of its value and,
// before the last piece, leaves the last block it was given for the next
// conversion: the source's side of the contract, whatever the system's decoder.
class ByteCodec final : public CodecDecoder {
 public:
  ByteCodec(std::size_t block, std::size_t blocks_a_piece)
      : block_(block), piece_(block * blocks_a_piece) {
    layout_ = {SampleKind::kSigned16, 1, 8000, 2, 0};
  }
  const PlainLayout& output() const override { return layout_; }
  std::size_t input_piece() const override { return piece_; }
  std::size_t output_capacity() const override { return piece_ * 2; }
  std::uint64_t output_bound(std::uint64_t bytes) const override { return bytes * 2; }
  bool Convert(std::span<const std::uint8_t> in, bool, bool last, std::vector<std::uint8_t>& out,
               std::size_t& used) override {
    if (in.size() > piece_) return false;
    const std::size_t blocks = in.size() / block_;
    used = last ? in.size() : (blocks > 0 ? blocks - 1 : 0) * block_;
    out.clear();
    for (std::size_t i = 0; i < used; ++i) out.insert(out.end(), {in[i], 0});
    return true;
  }

 private:
  std::size_t block_, piece_;
  PlainLayout layout_;
};

TEST(SoundSource, CodecPiecesCarryWhatABlockLeftOver) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i % 251);
  Opened o = Open(CodecFormat(0x99, 1, 8000, 8, 7), data,
                  [](auto, std::size_t) { return std::make_unique<ByteCodec>(7, 5); });
  ASSERT_NE(o.source, nullptr);
  int pieces = 0;
  const std::vector<std::uint8_t> out = Drain(*o.source, &pieces);
  ASSERT_EQ(out.size(), data.size() * 2);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(out[2 * i], static_cast<std::uint8_t>(data[i])) << i;
  }
  EXPECT_GE(pieces, 1000 / 35);
}

}  // namespace
}  // namespace platform
