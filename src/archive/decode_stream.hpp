// Decoding a compressed block in bounded memory, for files too large to hold
// whole: the body is read a piece at a time, and the output is handed on a
// piece at a time while the last 16 MiB of it (as far back as a
// back-reference reaches) stays at hand.
//
// BlockDecoder is pulled by its reader, one piece per call, and can start
// again from the top; DecodeBlockStream pushes every piece to a sink. Both
// accept exactly the blocks DecodeBlock accepts and give the same bytes; the
// difference is that damage may come to light after some of the output has
// already been handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "archive/decode_cursor.hpp"
#include "archive/format.hpp"

namespace archive {

// Fills `out` with the next bytes of the body; false when they cannot be read.
using BodySource = std::function<bool(std::span<std::uint8_t> out)>;
// Fills `out` with the body bytes from `body_offset` (0 is the first byte
// after the block's header); false when they cannot be read.
using BodyReader = std::function<bool(std::uint64_t body_offset, std::span<std::uint8_t> out)>;
// Takes the next decoded bytes; false to stop decoding.
using DecodedSink = std::function<bool(std::span<const std::uint8_t> bytes)>;

enum class StreamDecodeResult {
  kOk,          // the whole decoded size went to the sink
  kDamaged,     // the body is not a valid one for the header
  kUnreadable,  // the source failed
  kNoMemory,    // the buffers could not be allocated
  kStopped,     // the sink asked to stop
};

struct StreamDecodeSizes {
  // Body bytes read at a time.
  std::size_t input_chunk = std::size_t{1} << 20;
  // Output held besides the 16 MiB window; keeping the window costs one copy
  // of the window per chunk. Taken as kMinStreamOutputChunk to
  // kMaxStreamOutputChunk.
  std::size_t output_chunk = std::size_t{16} << 20;
};

inline constexpr std::size_t kMinStreamOutputChunk = std::size_t{64} << 10;
inline constexpr std::size_t kMaxStreamOutputChunk = std::size_t{1} << 30;

class BlockDecoder {
 public:
  // A decoder at the start of the block whose header, already checked by
  // ReadBlockHeader, is `header`; nullptr when its buffers cannot be had.
  static std::unique_ptr<BlockDecoder> Create(const ArchiveBlockHeader& header,
                                              const StreamDecodeSizes& sizes = {});
  // The bytes of memory such a decoder takes: at most 16 MiB + output_chunk
  // decoded bytes (just the decoded size when it is smaller) and input_chunk
  // body bytes (just the body when it is smaller).
  static std::size_t Footprint(const ArchiveBlockHeader& header,
                               const StreamDecodeSizes& sizes = {});
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // Decodes the next piece, reading the body from `reader` as it goes: about
  // an input chunk's worth, or an output chunk at most, while the end of the
  // block lies beyond the buffer; the rest of the block, once it fits, in one
  // piece when its end has been checked (so a block that fits whole hands on
  // nothing if it is damaged). kOk with the new bytes in `*piece`, which is
  // empty only once the whole decoded size has been handed on; the piece
  // stays valid until the next call. A failure is final until Restart.
  StreamDecodeResult Next(const BodyReader& reader, std::span<const std::uint8_t>* piece);
  // Back to the start of the block, keeping the buffers.
  void Restart();

  // Bytes handed on so far, and the last of them still held (the last piece
  // and up to 16 MiB before it): decoded bytes position() - held().size() to
  // position(). Bytes decoded but not handed on are never shown.
  std::uint64_t position() const;
  std::span<const std::uint8_t> held() const;
  bool done() const { return done_; }
  // A call of Next failed; only Restart makes the decoder usable again.
  bool failed() const { return failed_.has_value(); }

 private:
  BlockDecoder(const ArchiveBlockHeader& header, const StreamDecodeSizes& sizes);
  void SetOutEnd();
  void Slide();
  StreamDecodeResult HandOn(std::span<const std::uint8_t>* piece);

  ArchiveBlockHeader header_;
  std::size_t input_chunk_;
  std::size_t capacity_;     // decoded bytes the output buffer holds
  std::size_t in_capacity_;  // an input chunk and the start of a token it cut
  std::size_t slide_room_;
  std::unique_ptr<std::uint8_t[]> out_buffer_;
  std::unique_ptr<std::uint8_t[]> in_buffer_;

  detail::Cursor c_{};
  std::uint64_t base_ = 0;          // decoded bytes slid out before the buffer's start
  std::uint8_t* handed_ = nullptr;  // the output before this was handed on
  std::uint64_t body_read_ = 0;     // body bytes read into the input buffer so far
  bool exact_ = false;              // out_end is where the decoded size ends
  bool have_input_ = false;         // the input at hand is not used up yet
  bool last_ = false;               // the input at hand reaches the body's end
  bool slide_pending_ = false;      // the piece handed on fills the buffer
  bool done_ = false;
  std::optional<StreamDecodeResult> failed_;
};

// Decodes the body of a block whose header, already checked by
// ReadBlockHeader, is `header`, reading block_size - 9 body bytes from
// `source`, in the memory BlockDecoder::Footprint gives.
StreamDecodeResult DecodeBlockStream(const ArchiveBlockHeader& header, const BodySource& source,
                                     const DecodedSink& sink, const StreamDecodeSizes& sizes = {});

}  // namespace archive
