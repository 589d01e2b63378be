// Decoding a compressed block in bounded memory, for files too large to hold
// whole: the body is read a piece at a time, and the output is handed on a
// piece at a time while the last 16 MiB of it (as far back as a
// back-reference reaches) stays at hand.
//
// It accepts exactly the blocks DecodeBlock accepts and gives the same bytes;
// the difference is that damage may come to light after some of the output
// has already been handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "archive/format.hpp"

namespace archive {

// Fills `out` with the next bytes of the body; false when they cannot be read.
using BodySource = std::function<bool(std::span<std::uint8_t> out)>;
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
  // Output held besides the 16 MiB window; about this much is handed to the
  // sink at a time, and keeping the window costs one copy of the window per
  // chunk. Taken as kMinStreamOutputChunk to kMaxStreamOutputChunk.
  std::size_t output_chunk = std::size_t{16} << 20;
};

inline constexpr std::size_t kMinStreamOutputChunk = std::size_t{64} << 10;
inline constexpr std::size_t kMaxStreamOutputChunk = std::size_t{1} << 30;

// Decodes the body of a block whose header, already checked by
// ReadBlockHeader, is `header`, reading block_size - 9 body bytes from
// `source`. The buffers hold at most 16 MiB + output_chunk decoded bytes (just
// the decoded size when it is smaller) and input_chunk body bytes.
StreamDecodeResult DecodeBlockStream(const ArchiveBlockHeader& header, const BodySource& source,
                                     const DecodedSink& sink, const StreamDecodeSizes& sizes = {});

}  // namespace archive
