// A clip's samples read from its file and decoded piece by piece, in the form
// every backend plays: plain samples by our own conversion, codec data by the
// backend's decoder (SDL's WAV decoder on Linux, the audio compression manager
// on Windows), and never a buffer sized by what a header claims rather than
// by what is played.
#include "platform/sound_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ima_adpcm.hpp"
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

TEST(SoundSource, ALawAndMsAdpcmGiveTheirKnownValues) {
  // G.711 A-law: 0xD5 and 0x55 are the smallest steps, 0xAA and 0x2A the loudest.
  Opened alaw = Open(CodecFormat(6, 1, 8000, 8, 1), "\xD5\x55\xAA\x2A");
  ASSERT_NE(alaw.source, nullptr);
  EXPECT_EQ(As16(Drain(*alaw.source)), (std::vector<std::int16_t>{8, -8, 32256, -32256}));

  // MS ADPCM, mono, 256-byte blocks of 500 samples: a block whose two
  // starting samples are 1000 and whose steps are all 0 under the first
  // predictor (which carries the last sample on) stays at 1000.
  std::string extra;
  const auto put16 = [&extra](int v) { sound_test::put16(extra, v); };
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
}

// The standard decoders of both ADPCM codecs, mono, for blocks of any
// bytes: a decoder that reads its nibbles in the wrong order, rounds its
// prediction another way or clamps late shows against them. SDL's decoder and
// the compression manager both give exactly these samples.
std::vector<std::int16_t> ReferenceIma(const std::string& data, std::size_t block) {
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at + block <= data.size(); at += block) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(data.data() + at);
    int predictor = static_cast<std::int16_t>(b[0] | b[1] << 8);
    int index = std::min<int>(b[2], 88);
    out.push_back(static_cast<std::int16_t>(predictor));
    for (std::size_t i = 4; i < block; ++i) {
      for (int nibble : {b[i] & 0x0F, b[i] >> 4}) {
        const int step = platform_test::kImaSteps[index];
        int diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
        predictor = std::clamp(predictor + (nibble & 8 ? -diff : diff), -32768, 32767);
        index = std::clamp(index + platform_test::kImaIndexStep[nibble & 7], 0, 88);
        out.push_back(static_cast<std::int16_t>(predictor));
      }
    }
  }
  return out;
}

constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                 768, 614, 512, 409, 307, 230, 230, 230};

std::vector<std::int16_t> ReferenceMsAdpcm(const std::string& data, std::size_t block,
                                           const std::vector<int>& coefficients) {
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at + block <= data.size(); at += block) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(data.data() + at);
    const std::size_t pair = b[0];
    int delta = static_cast<std::int16_t>(b[1] | b[2] << 8);
    int sample1 = static_cast<std::int16_t>(b[3] | b[4] << 8);
    int sample2 = static_cast<std::int16_t>(b[5] | b[6] << 8);
    out.push_back(static_cast<std::int16_t>(sample2));
    out.push_back(static_cast<std::int16_t>(sample1));
    for (std::size_t i = 7; i < block; ++i) {
      for (int nibble : {b[i] >> 4, b[i] & 0x0F}) {
        const int predicted =
            (sample1 * coefficients[2 * pair] + sample2 * coefficients[2 * pair + 1]) / 256;
        const int signed_nibble = nibble >= 8 ? nibble - 16 : nibble;
        const int sample = std::clamp(predicted + delta * signed_nibble, -32768, 32767);
        delta = std::max(kAdaptation[nibble] * delta / 256, 16);
        sample2 = sample1;
        sample1 = sample;
        out.push_back(static_cast<std::int16_t>(sample));
      }
    }
  }
  return out;
}

TEST(SoundSource, AdpcmBlocksOfAnyNibblesDecodeAsTheStandardDecoderDoes) {
  std::uint32_t x = 2024;
  const auto next = [&x](std::uint32_t below) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % below;
  };
  using sound_test::put16;
  constexpr std::size_t kBlock = 256;
  constexpr int kBlocks = 40;
  std::string ima, ms;
  for (int n = 0; n < kBlocks; ++n) {
    put16(ima, static_cast<int>(next(65536)) - 32768);
    ima += static_cast<char>(next(89));
    ima += '\0';
    for (std::size_t i = 4; i < kBlock; ++i) ima += static_cast<char>(next(256));
    ms += static_cast<char>(next(7));
    int delta = 16 + static_cast<int>(next(3000));
    put16(ms, delta);
    put16(ms, static_cast<int>(next(65536)) - 32768);
    put16(ms, static_cast<int>(next(65536)) - 32768);
    // MS ADPCM's step grows threefold on a large nibble; an encoder keeps it
    // within 16 bits, and so do these nibbles. Beyond, the systems part: SDL
    // holds the step at 65,535, the compression manager lets it grow.
    for (std::size_t i = 7; i < kBlock; ++i) {
      int byte = 0;
      for (int half = 0; half < 2; ++half) {
        int nibble = static_cast<int>(next(16));
        if (kAdaptation[nibble] * delta / 256 > 30000) nibble = static_cast<int>(next(4));
        delta = std::max(kAdaptation[nibble] * delta / 256, 16);
        byte = byte << 4 | nibble;
      }
      ms += static_cast<char>(byte);
    }
  }
  const std::vector<int> pairs = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
  std::string ms_extra;
  put16(ms_extra, static_cast<int>((kBlock - 7) * 2 + 2));
  put16(ms_extra, 7);
  for (int coefficient : pairs) put16(ms_extra, coefficient);
  std::string ima_extra;
  put16(ima_extra, static_cast<int>((kBlock - 4) * 2 + 1));
  struct Case {
    const char* name;
    std::string fmt, data;
    std::vector<std::int16_t> expected;
  };
  const Case cases[] = {
      {"IMA ADPCM", CodecFormat(0x11, 1, 22050, 4, kBlock, ima_extra), ima,
       ReferenceIma(ima, kBlock)},
      {"MS ADPCM", CodecFormat(2, 1, 22050, 4, kBlock, ms_extra), ms,
       ReferenceMsAdpcm(ms, kBlock, pairs)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = Open(c.fmt, c.data);
    ASSERT_NE(o.source, nullptr);
    const std::vector<std::int16_t> pcm = As16(Drain(*o.source));
    ASSERT_EQ(pcm.size(), c.expected.size());
    int most = 0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      const int d = std::abs(pcm[i] - c.expected[i]);
      most = std::max(most, d);
      differ += d != 0 ? 1 : 0;
    }
    std::printf("[ decoded  ] %s: %zu of %zu samples differ, by at most %d\n", c.name, differ,
                pcm.size(), most);
    EXPECT_EQ(most, 0);
  }
}

TEST(SoundSource, AnUnfinishedLastBlockIsLeftOutOnEverySystem) {
  // Two and a half blocks of IMA ADPCM and of MS ADPCM: the decoders of the
  // two systems would differ on the half block, so no decoder is given it.
  const std::string ima_extra("\xF9\x01", 2);  // 505 samples a 256-byte block
  std::string ms_extra;
  for (int v : {500, 7, 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232}) {
    ms_extra += static_cast<char>(v & 0xFF);
    ms_extra += static_cast<char>((v >> 8) & 0xFF);
  }
  std::string ms_block = std::string(1, '\0') + std::string("\x10\x00\xE8\x03\xE8\x03", 6);
  ms_block.resize(256, '\x21');
  std::string ima_block = std::string("\x10\x00\x05\x00", 4);
  ima_block.resize(256, '\x43');
  struct Case {
    const char* name;
    std::string fmt, block;
    std::size_t samples_a_block;
  };
  const Case cases[] = {
      {"IMA ADPCM", CodecFormat(0x11, 1, 8000, 4, 256, ima_extra), ima_block, 505},
      {"MS ADPCM", CodecFormat(2, 1, 8000, 4, 256, ms_extra), ms_block, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = Open(c.fmt, c.block + c.block + c.block.substr(0, 128));
    ASSERT_NE(o.source, nullptr);
    EXPECT_EQ(As16(Drain(*o.source)).size(), 2 * c.samples_a_block);
  }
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
  // 142 whole blocks; the six bytes of the unfinished one are left out.
  ASSERT_EQ(out.size(), 994u * 2);
  for (std::size_t i = 0; i < 994; ++i) {
    ASSERT_EQ(out[2 * i], static_cast<std::uint8_t>(data[i])) << i;
  }
  EXPECT_GE(pieces, 1000 / 35);
}

}  // namespace
}  // namespace platform
