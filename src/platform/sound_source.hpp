// The samples of one clip in the form they are played, read from the clip's
// file and decoded one piece at a time: plain samples by our own conversion,
// codec data by the backend's decoder. Loading a clip into memory drains a
// source once; a streamed clip keeps its source and rewinds it at every play.
// Either way no buffer is larger than one piece: about kPieceBytes of played
// samples, read from at most 1 MiB of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio_backend.hpp"
#include "platform/sound_format.hpp"
#include "platform/wave.hpp"

namespace platform {

// About this many bytes of played samples come out of one piece.
inline constexpr std::size_t kPieceBytes = 65536;

// Opens a decoder for a codec's "fmt " chunk (audio_open_codec, or a test's).
using CodecOpener = std::function<std::unique_ptr<CodecDecoder>(std::span<const std::uint8_t> fmt,
                                                                std::size_t piece_output)>;

class SampleSource {
 public:
  // The samples of `file`, the `data_size` bytes at `data_offset`, in the
  // format of `fmt` (the whole "fmt " chunk). Null when neither our
  // conversion nor a codec takes the format, or the file cannot be read.
  static std::unique_ptr<SampleSource> Open(WaveSource file, std::span<const std::uint8_t> fmt,
                                            std::uint64_t data_offset, std::uint64_t data_size,
                                            const CodecOpener& open_codec);
  SampleSource(const SampleSource&) = delete;
  SampleSource& operator=(const SampleSource&) = delete;

  const PlayFormat& format() const { return format_; }
  // The played samples come to at most this many bytes in all.
  std::uint64_t output_bound() const { return output_bound_; }
  // One Next gives at most this many bytes.
  std::size_t piece_capacity() const { return piece_capacity_; }

  // Goes back to the first sample.
  void Rewind();
  // Replaces `out` with the next piece of samples. False when the file cannot
  // be read or the codec fails.
  bool Next(std::vector<std::uint8_t>& out);
  // True once every piece has been given.
  bool finished() const { return finished_; }

 private:
  explicit SampleSource(WaveSource file) : file_(std::move(file)) {}
  bool Read(std::size_t bytes);

  WaveSource file_;
  std::uint64_t data_offset_ = 0;
  std::uint64_t data_size_ = 0;
  std::uint64_t consumed_ = 0;  // bytes of the data chunk read so far
  PlainLayout layout_;          // of the file's samples, or of the codec's PCM
  std::unique_ptr<CodecDecoder> codec_;
  PlayFormat format_;
  std::uint64_t output_bound_ = 0;
  std::size_t piece_capacity_ = 0;
  std::size_t input_piece_ = 0;  // data bytes read for one piece
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> pcm_;  // the codec's output
  bool first_ = true;
  bool finished_ = false;
};

}  // namespace platform
