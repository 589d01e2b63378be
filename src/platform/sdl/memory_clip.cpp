/*
 * Turns the clip of a walked WAVE file into samples held in memory. The format record picks one of
 * two routes: plain samples are read in pieces and passed through a SampleConverter, while
 * anything else is rebuilt as a small WAVE in memory, decoded by SDL and then converted in one go.
 * Without an output both routes still read the clip, and the result only tells whether that
 * worked.
 */
#include "platform/sdl/memory_clip.hpp"

#include <SDL.h>

#include <algorithm>
#include <memory>

#include "platform/sdl/converter.hpp"

namespace platform {
namespace {

// Plain samples are read in pieces of about this many bytes.
constexpr std::size_t kReadBytes = 64 * 1024;

// `plain.block` divides below, so it must not be zero; plain_format only hands out blocks of at
// least one byte.
bool read_plain(const WaveSource& file, const WaveLayout& layout, const PlainFormat& plain,
                const OutputFormat* output, std::vector<std::uint8_t>& samples) {
  const std::size_t block = static_cast<std::size_t>(plain.block);
  const std::size_t length = layout.data_size - layout.data_size % block;
  std::unique_ptr<SampleConverter> converter;
  if (output != nullptr) {
    converter = SampleConverter::Open(plain, *output);
    if (converter == nullptr) return false;
    samples.reserve(static_cast<std::size_t>(SampleConverter::OutputBytes(plain, *output, length)));
  }
  // Convert drops a partial frame at the end of each call, so a piece must hold whole frames. With
  // 6-byte frames, 65536 % 6 is 4 and the piece is 65532 bytes.
  std::vector<std::uint8_t> piece(std::max(kReadBytes - kReadBytes % block, block));
  for (std::size_t done = 0; done < length; done += piece.size()) {
    const std::span<std::uint8_t> part(piece.data(), std::min(piece.size(), length - done));
    if (!file.read(layout.data_offset + done, part)) return false;
    if (converter != nullptr && !converter->Convert(part.data(), part.size(), samples)) {
      return false;
    }
  }
  // Finish appends whatever SDL's stream still holds back, so it must follow the last piece.
  return converter == nullptr || converter->Finish(samples);
}

void put_le32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads `size` bytes at `offset` of the file into `wave` as a chunk `id`.
bool put_chunk(const WaveSource& file, std::vector<std::uint8_t>& wave, const char* id,
               std::size_t offset, std::size_t size) {
  const std::size_t at = wave.size();
  // RIFF chunks are padded to an even length: 5 bytes of content take 8 + 5 + 1 bytes here, the
  // last a zero from resize, while the size field stays 5.
  wave.resize(at + 8 + size + (size & 1));
  std::copy(id, id + 4, wave.begin() + static_cast<std::ptrdiff_t>(at));
  put_le32(wave.data() + at + 4, static_cast<std::uint32_t>(size));
  return file.read(offset, std::span<std::uint8_t>(wave.data() + at + 8, size));
}

// A WAVE holding only the walked "fmt " and "data" chunks, read straight from
// the file, so that SDL's decoder sees exactly what our walker accepted.
bool minimal_wave(const WaveSource& file, const WaveLayout& l, std::vector<std::uint8_t>& wave) {
  wave.reserve(12 + 8 + l.fmt_size + 1 + 8 + l.data_size + 1);
  wave.assign({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  if (!put_chunk(file, wave, "fmt ", l.fmt_offset, l.fmt_size) ||
      !put_chunk(file, wave, "data", l.data_offset, l.data_size)) {
    return false;
  }
  // The RIFF size leaves out the first 8 bytes and is known only once both chunks are in.
  put_le32(wave.data() + 4, static_cast<std::uint32_t>(wave.size() - 8));
  return true;
}

bool decode_with_sdl(const WaveSource& file, const WaveLayout& layout, const OutputFormat* output,
                     std::vector<std::uint8_t>& samples) {
  SDL_AudioSpec spec{};
  Uint8* pcm = nullptr;
  Uint32 length = 0;
  {
    std::vector<std::uint8_t> wave;
    if (!minimal_wave(file, layout, wave)) return false;
    SDL_RWops* rw = SDL_RWFromConstMem(wave.data(), static_cast<int>(wave.size()));
    // The 1 has SDL close `rw` itself, on failure too.
    if (rw == nullptr || SDL_LoadWAV_RW(rw, 1, &spec, &pcm, &length) == nullptr) return false;
  }  // the file's copy goes before the conversion takes its room
  bool ok = true;
  if (output != nullptr && length > 0) {
    PlainFormat decoded;
    decoded.format = spec.format;
    decoded.channels = spec.channels;
    decoded.rate = spec.freq;
    decoded.block = spec.channels * SDL_AUDIO_BITSIZE(spec.format) / 8;
    ok = convert_to_output(*output, decoded, pcm, length, samples);
  }
  SDL_FreeWAV(pcm);
  return ok;
}

}  // namespace

bool decode_clip(const WaveSource& file, const WaveWalk& walk, const OutputFormat* output,
                 std::vector<std::uint8_t>& samples) {
  if (const auto plain = plain_format(walk.format_record)) {
    return read_plain(file, walk.layout, *plain, output, samples);
  }
  return decode_with_sdl(file, walk.layout, output, samples);
}

}  // namespace platform
