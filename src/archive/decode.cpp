#include "archive/decode.hpp"

#include <algorithm>
#include <cstring>

#include "archive/format.hpp"

namespace archive {

std::optional<BlockHeader> ReadBlockHeader(std::span<const std::uint8_t> block) {
  if (block.size() < kBlockHeaderSize) return std::nullopt;
  BlockHeader header;
  header.decoded_size = LoadU32(block.data());
  header.block_size = LoadU32(block.data() + 4);
  header.escape = block[8];
  if (header.block_size < kBlockHeaderSize || header.block_size > block.size()) return std::nullopt;
  const std::uint64_t body = header.block_size - kBlockHeaderSize;
  if (header.decoded_size > body * kMaxExpansionPerBodyByte) return std::nullopt;
  return header;
}

DecodeResult DecodeBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> out_buffer) {
  const auto header = ReadBlockHeader(block);
  if (!header || header->decoded_size != out_buffer.size()) return DecodeResult::kDamaged;

  const std::uint8_t escape = header->escape;
  const std::uint8_t* in = block.data() + kBlockHeaderSize;
  const std::uint8_t* const in_end = block.data() + header->block_size;
  std::uint8_t* const out_begin = out_buffer.data();
  std::uint8_t* out = out_begin;
  std::uint8_t* const out_end = out_begin + out_buffer.size();

  while (in < in_end) {
    // A run of literals ends at the next escape byte.
    const auto* found = static_cast<const std::uint8_t*>(
        std::memchr(in, escape, static_cast<std::size_t>(in_end - in)));
    const std::uint8_t* run_end = found != nullptr ? found : in_end;
    const auto run = static_cast<std::size_t>(run_end - in);
    if (run > static_cast<std::size_t>(out_end - out)) return DecodeResult::kDamaged;
    if (run != 0) std::memcpy(out, in, run);
    out += run;
    in = run_end;
    if (found == nullptr) break;

    ++in;  // the escape byte
    if (in == in_end) return DecodeResult::kDamaged;
    const std::uint8_t k = *in++;
    if (k == escape) {
      if (out == out_end) return DecodeResult::kDamaged;
      *out++ = escape;
      continue;
    }
    const unsigned m = k > escape ? k - 1u : k;
    std::size_t length = m >> 3;
    if ((m & 4) != 0) {
      if (in == in_end) return DecodeResult::kDamaged;
      length |= static_cast<std::size_t>(*in++) << 5;
    }
    length += kMinMatchLength;
    const unsigned width = (m & 3) + 1;
    if (width == 4 || static_cast<std::size_t>(in_end - in) < width) return DecodeResult::kDamaged;
    std::size_t distance = in[0];
    if (width > 1) distance |= static_cast<std::size_t>(in[1]) << 8;
    if (width > 2) distance |= static_cast<std::size_t>(in[2]) << 16;
    distance += 1;
    in += width;

    if (distance > static_cast<std::size_t>(out - out_begin)) return DecodeResult::kDamaged;
    const auto room = static_cast<std::size_t>(out_end - out);
    if (length > room) return DecodeResult::kDamaged;
    const std::uint8_t* src = out - distance;
    if (distance >= 8 && room - length >= 8) {
      // Eight bytes at a time; each word reads only bytes written before it,
      // and the slack behind the copy absorbs the overshoot.
      std::uint8_t* const stop = out + length;
      do {
        std::memcpy(out, src, 8);
        out += 8;
        src += 8;
      } while (out < stop);
      out = stop;
    } else if (distance == 1) {
      std::memset(out, *src, length);
      out += length;
    } else {
      // The source overlaps the copy: repeat the pattern, which doubles in
      // length with every pass.
      while (length > 0) {
        const std::size_t chunk = std::min(length, static_cast<std::size_t>(out - src));
        std::memcpy(out, src, chunk);
        out += chunk;
        length -= chunk;
      }
    }
  }
  return out == out_end ? DecodeResult::kOk : DecodeResult::kDamaged;
}

}  // namespace archive
