#include "archive/decode_stream.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "archive/decode_cursor.hpp"

namespace archive {
namespace {

using detail::Cursor;
using detail::Stop;

constexpr std::size_t kWindow = kMaxMatchDistance;
constexpr std::size_t kMaxTokenSize = 6;  // escape, k, extra length byte, three distance bytes
// Body bytes below which a run of the fast loop is not worth starting.
constexpr std::size_t kMinBulkInput = 64;

// Decodes the input at hand as far as it goes. When out_end is only the end of
// the buffer, asks for room once less than `slide_room` is left, and gives the
// fast loop no more body than could fill the room: with every token it decodes
// fitting, a copy it refuses as too long is real damage.
Stop DecodeInput(Cursor& c, bool exact, bool last, std::size_t slide_room) {
  for (;;) {
    const auto room = static_cast<std::size_t>(c.out_end - c.out);
    if (!exact && room < slide_room) return Stop::kNeedRoom;
    auto body = static_cast<std::size_t>(c.in_end - c.in);
    if (!exact) body = std::min<std::size_t>(body, room / kMaxExpansionPerBodyByte);
    if (body < kMinBulkInput) break;
    Cursor bulk = c;
    bulk.in_end = c.in + body;
    if (!detail::DecodeBulk(bulk)) return Stop::kDamaged;
    const bool moved = bulk.in != c.in;
    c.in = bulk.in;
    c.out = bulk.out;
    if (!moved) break;
  }
  return detail::DecodeSteps(c, exact, last);
}

std::size_t OutputCapacity(const ArchiveBlockHeader& header, const StreamDecodeSizes& sizes) {
  const std::size_t chunk =
      std::clamp(sizes.output_chunk, kMinStreamOutputChunk, kMaxStreamOutputChunk);
  // The whole output when it fits in the window and one chunk; else the
  // window (every byte a back-reference can reach) and a chunk.
  return static_cast<std::size_t>(std::min<std::uint64_t>(header.decoded_size, kWindow + chunk));
}

std::size_t InputCapacity(const ArchiveBlockHeader& header, const StreamDecodeSizes& sizes) {
  const std::uint64_t body =
      header.block_size < kBlockHeaderSize ? 0 : header.block_size - kBlockHeaderSize;
  const std::size_t in_chunk = std::max<std::size_t>(sizes.input_chunk, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(body, in_chunk)) + kMaxTokenSize;
}

}  // namespace

std::size_t BlockDecoder::Footprint(const ArchiveBlockHeader& header,
                                    const StreamDecodeSizes& sizes) {
  return OutputCapacity(header, sizes) + InputCapacity(header, sizes);
}

std::unique_ptr<BlockDecoder> BlockDecoder::Create(const ArchiveBlockHeader& header,
                                                   const StreamDecodeSizes& sizes) {
  std::unique_ptr<BlockDecoder> decoder(new (std::nothrow) BlockDecoder(header, sizes));
  if (!decoder || !decoder->out_buffer_ || !decoder->in_buffer_) return nullptr;
  decoder->Restart();
  return decoder;
}

BlockDecoder::BlockDecoder(const ArchiveBlockHeader& header, const StreamDecodeSizes& sizes)
    : header_(header),
      input_chunk_(std::max<std::size_t>(sizes.input_chunk, 1)),
      capacity_(OutputCapacity(header, sizes)),
      in_capacity_(InputCapacity(header, sizes)),
      slide_room_(std::clamp(sizes.output_chunk, kMinStreamOutputChunk, kMaxStreamOutputChunk) / 8),
      // One byte at least, so that an empty output has a buffer to point into.
      out_buffer_(new (std::nothrow) std::uint8_t[std::max<std::size_t>(capacity_, 1)]),
      in_buffer_(new (std::nothrow) std::uint8_t[in_capacity_]) {}

BlockDecoder::~BlockDecoder() = default;

void BlockDecoder::Restart() {
  std::uint8_t* const begin = out_buffer_.get();
  c_ = {in_buffer_.get(), in_buffer_.get(), begin, begin, begin, header_.escape};
  base_ = 0;
  handed_ = begin;
  body_read_ = 0;
  have_input_ = false;
  last_ = false;
  slide_pending_ = false;
  done_ = false;
  failed_.reset();
  if (header_.block_size < kBlockHeaderSize) failed_ = StreamDecodeResult::kDamaged;
  SetOutEnd();
}

std::uint64_t BlockDecoder::position() const {
  return base_ + static_cast<std::uint64_t>(handed_ - out_buffer_.get());
}

std::span<const std::uint8_t> BlockDecoder::held() const {
  return {out_buffer_.get(), static_cast<std::size_t>(handed_ - out_buffer_.get())};
}

// Until the decoded size ends in the buffer, out_end is the buffer's end.
void BlockDecoder::SetOutEnd() {
  const std::uint64_t left = header_.decoded_size - base_;
  exact_ = left <= capacity_;
  c_.out_end = out_buffer_.get() + (exact_ ? static_cast<std::size_t>(left) : capacity_);
}

// Keeps only the window: room runs short only near the buffer's end, a chunk
// past the window.
void BlockDecoder::Slide() {
  std::uint8_t* const begin = out_buffer_.get();
  const auto drop = static_cast<std::size_t>(c_.out - begin) - kWindow;
  std::memmove(begin, begin + drop, kWindow);
  base_ += drop;
  c_.out -= drop;
  handed_ = c_.out;
  SetOutEnd();
}

StreamDecodeResult BlockDecoder::HandOn(std::span<const std::uint8_t>* piece) {
  *piece = std::span<const std::uint8_t>(handed_, c_.out);
  handed_ = c_.out;
  return StreamDecodeResult::kOk;
}

StreamDecodeResult BlockDecoder::Next(const BodyReader& reader,
                                      std::span<const std::uint8_t>* piece) {
  *piece = {};
  if (failed_) return *failed_;
  if (done_) return StreamDecodeResult::kOk;
  if (slide_pending_) {
    slide_pending_ = false;
    Slide();
  }
  const std::uint64_t body = header_.block_size - kBlockHeaderSize;
  for (;;) {
    if (!have_input_) {
      if (last_) {
        // The body ended with a whole token; it must also end the output.
        if (base_ + static_cast<std::uint64_t>(c_.out - out_buffer_.get()) !=
            header_.decoded_size) {
          return *(failed_ = StreamDecodeResult::kDamaged);
        }
        done_ = true;
        return HandOn(piece);
      }
      const auto carried = static_cast<std::size_t>(c_.in_end - c_.in);
      std::memmove(in_buffer_.get(), c_.in, carried);
      const auto take =
          static_cast<std::size_t>(std::min<std::uint64_t>(body - body_read_, input_chunk_));
      if (take != 0 && !reader(body_read_, std::span(in_buffer_.get() + carried, take))) {
        return *(failed_ = StreamDecodeResult::kUnreadable);
      }
      body_read_ += take;
      c_.in = in_buffer_.get();
      c_.in_end = c_.in + carried + take;
      last_ = body_read_ == body;
      have_input_ = true;
    }
    const Stop stop = DecodeInput(c_, exact_, last_, slide_room_);
    if (stop == Stop::kDamaged) return *(failed_ = StreamDecodeResult::kDamaged);
    if (stop == Stop::kNeedInput) {
      have_input_ = false;
      // The output of this input goes on now while the block's end lies
      // beyond the buffer. The rest of the block, once it fits (the whole of
      // a small file), waits for its end to be confirmed: no byte of a
      // damaged block that fits in the buffer is ever handed on.
      if (!last_ && !exact_ && c_.out != handed_) return HandOn(piece);
      continue;
    }
    if (c_.out != handed_) {
      slide_pending_ = true;
      return HandOn(piece);
    }
    Slide();
  }
}

StreamDecodeResult DecodeBlockStream(const ArchiveBlockHeader& header, const BodySource& source,
                                     const DecodedSink& sink, const StreamDecodeSizes& sizes) {
  if (header.block_size < kBlockHeaderSize) return StreamDecodeResult::kDamaged;
  const std::unique_ptr<BlockDecoder> decoder = BlockDecoder::Create(header, sizes);
  if (!decoder) return StreamDecodeResult::kNoMemory;
  const BodyReader reader = [&](std::uint64_t, std::span<std::uint8_t> out) { return source(out); };
  for (;;) {
    std::span<const std::uint8_t> piece;
    if (const auto result = decoder->Next(reader, &piece); result != StreamDecodeResult::kOk) {
      return result;
    }
    if (piece.empty()) return StreamDecodeResult::kOk;
    if (!sink(piece)) return StreamDecodeResult::kStopped;
  }
}

}  // namespace archive
