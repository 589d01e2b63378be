// Plain samples to the mixer's format, a piece at a time: what a conversion
// holds beyond its output is a piece's worth, whatever the rates. Samples
// already in the mixer's layout are copied, mono 16-bit samples at its rate
// are duplicated (both bit for bit; SDL's general converter goes through
// float and is not exact), and the rest go through SDL's audio stream.
//
// SDL's own flush is not used. It pads the end of a resampled stream with
// zero bytes of the input's format, which for unsigned 8-bit samples is full
// negative scale (a click at the end of every such clip); it converts its
// whole staging buffer at once; and it drops the input it holds back for the
// resampler when that buffer happens to be empty. The end is reached instead
// by feeding silence of the input's own format, and the output is cut to the
// length the input gives: its frames times the output rate over its rate,
// rounded up.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound_format.hpp"

namespace platform {

// The layout the mixer plays, which every clip is converted to.
struct OutputFormat {
  SDL_AudioFormat format = 0;
  int channels = 0;
  int rate = 0;
};

// The layout of the samples given to a converter.
struct PlainFormat {
  SDL_AudioFormat format = 0;
  int channels = 0;
  int rate = 0;
  int block = 0;  // bytes per sample frame
};

// The played form (8-bit unsigned or 16-bit signed, mono or stereo) as SDL
// names it.
PlainFormat plain_format(const PlayFormat& played);

class SampleConverter {
 public:
  // Null when SDL cannot convert the layout, or its rate is below
  // kMinPlayRate.
  static std::unique_ptr<SampleConverter> Open(const PlainFormat& input,
                                               const OutputFormat& output);
  ~SampleConverter();
  SampleConverter(const SampleConverter&) = delete;
  SampleConverter& operator=(const SampleConverter&) = delete;

  // The bytes of output that `input_bytes` of input give.
  static std::uint64_t OutputBytes(const PlainFormat& input, const OutputFormat& output,
                                   std::uint64_t input_bytes);
  // The bytes of output that `frames` sample frames at `rate` a second give:
  // as many output frames as they last at the output's rate, rounded up. Zero
  // when `rate` is.
  static std::uint64_t OutputBytesOfFrames(std::uint64_t frames, std::uint64_t rate,
                                           const OutputFormat& output);

  // Converts the next `length` bytes of input (whole frames; a partial frame
  // at the end is ignored) and appends the output that is ready to `out`.
  bool Convert(const std::uint8_t* samples, std::size_t length, std::vector<std::uint8_t>& out);
  // After the last input: appends the rest of the output to `out`.
  bool Finish(std::vector<std::uint8_t>& out);
  // Forgets everything, for another pass from the start.
  void Restart();

 private:
  SampleConverter(const PlainFormat& input, const OutputFormat& output)
      : input_(input), output_(output) {}
  bool Put(const std::uint8_t* samples, std::size_t length);
  void Take(std::vector<std::uint8_t>& out);

  enum class Kind { kCopy, kDuplicateMono16, kStream };

  PlainFormat input_;
  OutputFormat output_;
  Kind kind_ = Kind::kStream;
  int output_frame_ = 4;  // bytes of one output frame
  // Unsigned 8-bit input goes to SDL as signed (each byte's top bit flipped),
  // which converts to the same values and whose zero is silence.
  bool flip_sign_ = false;
  SDL_AudioStream* stream_ = nullptr;
  std::vector<std::uint8_t> flipped_;
  std::uint64_t frames_in_ = 0;  // input frames converted since the start
  std::uint64_t bytes_out_ = 0;  // output bytes handed out since the start
  std::uint64_t bytes_end_ = 0;  // where the output ends, once known
};

}  // namespace platform
