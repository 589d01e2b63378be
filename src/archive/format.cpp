/*
 * Converts the archive's fixed-layout records between descrambled little-endian bytes and structs.
 * Parsing starts with the header, whose version then sets the size of each file entry, so the same
 * version has to be passed when reading and writing entries. Each Parse checks only that the bytes
 * suffice; offsets, counts and sizes come back as found. The Serialise methods check nothing and
 * rely on the caller for a large enough buffer. No state is kept between calls.
 */
#include "archive/format.hpp"

#include <algorithm>

namespace archive {
namespace {

// Copies `from` into `to` and zero-fills the rest of `to`.
void CopyZeroFilled(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) {
  // A name longer than its field is cut here. A 5-byte name with a word count of 2 fills 5 of 8
  // bytes and gets 3 zeros.
  const std::size_t n = std::min(from.size(), to.size());
  std::copy_n(from.begin(), n, to.begin());
  std::fill(to.begin() + static_cast<std::ptrdiff_t>(n), to.end(), 0);
}

}  // namespace

std::optional<ArchiveHeader> ArchiveHeader::Parse(std::span<const std::uint8_t> bytes) {
  // The header's length depends on its version, so 4 bytes must be there to read that before the
  // full 24 or 28 can be required.
  if (bytes.size() < kVersionAt + 2) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  ArchiveHeader h;
  h.version = ReadLe16(p + kVersionAt);
  if (bytes.size() < Size(h.version)) return std::nullopt;
  h.table_size = ReadLe32(p + kTableSizeAt);
  h.data_start = ReadLe32(p + kDataStartAt);
  h.table_offset = ReadLe32(p + kTableOffsetAt);
  h.file_table_offset = ReadLe32(p + kFileTableOffsetAt);
  h.directory_table_offset = ReadLe32(p + kDirectoryTableOffsetAt);
  // Before version 4 the header ends at byte 24, so a read there could run past the span.
  h.code_page = h.version >= kFirstCodePageVersion ? ReadLe32(p + kCodePageAt) : kDefaultCodePage;
  return h;
}

void ArchiveHeader::Serialise(std::span<std::uint8_t> out) const {
  std::uint8_t* p = out.data();
  WriteLe16(p + kSignatureAt, kSignature);
  WriteLe16(p + kVersionAt, version);
  WriteLe32(p + kTableSizeAt, table_size);
  WriteLe32(p + kDataStartAt, data_start);
  WriteLe32(p + kTableOffsetAt, table_offset);
  WriteLe32(p + kFileTableOffsetAt, file_table_offset);
  WriteLe32(p + kDirectoryTableOffsetAt, directory_table_offset);
  // An earlier version has no room for the code page: any other value set in the struct is dropped
  // and reads back as 932.
  if (version >= kFirstCodePageVersion) WriteLe32(p + kCodePageAt, code_page);
}

std::optional<ArchiveNameEntry> ArchiveNameEntry::Parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeadSize) return std::nullopt;
  ArchiveNameEntry e;
  e.words = ReadLe16(bytes.data() + kWordsAt);
  e.parity = ReadLe16(bytes.data() + kParityAt);
  // Size is computed in 64 bits; the largest word count, 65535, needs 524284 bytes.
  e.names_fit = bytes.size() >= Size(e.words);
  if (e.names_fit) {
    const std::size_t name_size = 4 * std::size_t{e.words};
    // Both names are views into the caller's bytes, which must outlive the entry.
    e.upper = bytes.subspan(kUpperAt, name_size);
    e.stored = bytes.subspan(kUpperAt + name_size, name_size);
  }
  return e;
}

void ArchiveNameEntry::Serialise(std::span<std::uint8_t> out) const {
  // The field width comes from the word count, not from the names, so the caller must set it to
  // suit the longer name.
  const std::size_t name_size = 4 * std::size_t{words};
  WriteLe16(out.data() + kWordsAt, words);
  WriteLe16(out.data() + kParityAt, parity);
  CopyZeroFilled(upper, out.subspan(kUpperAt, name_size));
  CopyZeroFilled(stored, out.subspan(kUpperAt + name_size, name_size));
}

std::optional<ArchiveFileEntry> ArchiveFileEntry::Parse(std::span<const std::uint8_t> bytes,
                                                        std::uint16_t version) {
  if (bytes.size() < Size(version)) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  ArchiveFileEntry e;
  e.name_offset = ReadLe32(p + kNameOffsetAt);
  e.attributes = ReadLe32(p + kAttributesAt);
  e.creation_time = ReadLe64(p + kCreationTimeAt);
  e.last_access_time = ReadLe64(p + kLastAccessTimeAt);
  e.last_write_time = ReadLe64(p + kLastWriteTimeAt);
  e.data_offset = ReadLe32(p + kDataOffsetAt);
  e.size = ReadLe32(p + kSizeAt);
  // Versions 0 and 1 keep the default kUncompressed, so IsCompressed is false for their entries.
  if (version >= kFirstCompressingVersion) e.compressed_size = ReadLe32(p + kCompressedSizeAt);
  return e;
}

void ArchiveFileEntry::Serialise(std::span<std::uint8_t> out, std::uint16_t version) const {
  std::uint8_t* p = out.data();
  WriteLe32(p + kNameOffsetAt, name_offset);
  WriteLe32(p + kAttributesAt, attributes);
  WriteLe64(p + kCreationTimeAt, creation_time);
  WriteLe64(p + kLastAccessTimeAt, last_access_time);
  WriteLe64(p + kLastWriteTimeAt, last_write_time);
  WriteLe32(p + kDataOffsetAt, data_offset);
  WriteLe32(p + kSizeAt, size);
  if (version >= kFirstCompressingVersion) WriteLe32(p + kCompressedSizeAt, compressed_size);
}

std::optional<ArchiveDirectoryEntry> ArchiveDirectoryEntry::Parse(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  // Positional initialisation: the values must follow the order in which the struct declares its
  // fields.
  return ArchiveDirectoryEntry{ReadLe32(p + kOwnEntryAt), ReadLe32(p + kParentAt),
                               ReadLe32(p + kEntryCountAt), ReadLe32(p + kFirstEntryAt)};
}

void ArchiveDirectoryEntry::Serialise(std::span<std::uint8_t> out) const {
  std::uint8_t* p = out.data();
  WriteLe32(p + kOwnEntryAt, own_entry);
  WriteLe32(p + kParentAt, parent);
  WriteLe32(p + kEntryCountAt, entry_count);
  WriteLe32(p + kFirstEntryAt, first_entry);
}

std::optional<ArchiveBlockHeader> ArchiveBlockHeader::Parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  // The block size may be smaller than the 9 header bytes, so check it before subtracting them.
  return ArchiveBlockHeader{ReadLe32(p + kDecodedSizeAt), ReadLe32(p + kBlockSizeAt), p[kEscapeAt]};
}

void ArchiveBlockHeader::Serialise(std::span<std::uint8_t> out) const {
  std::uint8_t* p = out.data();
  WriteLe32(p + kDecodedSizeAt, decoded_size);
  WriteLe32(p + kBlockSizeAt, block_size);
  p[kEscapeAt] = escape;
}

}  // namespace archive
