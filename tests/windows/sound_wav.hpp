// Clips for the sound tests: tones as PCM, mu-law and IMA ADPCM WAVE files,
// written by the small encoders below so that what is played is known.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "../unit/platform/ima_adpcm.hpp"

namespace sound_test {

inline void put16(std::string& s, int v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Chunk {
  std::string id;
  std::string body;
};

// A RIFF WAVE file of `chunks`, each padded to an even length.
inline std::string Riff(const std::vector<Chunk>& chunks) {
  std::string body = "WAVE";
  for (const Chunk& c : chunks) {
    body += c.id;
    put32(body, static_cast<std::uint32_t>(c.body.size()));
    body += c.body;
    if (c.body.size() % 2) body += '\0';
  }
  std::string file = "RIFF";
  put32(file, static_cast<std::uint32_t>(body.size()));
  return file + body;
}

// A format record: tag, channels, rate, bytes a second, block, bits, and
// for codecs cbSize and `extra` (an empty one for codecs that need none).
inline std::string Format(int tag, int channels, std::uint32_t rate, int block, int bits,
                          const std::optional<std::string>& extra = std::nullopt) {
  std::string f;
  put16(f, tag);
  put16(f, channels);
  put32(f, rate);
  put32(f, rate * static_cast<std::uint32_t>(block));
  put16(f, block);
  put16(f, bits);
  if (extra) {
    put16(f, static_cast<int>(extra->size()));
    f += *extra;
  }
  return f;
}

// Channel c of a tone of `frames` frames: a sine of `hz[c]` at `amplitude`
// of full scale, in 16-bit steps.
inline std::vector<std::int16_t> Tone(int frames, std::uint32_t rate, const std::vector<double>& hz,
                                      double amplitude) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < frames; ++i) {
    for (double f : hz) {
      samples.push_back(static_cast<std::int16_t>(
          std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * f * i / rate))));
    }
  }
  return samples;
}

inline std::string Pcm16(const std::vector<std::int16_t>& samples) {
  std::string s;
  for (std::int16_t v : samples) put16(s, v);
  return s;
}

inline std::string Pcm8(const std::vector<std::int16_t>& samples) {
  std::string s;
  for (std::int16_t v : samples) s += static_cast<char>((v >> 8) + 128);
  return s;
}

// G.711 mu-law.
inline std::uint8_t MuLaw(std::int16_t sample) {
  int s = sample;
  const int sign = s < 0 ? 0x80 : 0;
  s = std::min(std::abs(s), 32635) + 0x84;
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; --exponent, mask >>= 1) {
  }
  const int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | exponent << 4 | mantissa));
}

inline std::string MuLawData(const std::vector<std::int16_t>& samples) {
  std::string s;
  for (std::int16_t v : samples) s += static_cast<char>(MuLaw(v));
  return s;
}

// IMA ADPCM, mono: blocks of `block` bytes, each a 4-byte header (the first
// sample and the step index) and two samples a byte, low nibble first.
struct Ima {
  std::string format;
  std::string data;
  int frames = 0;                     // what the data decodes to
  std::vector<std::int16_t> decoded;  // by the standard decoder
};

inline Ima ImaAdpcm(const std::vector<std::int16_t>& mono, std::uint32_t rate, int block) {
  const int per_block = (block - 4) * 2 + 1;
  Ima out;
  std::string extra;
  put16(extra, per_block);
  out.format = Format(0x11, 1, rate, block, 4, extra);
  // bytes a second: rate * block / samples a block
  const std::uint32_t bytes_per_second = rate * static_cast<std::uint32_t>(block) / per_block;
  for (int i = 0; i < 4; ++i)
    out.format[8 + i] = static_cast<char>((bytes_per_second >> (8 * i)) & 0xFF);
  int index = 0;
  for (std::size_t at = 0; at + static_cast<std::size_t>(per_block) <= mono.size();
       at += static_cast<std::size_t>(per_block)) {
    int predictor = mono[at];
    out.decoded.push_back(static_cast<std::int16_t>(predictor));
    put16(out.data, predictor);
    out.data += static_cast<char>(index);
    out.data += '\0';
    int pending = -1;
    for (int i = 1; i < per_block; ++i) {
      const int step = platform_test::kImaSteps[index];
      int diff = mono[at + static_cast<std::size_t>(i)] - predictor;
      int nibble = diff < 0 ? 8 : 0;
      diff = std::abs(diff);
      if (diff >= step) nibble |= 4, diff -= step;
      if (diff >= step / 2) nibble |= 2, diff -= step / 2;
      if (diff >= step / 4) nibble |= 1;
      int delta = step >> 3;
      if (nibble & 4) delta += step;
      if (nibble & 2) delta += step >> 1;
      if (nibble & 1) delta += step >> 2;
      predictor = std::clamp(predictor + (nibble & 8 ? -delta : delta), -32768, 32767);
      index = std::clamp(index + platform_test::kImaIndexStep[nibble & 7], 0, 88);
      out.decoded.push_back(static_cast<std::int16_t>(predictor));
      if (pending < 0) {
        pending = nibble;
      } else {
        out.data += static_cast<char>(pending | nibble << 4);
        pending = -1;
      }
    }
    out.frames += per_block;
  }
  return out;
}

}  // namespace sound_test
