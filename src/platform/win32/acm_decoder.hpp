// Codec data (MS and IMA ADPCM, mu-law, A-law, and whatever else the system's
// audio compression manager has a driver for) decoded to PCM one piece at a
// time, so that neither side of a conversion is ever larger than one piece.
#pragma once

// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio_backend.hpp"
#include "platform/sound_format.hpp"

namespace platform {

class AcmDecoder final : public CodecDecoder {
 public:
  // A decoder for data in the format of `fmt` (a whole "fmt " chunk) that
  // gives at most about `piece_output` bytes of PCM per conversion. Null when
  // no installed codec converts the format to PCM, or when one block alone
  // would decode to more than a few megabytes.
  static std::unique_ptr<AcmDecoder> Open(std::span<const std::uint8_t> fmt,
                                          std::size_t piece_output);
  ~AcmDecoder() override;
  AcmDecoder(const AcmDecoder&) = delete;
  AcmDecoder& operator=(const AcmDecoder&) = delete;

  // The PCM it gives.
  const PlainLayout& output() const override { return layout_; }
  // The source bytes one conversion takes: whole blocks of the codec.
  std::size_t input_piece() const override { return input_piece_; }
  // The most PCM bytes one conversion gives.
  std::size_t output_capacity() const override { return buffer_.size(); }
  // A bound on the PCM that `source_bytes` of data decode to.
  std::uint64_t output_bound(std::uint64_t source_bytes) const override;

  // Converts `in` (at most input_piece() bytes) and replaces `out` with the
  // PCM; `first` starts the codec afresh, `last` flushes what it holds.
  // `used` is the number of source bytes taken (a codec may leave the bytes
  // of an unfinished block). False when the codec fails.
  bool Convert(std::span<const std::uint8_t> in, bool first, bool last,
               std::vector<std::uint8_t>& out, std::size_t& used) override;

 private:
  AcmDecoder() = default;

  HACMSTREAM stream_ = nullptr;
  PlainLayout layout_;
  std::size_t input_piece_ = 0;
  std::vector<std::uint8_t> buffer_;  // one conversion's PCM
};

}  // namespace platform
