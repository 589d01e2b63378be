// Codec data (MS and IMA ADPCM, mu-law, A-law) decoded by SDL's WAV decoder.
// That decoder takes whole files only, but the blocks of ADPCM and the samples
// of mu-law and A-law are independent of each other: a few whole blocks
// wrapped in a small RIFF header in memory decode alone, which makes it a
// piecewise decoder, so that codec clips stream as plain ones do.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/bytes.hpp"
#include "platform/audio_backend.hpp"
#include "platform/wave.hpp"

namespace platform {
namespace {

// About this much codec data goes into one conversion.
constexpr std::size_t kInputTarget = 16384;
// A block of any codec we know decodes to a few kilobytes; a format whose one
// block would decode to more than this is not a clip.
constexpr std::size_t kMaxBlockOutput = std::size_t{4} << 20;
constexpr std::size_t kHeaderBytes = 12 + 8;  // "RIFF", size, "WAVE"; "fmt ", size

class SdlCodec final : public CodecDecoder {
 public:
  static std::unique_ptr<SdlCodec> Open(std::span<const std::uint8_t> fmt,
                                        std::size_t piece_output);

  const PlainLayout& output() const override { return layout_; }
  std::size_t input_piece() const override { return input_piece_; }
  std::size_t output_capacity() const override { return capacity_; }
  std::uint64_t output_bound(std::uint64_t source_bytes) const override {
    return (source_bytes + block_ - 1) / block_ * block_output_;
  }
  bool Convert(std::span<const std::uint8_t> in, bool first, bool last,
               std::vector<std::uint8_t>& out, std::size_t& used) override;

 private:
  // Decodes whole blocks `data` into `out`, and says how SDL laid them out.
  bool Decode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
              SDL_AudioSpec& spec);

  std::vector<std::uint8_t> wave_;  // the RIFF header and "fmt " chunk, then the data
  std::size_t header_size_ = 0;
  std::size_t block_ = 1;
  std::size_t block_output_ = 0;
  std::size_t input_piece_ = 0;
  std::size_t capacity_ = 0;
  PlainLayout layout_;
};

std::unique_ptr<SdlCodec> SdlCodec::Open(std::span<const std::uint8_t> fmt,
                                         std::size_t piece_output) {
  if (fmt.size() < kFormatRecordSize) return nullptr;
  auto c = std::make_unique<SdlCodec>();
  c->block_ = archive::ReadLe16(fmt, 12);
  if (c->block_ == 0) return nullptr;
  c->wave_.assign({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  c->wave_.resize(kHeaderBytes);
  archive::WriteLe32(c->wave_.data() + 16, static_cast<std::uint32_t>(fmt.size()));
  c->wave_.insert(c->wave_.end(), fmt.begin(), fmt.end());
  if (fmt.size() % 2 != 0) c->wave_.push_back(0);
  c->wave_.insert(c->wave_.end(), {'d', 'a', 't', 'a', 0, 0, 0, 0});
  c->header_size_ = c->wave_.size();

  // One silent block tells whether SDL knows the codec, and what it gives.
  std::vector<std::uint8_t> probe(c->block_, 0);
  std::vector<std::uint8_t> pcm;
  SDL_AudioSpec spec{};
  if (!c->Decode(probe, pcm, spec) || pcm.empty() || pcm.size() > kMaxBlockOutput) {
    return nullptr;
  }
  switch (spec.format) {
    case AUDIO_U8:
      c->layout_.kind = SampleKind::kUnsigned8;
      break;
    case AUDIO_S16LSB:
      c->layout_.kind = SampleKind::kSigned16;
      break;
    case AUDIO_S32LSB:
      c->layout_.kind = SampleKind::kSigned32;
      break;
    case AUDIO_F32LSB:
      c->layout_.kind = SampleKind::kFloat32;
      break;
    default:
      return nullptr;
  }
  c->layout_.channels = spec.channels;
  c->layout_.rate = static_cast<std::uint32_t>(spec.freq);
  c->layout_.block = spec.channels * SDL_AUDIO_BITSIZE(spec.format) / 8;
  if (c->layout_.channels < 1 ||
      static_cast<std::size_t>(c->layout_.channels) > kMaxPlainChannels) {
    return nullptr;
  }
  c->block_output_ = pcm.size();
  const std::size_t blocks =
      std::max<std::size_t>(std::min(kInputTarget / c->block_, piece_output / c->block_output_), 1);
  c->input_piece_ = blocks * c->block_;
  c->capacity_ = blocks * c->block_output_;
  return c;
}

bool SdlCodec::Decode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
                      SDL_AudioSpec& spec) {
  wave_.resize(header_size_);
  wave_.insert(wave_.end(), data.begin(), data.end());
  archive::WriteLe32(wave_.data() + 4, static_cast<std::uint32_t>(wave_.size() - 8));
  archive::WriteLe32(wave_.data() + header_size_ - 4, static_cast<std::uint32_t>(data.size()));
  SDL_RWops* rw = SDL_RWFromConstMem(wave_.data(), static_cast<int>(wave_.size()));
  Uint8* pcm = nullptr;
  Uint32 length = 0;
  if (rw == nullptr || SDL_LoadWAV_RW(rw, 1, &spec, &pcm, &length) == nullptr) return false;
  out.assign(pcm, pcm + length);
  SDL_FreeWAV(pcm);
  return true;
}

bool SdlCodec::Convert(std::span<const std::uint8_t> in, bool /*first*/, bool last,
                       std::vector<std::uint8_t>& out, std::size_t& used) {
  out.clear();
  used = 0;
  if (in.size() > input_piece_) return false;
  // Whole blocks only; what the last one lacks is dropped.
  const std::size_t whole = in.size() - in.size() % block_;
  if (whole == 0) {
    used = last ? in.size() : 0;
    return true;
  }
  SDL_AudioSpec spec{};
  if (!Decode(in.first(whole), out, spec)) return false;
  if (out.size() > whole / block_ * block_output_) return false;
  used = whole;
  return true;
}

}  // namespace

std::unique_ptr<CodecDecoder> audio_open_codec(std::span<const std::uint8_t> fmt,
                                               std::size_t piece_output) {
  return SdlCodec::Open(fmt, piece_output);
}

}  // namespace platform
