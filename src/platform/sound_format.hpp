// What a clip's "fmt " chunk says about its samples, and the form in which a
// clip is played: PCM of 8 or 16 bits, mono or stereo, at the clip's own rate.
// Plain samples (PCM or IEEE float, also in the extensible record) are
// converted by our own code (sound_pcm.cpp); every other format tag is a codec
// that the audio backend's decoder may know (audio_backend.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

enum class SampleKind { kUnsigned8, kSigned16, kSigned24, kSigned32, kFloat32, kFloat64 };

// Plain samples, read as they are.
struct PlainLayout {
  SampleKind kind = SampleKind::kSigned16;
  int channels = 0;
  std::uint32_t rate = 0;
  int block = 0;                   // bytes per sample frame
  std::uint32_t channel_mask = 0;  // speaker positions; 0 means the usual order
};

// What a device is opened with.
struct PlayFormat {
  int channels = 0;  // 1 or 2
  int bits = 0;      // 8 (unsigned) or 16 (signed)
  std::uint32_t rate = 0;
  int block() const { return channels * bits / 8; }
  bool operator==(const PlayFormat&) const = default;
};

enum class FormatKind {
  kPlain,    // PCM or float whose fields agree with each other
  kCodec,    // another format tag: the backend's decoder may know it
  kInvalid,  // PCM or float whose fields contradict each other
};

struct ClipFormat {
  FormatKind kind = FormatKind::kInvalid;
  PlainLayout plain;  // for kPlain
};

inline constexpr std::size_t kMaxPlainChannels = 8;

// A format chunk is a few dozen bytes; a larger one is not read.
inline constexpr std::size_t kMaxFormatChunkBytes = 4096;

// Reads a "fmt " chunk of at least the 16 bytes of a format record.
ClipFormat read_format(std::span<const std::uint8_t> fmt);

// How plain samples are played: 8-bit mono or stereo stays as it is; every
// other layout becomes 16-bit, with more than two channels mixed to stereo.
PlayFormat play_format(const PlainLayout& layout);

// The rates a clip may have on every system: those of a DirectSound buffer,
// which the game's clips were made for (100 Hz to 200 kHz). Both mixers take
// them: SDL's resampler holds back 512 input frames, 5 s at the lowest rate,
// and waveOut's mapper converts whatever the device lacks.
inline constexpr std::uint32_t kMinPlayRate = 100;
inline constexpr std::uint32_t kMaxPlayRate = 200000;
inline bool playable_rate(std::uint32_t rate) {
  return rate >= kMinPlayRate && rate <= kMaxPlayRate;
}

}  // namespace platform
