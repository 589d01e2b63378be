// The encoder of compressed blocks, for the packer and the tests (the game
// only ever decodes). LZ77 with hash chains and one step of lazy matching; the
// escape byte is the least frequent byte value of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace archive {

struct EncodeOptions {
  // Candidates looked at per position; more finds longer matches, slower.
  int max_chain = 256;
  // A match at least this long is taken without looking further.
  std::size_t nice_length = 1024;
};

// The whole compressed block, header included, or an empty vector when the
// block would not be smaller than the input (the file is then stored as is).
std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> input,
                                      const EncodeOptions& options = {});

}  // namespace archive
