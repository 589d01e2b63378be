// The decoder of compressed blocks. Pure: no I/O, no allocation. It trusts
// nothing in the block and stops at the first token that would read or write
// outside its buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "archive/format.hpp"

namespace archive {

// Parses and checks the 9-byte header of `block` (the stored bytes, already
// descrambled): the block size must cover the header and fit in `block`, and
// the decoded size must be reachable from a body of that size.
std::optional<ArchiveBlockHeader> ReadBlockHeader(std::span<const std::uint8_t> block);
// The same for a block of `stored_size` bytes of which only the start, `head`
// (at least the 9 header bytes), is at hand.
std::optional<ArchiveBlockHeader> ReadBlockHeader(std::span<const std::uint8_t> head,
                                                  std::uint64_t stored_size);

enum class DecodeResult { kOk, kDamaged };

// Decodes the body of `block` into `out`, which must be exactly the header's
// decoded size. kDamaged for a distance width code of 3, a back-reference before
// the start of the output, output beyond `out`, a body that ends inside a token,
// or a body that ends before `out` is full.
DecodeResult DecodeBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> out);

}  // namespace archive
