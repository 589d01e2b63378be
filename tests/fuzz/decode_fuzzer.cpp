// Arbitrary bytes as a compressed block, decoded whole and streamed in small
// pieces, which must agree; and the same bytes through the encoder, whole or in
// segments, whose block must decode back to them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/decode.hpp"
#include "archive/decode_stream.hpp"
#include "archive/encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (const auto header = archive::ReadBlockHeader(input)) {
    if (header->decoded_size <= (1u << 24)) {
      std::vector<std::uint8_t> out(header->decoded_size);
      const bool whole = archive::DecodeBlock(input, out) == archive::DecodeResult::kOk;
      // Input pieces of 1 to 8 bytes cut tokens everywhere.
      std::size_t at = archive::kBlockHeaderSize;
      std::vector<std::uint8_t> streamed;
      const auto result = archive::DecodeBlockStream(
          *header,
          [&](std::span<std::uint8_t> body) {
            std::memcpy(body.data(), data + at, body.size());
            at += body.size();
            return true;
          },
          [&](std::span<const std::uint8_t> bytes) {
            streamed.insert(streamed.end(), bytes.begin(), bytes.end());
            return true;
          },
          {.input_chunk = std::size_t{1} + size % 8});
      const bool pieces = result == archive::StreamDecodeResult::kOk;
      if (whole != pieces || (whole && streamed != out)) std::abort();
    }
  }

  // The first byte picks the level, so that every row of the table meets every input.
  archive::EncodeOptions options;
  options.level = archive::LevelAt(size == 0 ? 0 : data[0] % archive::kLevelCount);
  // The second byte may cut the input into small segments (64 bytes to 8 KiB),
  // each referring back into the one before it.
  if (size > 1 && (data[1] & 1) != 0) options.segment_size = std::size_t{64} << (data[1] >> 1) % 8;
  const std::vector<std::uint8_t> block = archive::EncodeBlock(input, options);
  if (block.empty()) return 0;
  if (block.size() >= size) std::abort();
  std::vector<std::uint8_t> back(size);
  if (archive::DecodeBlock(block, back) != archive::DecodeResult::kOk) std::abort();
  if (std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
