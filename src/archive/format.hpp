// The asset archive format: one file that holds a tree of files.
//
// Every byte of an archive, header included, is stored XORed with
// kArchiveKey[p % 12] (or with kAlternateKey), where p is the byte's offset in
// the file. All numbers are little-endian and unsigned.
//
//   header        at offset 0: "DX", version (0..4), table block size,
//                 data start, table block offset, file table offset and
//                 directory table offset (the last two counted from the start
//                 of the table block); version 4 adds the names' code page.
//                 24 bytes before version 4, 28 bytes in version 4.
//   data area     from data start: the content of every file, one after the
//                 other, either as is or as a compressed block (below).
//   table block   table block size bytes at the table block offset, holding:
//     name table       ArchiveNameEntry records (addressed by their offset
//                      from the start of the table block): word count W,
//                      16-bit parity, the upper-cased name and the name as
//                      stored, each zero-filled to 4*W bytes, W = len/4 + 1.
//     file table       ArchiveFileEntry records, 40 bytes in versions 0 and 1,
//                      44 bytes from version 2 on (which adds the compressed
//                      size, kUncompressed for a file stored as is). One per
//                      file and one per directory; attribute bit 0x10 marks a
//                      directory, whose data offset then addresses its
//                      ArchiveDirectoryEntry.
//     directory table  16-byte ArchiveDirectoryEntry records: own file entry,
//                      parent (kNoParent for the root, which is at offset 0),
//                      entry count and first entry; a directory's entries
//                      follow each other in the file table.
//
// Names are bytes in the archive's code page: CP932 (Shift-JIS) for 932, for
// every version before 4 and for any code page not listed below; 936, 949 and
// 950 take their own code pages. The code page also decides which bytes begin
// a two-byte character, whose second byte is never upper-cased or taken for a
// separator.
//
// Compressed block (versions 2 and up): decoded size (4), block size (4, the
// whole block including these 9 header bytes), escape byte (1), then the body.
// In the body a byte other than the escape byte is a literal. The escape byte
// followed by itself is one literal escape byte. The escape byte followed by k
// is a back-reference: m = k - 1 when k > escape, else m; length = (m >> 3) + 4,
// or ((m >> 3) | x << 5) + 4 with one more byte x when bit 2 of m is set
// (4..8195); then (m & 3) + 1 little-endian distance bytes (width code 3 is
// invalid), distance = value + 1 (1..16 MiB). The copy may overlap its source.
//
// Key scheme. The default key starts from key material of twelve copies of
// kKeyMaterialByte. Position i of kArchiveKey is that byte XORed with
// kKeyPositionMask[i] and then rotated left by (i % 8) bits: each position
// passes through a fixed, different, invertible byte transformation. The
// alternate key is twelve copies of kAlternateKeyByte. Neither is a secret;
// they only have to agree between the reader and the packer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "archive/bytes.hpp"

namespace archive {

inline constexpr std::uint16_t kSignature = 0x5844;  // "DX" read little-endian

// Versions. Each threshold is the first version with the feature.
inline constexpr std::uint16_t kMaxVersion = 4;
// Compressed blocks, and the compressed size in every file entry.
inline constexpr std::uint16_t kFirstCompressingVersion = 2;
// The names' code page in the header; before it names are always CP932.
inline constexpr std::uint16_t kFirstCodePageVersion = 4;

inline constexpr std::uint32_t kDirectoryAttribute = 0x10;
inline constexpr std::uint32_t kArchiveAttribute = 0x20;  // what the packer sets on files
inline constexpr std::uint32_t kUncompressed = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

inline constexpr std::uint32_t kDefaultCodePage = 932;

// Compressed blocks.
inline constexpr std::size_t kBlockHeaderSize = 9;
inline constexpr std::size_t kMinMatchLength = 4;
inline constexpr std::size_t kMaxMatchLength = kMinMatchLength + 8191;  // 8195
inline constexpr std::size_t kMaxMatchDistance = std::size_t{1} << 24;  // 16 MiB
// A token of escape, k, x and one distance byte yields at most 8195 bytes, so
// no body byte can produce more than this many output bytes.
inline constexpr std::uint64_t kMaxExpansionPerBodyByte = (kMaxMatchLength + 3) / 4;

// Keys.
inline constexpr std::size_t kKeySize = 12;
using ArchiveKey = std::array<std::uint8_t, kKeySize>;

inline constexpr std::uint8_t kKeyMaterialByte = 0xAA;
inline constexpr std::array<std::uint8_t, kKeySize> kKeyPositionMask = {
    0x1F, 0x5E, 0x93, 0xC4, 0x27, 0x68, 0xB9, 0xEA, 0x3D, 0x72, 0xA1, 0xD6};
inline constexpr std::uint8_t kAlternateKeyByte = 0xDC;

constexpr ArchiveKey MakeDefaultKey() {
  ArchiveKey key{};
  for (std::size_t i = 0; i < kKeySize; ++i) {
    const unsigned v = static_cast<std::uint8_t>(kKeyMaterialByte ^ kKeyPositionMask[i]);
    const unsigned r = i % 8;
    key[i] = static_cast<std::uint8_t>(((v << r) | (v >> ((8 - r) % 8))) & 0xFF);
  }
  return key;
}

constexpr ArchiveKey MakeAlternateKey() {
  ArchiveKey key{};
  key.fill(kAlternateKeyByte);
  return key;
}

inline constexpr ArchiveKey kArchiveKey = MakeDefaultKey();
inline constexpr ArchiveKey kAlternateKey = MakeAlternateKey();

// The records. Each Parse reads descrambled bytes and gives nullopt when they
// are too few for the record; it checks nothing else, so every value it
// returns is still to be checked where it is used. Each Serialise writes the
// whole record, Size bytes, into `out`, which must be that large.

struct ArchiveHeader {
  static constexpr std::size_t kSignatureAt = 0;
  static constexpr std::size_t kVersionAt = 2;
  static constexpr std::size_t kTableSizeAt = 4;
  static constexpr std::size_t kDataStartAt = 8;
  static constexpr std::size_t kTableOffsetAt = 12;
  static constexpr std::size_t kFileTableOffsetAt = 16;
  static constexpr std::size_t kDirectoryTableOffsetAt = 20;
  static constexpr std::size_t kCodePageAt = 24;  // from kFirstCodePageVersion on
  static constexpr std::size_t kSizeWithoutCodePage = 24;
  static constexpr std::size_t kSizeWithCodePage = 28;
  static constexpr std::size_t kMaxSize = kSizeWithCodePage;

  static constexpr std::size_t Size(std::uint16_t version) {
    return version >= kFirstCodePageVersion ? kSizeWithCodePage : kSizeWithoutCodePage;
  }

  std::uint16_t version = 0;
  std::uint32_t table_size = 0;
  std::uint32_t data_start = 0;
  std::uint32_t table_offset = 0;
  std::uint32_t file_table_offset = 0;
  std::uint32_t directory_table_offset = 0;
  std::uint32_t code_page = kDefaultCodePage;  // 932 for every version before 4

  // The signature is not checked here: it decides the key, before this.
  static std::optional<ArchiveHeader> Parse(std::span<const std::uint8_t> bytes);
  void Serialise(std::span<std::uint8_t> out) const;  // signature included
};

// A name entry: a head of word count and parity, then the upper-cased name
// and the stored name, each 4 * words bytes.
struct ArchiveNameEntry {
  static constexpr std::size_t kWordsAt = 0;
  static constexpr std::size_t kParityAt = 2;
  static constexpr std::size_t kUpperAt = 4;  // the stored name follows at 4 + 4 * words
  static constexpr std::size_t kHeadSize = 4;

  static constexpr std::uint64_t Size(std::uint16_t words) {
    return kHeadSize + 8 * std::uint64_t{words};
  }

  std::uint16_t words = 0;
  std::uint16_t parity = 0;
  // Both names as stored: zero-filled to 4 * words bytes once parsed. For
  // Serialise they may be shorter; the rest is written as zeros.
  std::span<const std::uint8_t> upper;
  std::span<const std::uint8_t> stored;
  // False when Parse found the head but the names run past the end.
  bool names_fit = true;

  // The entry at `bytes`' start; nullopt when not even the head is there. A
  // lookup compares heads first, so a head is enough to tell one name from
  // another.
  static std::optional<ArchiveNameEntry> Parse(std::span<const std::uint8_t> bytes);
  void Serialise(std::span<std::uint8_t> out) const;
};

struct ArchiveFileEntry {
  static constexpr std::size_t kNameOffsetAt = 0;
  static constexpr std::size_t kAttributesAt = 4;
  static constexpr std::size_t kCreationTimeAt = 8;
  static constexpr std::size_t kLastAccessTimeAt = 16;
  static constexpr std::size_t kLastWriteTimeAt = 24;
  static constexpr std::size_t kDataOffsetAt = 32;
  static constexpr std::size_t kSizeAt = 36;
  static constexpr std::size_t kCompressedSizeAt = 40;  // from kFirstCompressingVersion on
  static constexpr std::size_t kSizeWithoutCompression = 40;
  static constexpr std::size_t kSizeWithCompression = 44;

  static constexpr std::size_t Size(std::uint16_t version) {
    return version >= kFirstCompressingVersion ? kSizeWithCompression : kSizeWithoutCompression;
  }

  std::uint32_t offset = 0;  // where this record sits in the file table (not stored)
  std::uint32_t name_offset = 0;
  std::uint32_t attributes = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t last_access_time = 0;
  std::uint64_t last_write_time = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t size = 0;
  std::uint32_t compressed_size = kUncompressed;  // always kUncompressed before version 2

  bool IsDirectory() const { return (attributes & kDirectoryAttribute) != 0; }
  bool IsCompressed() const { return compressed_size != kUncompressed; }

  // `offset` is left 0: the caller knows where the record was.
  static std::optional<ArchiveFileEntry> Parse(std::span<const std::uint8_t> bytes,
                                               std::uint16_t version);
  void Serialise(std::span<std::uint8_t> out, std::uint16_t version) const;
};

struct ArchiveDirectoryEntry {
  static constexpr std::size_t kOwnEntryAt = 0;
  static constexpr std::size_t kParentAt = 4;
  static constexpr std::size_t kEntryCountAt = 8;
  static constexpr std::size_t kFirstEntryAt = 12;
  static constexpr std::size_t kSize = 16;

  std::uint32_t own_entry = 0;
  std::uint32_t parent = kNoParent;
  std::uint32_t entry_count = 0;
  std::uint32_t first_entry = 0;

  static std::optional<ArchiveDirectoryEntry> Parse(std::span<const std::uint8_t> bytes);
  void Serialise(std::span<std::uint8_t> out) const;
};

struct ArchiveBlockHeader {
  static constexpr std::size_t kDecodedSizeAt = 0;
  static constexpr std::size_t kBlockSizeAt = 4;
  static constexpr std::size_t kEscapeAt = 8;
  static constexpr std::size_t kSize = kBlockHeaderSize;

  std::uint32_t decoded_size = 0;
  std::uint32_t block_size = 0;  // the whole block, header included
  std::uint8_t escape = 0;

  static std::optional<ArchiveBlockHeader> Parse(std::span<const std::uint8_t> bytes);
  void Serialise(std::span<std::uint8_t> out) const;
};

}  // namespace archive
