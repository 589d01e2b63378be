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
  int max_chain = 128;
  // A match at least this long is taken without looking further.
  std::size_t nice_length = 1024;
  // Once a match this long is found, only a quarter of the remaining chain is
  // searched.
  std::size_t good_length = 32;
  // A match this long is taken without trying one position later.
  std::size_t lazy_length = 1024;
  // A back-reference must save at least this many bytes over literals. Each
  // one costs the decoder a token, so tiny savings are not worth it.
  std::ptrdiff_t min_savings = 1;
  // Back-references beyond far_distance are charged far_penalty extra bytes:
  // their source is likely out of the decoder's cache, so a nearer match of
  // nearly the same worth is better.
  std::size_t far_distance = std::size_t{1} << 20;
  std::ptrdiff_t far_penalty = 4;
  // The farthest back a match may reach (at most the format's 16 MiB).
  std::size_t max_distance = std::size_t{1} << 24;
};

// The whole compressed block, header included, or an empty vector when the
// block would not be smaller than the input (the file is then stored as is).
std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> input,
                                      const EncodeOptions& options = {});

}  // namespace archive
