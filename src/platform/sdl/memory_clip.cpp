#include "platform/sdl/memory_clip.hpp"

#include <SDL.h>

namespace platform {
namespace {

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* id, std::span<const std::uint8_t> body) {
  out.insert(out.end(), id, id + 4);
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}

// A WAVE holding only the walked "fmt " and "data" chunks, so that SDL's
// decoder sees exactly what our walker accepted.
std::vector<std::uint8_t> minimal_wave(std::span<const std::uint8_t> file, const WaveLayout& l) {
  std::vector<std::uint8_t> out;
  out.reserve(l.fmt_size + l.data_size + 32);
  out.insert(out.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  put_chunk(out, "fmt ", file.subspan(l.fmt_offset, l.fmt_size));
  put_chunk(out, "data", file.subspan(l.data_offset, l.data_size));
  std::uint32_t riff_size = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
  return out;
}

bool convert_plain(std::span<const std::uint8_t> file, const WaveLayout& layout,
                   const PlainFormat& plain, const OutputFormat* output,
                   std::vector<std::uint8_t>& samples) {
  const std::size_t length =
      layout.data_size - layout.data_size % static_cast<std::size_t>(plain.block);
  if (output == nullptr || length == 0) return true;
  SDL_AudioSpec spec{};
  spec.freq = plain.rate;
  spec.format = plain.format;
  spec.channels = static_cast<Uint8>(plain.channels);
  return convert_to_output(*output, spec, file.data() + layout.data_offset,
                           static_cast<std::uint32_t>(length), samples);
}

bool decode_with_sdl(std::span<const std::uint8_t> file, const WaveLayout& layout,
                     const OutputFormat* output, std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> wave = minimal_wave(file, layout);
  SDL_RWops* rw = SDL_RWFromConstMem(wave.data(), static_cast<int>(wave.size()));
  if (rw == nullptr) return false;
  SDL_AudioSpec spec{};
  Uint8* pcm = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV_RW(rw, 1, &spec, &pcm, &length) == nullptr) return false;
  bool ok = true;
  if (output != nullptr && length > 0) ok = convert_to_output(*output, spec, pcm, length, samples);
  SDL_FreeWAV(pcm);
  return ok;
}

}  // namespace

bool decode_clip(std::span<const std::uint8_t> file, const WaveWalk& walk,
                 const OutputFormat* output, std::vector<std::uint8_t>& samples) {
  if (const auto plain = plain_format(walk.format_record)) {
    return convert_plain(file, walk.layout, *plain, output, samples);
  }
  return decode_with_sdl(file, walk.layout, output, samples);
}

}  // namespace platform
