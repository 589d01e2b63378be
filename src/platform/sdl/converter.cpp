#include "platform/sdl/converter.hpp"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// True for mono 16-bit samples at the output's rate when the output is 16-bit
// stereo: their samples are only duplicated, so they reach the output bit for
// bit (SDL's general converter goes through float and is not exact).
bool duplicates_mono16(const OutputFormat& output, SDL_AudioFormat format, int channels, int rate) {
  return format == AUDIO_S16LSB && output.format == AUDIO_S16LSB && channels == 1 &&
         output.channels == 2 && rate == output.rate;
}

// Appends each of the 16-bit samples in pcm[0, length) twice to `out`.
void duplicate_mono16(const std::uint8_t* pcm, std::size_t length, std::vector<std::uint8_t>& out) {
  std::size_t samples = length / 2;
  std::size_t base = out.size();
  out.resize(base + samples * 4);
  for (std::size_t i = 0; i < samples; ++i) {
    std::memcpy(&out[base + i * 4], pcm + i * 2, 2);
    std::memcpy(&out[base + i * 4 + 2], pcm + i * 2, 2);
  }
}

// Input is handed to SDL in pieces whose output is about this large.
constexpr std::uint64_t kPieceOutputBytes = 64 * 1024;

// The input frames SDL's stream may hold back at the end: its staging buffer
// and its resampler's padding, each 512 frames, or 512 times the ratio when
// the input is the faster. The silence fed at the end is bounded by this.
std::uint64_t held_back_frames(const PlainFormat& input, const OutputFormat& output) {
  const std::uint64_t ratio =
      std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(input.rate) + output.rate - 1) /
                                     static_cast<std::uint64_t>(output.rate));
  return 2 * 512 * ratio + 64;
}

}  // namespace

PlainFormat plain_format(const PlayFormat& played) {
  PlainFormat plain;
  plain.format = played.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  plain.channels = played.channels;
  plain.rate = static_cast<int>(played.rate);
  plain.block = played.block();
  return plain;
}

std::unique_ptr<SampleConverter> SampleConverter::Open(const PlainFormat& input,
                                                       const OutputFormat& output) {
  if (input.rate < static_cast<int>(kMinPlayRate) || input.block <= 0 || output.rate <= 0)
    return nullptr;
  std::unique_ptr<SampleConverter> c(new SampleConverter(input, output));
  c->output_frame_ = output.channels * SDL_AUDIO_BITSIZE(output.format) / 8;
  if (input.format == output.format && input.channels == output.channels &&
      input.rate == output.rate) {
    c->kind_ = Kind::kCopy;
  } else if (duplicates_mono16(output, input.format, input.channels, input.rate)) {
    c->kind_ = Kind::kDuplicateMono16;
  } else {
    c->flip_sign_ = input.format == AUDIO_U8;
    c->stream_ = SDL_NewAudioStream(c->flip_sign_ ? AUDIO_S8 : input.format,
                                    static_cast<Uint8>(input.channels), input.rate, output.format,
                                    static_cast<Uint8>(output.channels), output.rate);
    if (c->stream_ == nullptr) return nullptr;
  }
  return c;
}

SampleConverter::~SampleConverter() {
  if (stream_ != nullptr) SDL_FreeAudioStream(stream_);
}

std::uint64_t SampleConverter::OutputBytes(const PlainFormat& input, const OutputFormat& output,
                                           std::uint64_t input_bytes) {
  if (input.block <= 0 || input.rate <= 0) return 0;
  return OutputBytesOfFrames(input_bytes / static_cast<std::uint64_t>(input.block),
                             static_cast<std::uint64_t>(input.rate), output);
}

std::uint64_t SampleConverter::OutputBytesOfFrames(std::uint64_t frames, std::uint64_t rate,
                                                   const OutputFormat& output) {
  if (rate == 0) return 0;
  // At most 2^32 frames (a RIFF size) times the output's rate, below 2^20: no
  // overflow.
  const std::uint64_t output_frames =
      (frames * static_cast<std::uint64_t>(output.rate) + rate - 1) / rate;
  return output_frames * static_cast<std::uint64_t>(output.channels) *
         SDL_AUDIO_BITSIZE(output.format) / 8;
}

bool SampleConverter::Put(const std::uint8_t* samples, std::size_t length) {
  if (flip_sign_) {
    flipped_.resize(length);
    for (std::size_t i = 0; i < length; ++i) flipped_[i] = samples[i] ^ 0x80;
    samples = flipped_.data();
  }
  return SDL_AudioStreamPut(stream_, samples, static_cast<int>(length)) == 0;
}

// Moves what SDL has ready to the end of `out`, never beyond the end of the
// output once Finish has set it.
void SampleConverter::Take(std::vector<std::uint8_t>& out) {
  std::uint64_t wanted = static_cast<std::uint64_t>(std::max(SDL_AudioStreamAvailable(stream_), 0));
  if (bytes_end_ != 0) wanted = std::min(wanted, bytes_end_ - std::min(bytes_out_, bytes_end_));
  if (wanted == 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(wanted));
  const int got = SDL_AudioStreamGet(stream_, out.data() + at, static_cast<int>(wanted));
  out.resize(at + static_cast<std::size_t>(std::max(got, 0)));
  bytes_out_ += static_cast<std::uint64_t>(std::max(got, 0));
}

bool SampleConverter::Convert(const std::uint8_t* samples, std::size_t length,
                              std::vector<std::uint8_t>& out) {
  const std::size_t block = static_cast<std::size_t>(input_.block);
  const std::size_t whole = length - length % block;
  frames_in_ += whole / block;
  switch (kind_) {
    case Kind::kCopy:
      out.insert(out.end(), samples, samples + whole);
      bytes_out_ += whole;
      return true;
    case Kind::kDuplicateMono16:
      duplicate_mono16(samples, whole, out);
      bytes_out_ += whole * 2;
      return true;
    case Kind::kStream:
      break;
  }
  const std::uint64_t piece_frames = std::max<std::uint64_t>(
      1,
      kPieceOutputBytes * static_cast<std::uint64_t>(input_.rate) /
          (static_cast<std::uint64_t>(output_.rate) * static_cast<std::uint64_t>(output_frame_)));
  const std::size_t piece = static_cast<std::size_t>(
      std::min<std::uint64_t>(piece_frames * block, std::max<std::size_t>(whole, block)));
  for (std::size_t done = 0; done < whole; done += piece) {
    if (!Put(samples + done, std::min(piece, whole - done))) return false;
    Take(out);
  }
  return true;
}

bool SampleConverter::Finish(std::vector<std::uint8_t>& out) {
  bytes_end_ = OutputBytes(input_, output_, frames_in_ * static_cast<std::uint64_t>(input_.block));
  if (kind_ != Kind::kStream || bytes_out_ >= bytes_end_) return true;
  // Zero bytes are silence in every format SDL is given here (unsigned 8-bit
  // goes in signed), so feeding them pushes out what SDL holds back.
  const std::uint64_t limit = held_back_frames(input_, output_);
  const std::size_t piece_frames = 256;
  const std::vector<std::uint8_t> silence(piece_frames * static_cast<std::size_t>(input_.block));
  for (std::uint64_t fed = 0; bytes_out_ < bytes_end_ && fed < limit; fed += piece_frames) {
    if (SDL_AudioStreamPut(stream_, silence.data(), static_cast<int>(silence.size())) != 0) {
      return false;
    }
    Take(out);
  }
  // Whatever SDL still owes is silence too.
  const std::uint8_t quiet = output_.format == AUDIO_U8 ? 0x80 : 0;
  out.insert(out.end(), static_cast<std::size_t>(bytes_end_ - std::min(bytes_out_, bytes_end_)),
             quiet);
  bytes_out_ = bytes_end_;
  SDL_AudioStreamClear(stream_);
  return true;
}

void SampleConverter::Restart() {
  frames_in_ = bytes_out_ = bytes_end_ = 0;
  if (stream_ != nullptr) SDL_AudioStreamClear(stream_);
}

}  // namespace platform
