// Scrambling: every byte of an archive is XORed with the key byte of its file
// offset modulo the key size. The operation is its own inverse.
#pragma once

#include <cstdint>
#include <span>

#include "archive/format.hpp"

namespace archive {

// XORs `data`, which starts at file offset `file_offset`, with `key` in place.
void ScrambleBytes(std::span<std::uint8_t> data, std::uint64_t file_offset, const ArchiveKey& key);

}  // namespace archive
