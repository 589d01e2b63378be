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

}  // namespace

StreamDecodeResult DecodeBlockStream(const ArchiveBlockHeader& header, const BodySource& source,
                                     const DecodedSink& sink, const StreamDecodeSizes& sizes) {
  if (header.block_size < kBlockHeaderSize) return StreamDecodeResult::kDamaged;
  const std::uint64_t decoded = header.decoded_size;
  std::uint64_t body_left = header.block_size - kBlockHeaderSize;
  const std::size_t chunk =
      std::clamp(sizes.output_chunk, kMinStreamOutputChunk, kMaxStreamOutputChunk);
  const std::size_t in_chunk = std::max<std::size_t>(sizes.input_chunk, 1);
  // The whole output when it fits in the window and one chunk; else the
  // window (every byte a back-reference can reach) and a chunk.
  const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(decoded, kWindow + chunk));
  const std::size_t slide_room = chunk / 8;
  // An input chunk, and the start of a token cut by the one before.
  const std::size_t in_capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(body_left, in_chunk)) + kMaxTokenSize;
  const std::unique_ptr<std::uint8_t[]> out_buffer(new (std::nothrow) std::uint8_t[capacity]);
  const std::unique_ptr<std::uint8_t[]> in_buffer(new (std::nothrow) std::uint8_t[in_capacity]);
  if (!out_buffer || !in_buffer) return StreamDecodeResult::kNoMemory;

  std::uint8_t* const begin = out_buffer.get();
  std::uint64_t base = 0;        // decoded bytes slid out before `begin`
  std::uint8_t* handed = begin;  // the output before this went to the sink
  Cursor c{in_buffer.get(), in_buffer.get(), begin, begin, begin, header.escape};
  bool exact = false;
  // Until the decoded size ends in the buffer, out_end is the buffer's end.
  const auto set_out_end = [&] {
    exact = decoded - base <= capacity;
    c.out_end = begin + (exact ? static_cast<std::size_t>(decoded - base) : capacity);
  };
  const auto hand_on = [&] {
    if (c.out == handed) return true;
    const std::span<const std::uint8_t> bytes(handed, c.out);
    handed = c.out;
    return sink(bytes);
  };
  set_out_end();

  for (;;) {
    const auto carried = static_cast<std::size_t>(c.in_end - c.in);
    std::memmove(in_buffer.get(), c.in, carried);
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(body_left, in_chunk));
    if (take != 0 && !source(std::span(in_buffer.get() + carried, take))) {
      return StreamDecodeResult::kUnreadable;
    }
    body_left -= take;
    c.in = in_buffer.get();
    c.in_end = c.in + carried + take;
    const bool last = body_left == 0;
    for (;;) {
      const Stop stop = DecodeInput(c, exact, last, slide_room);
      if (stop == Stop::kDamaged) return StreamDecodeResult::kDamaged;
      if (stop == Stop::kNeedInput) break;
      // Room: hand the output on and keep only the window. Room runs short
      // only near the buffer's end, a chunk past the window.
      if (!hand_on()) return StreamDecodeResult::kStopped;
      const auto drop = static_cast<std::size_t>(c.out - begin) - kWindow;
      std::memmove(begin, begin + drop, kWindow);
      base += drop;
      c.out -= drop;
      handed = c.out;
      set_out_end();
    }
    if (last) break;
  }
  // The body ended with a whole token; it must also end the output.
  if (base + static_cast<std::uint64_t>(c.out - begin) != decoded) {
    return StreamDecodeResult::kDamaged;
  }
  return hand_on() ? StreamDecodeResult::kOk : StreamDecodeResult::kStopped;
}

}  // namespace archive
