// Reading a file entry's content in order, a piece at a time, for the tools
// that copy or check whole files: only a buffer's worth of it is in memory at
// any time, however large the file.
#include <algorithm>
#include <memory>
#include <new>

#include "archive/bytes.hpp"
#include "archive/decode.hpp"
#include "archive/decode_stream.hpp"
#include "archive/reader.hpp"

namespace archive {
namespace {

constexpr std::size_t kContentChunk = std::size_t{1} << 20;
// The first read of a compressed file: most blocks are smaller.
constexpr std::size_t kFirstRead = std::size_t{64} << 10;

ReadContentResult ReadStoredContent(const AssetArchive& archive, std::uint64_t data_offset,
                                    const ArchiveFileEntry& entry, const ContentSink& sink) {
  if (!FitsWithin(data_offset, entry.size, archive.file_size()))
    return {ArchiveStatus::kDamaged, 0};
  const auto capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, kContentChunk));
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[capacity]);
  if (!buffer) return {ArchiveStatus::kNoMemory, 0};
  std::uint64_t delivered = 0;
  while (delivered < entry.size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(entry.size - delivered, capacity));
    // A file that shrank under us delivers what is still there.
    const std::size_t got =
        archive.ReadSomeAt(data_offset + delivered, std::span(buffer.get(), want));
    if (got == 0) break;
    delivered += got;
    if (!sink(std::span(buffer.get(), got)) || got < want) break;
  }
  return {ArchiveStatus::kOk, delivered};
}

ReadContentResult ReadCompressedContent(const AssetArchive& archive, std::uint64_t data_offset,
                                        const ArchiveFileEntry& entry, const ContentSink& sink) {
  if (!FitsWithin(data_offset, entry.compressed_size, archive.file_size())) {
    return {ArchiveStatus::kDamaged, 0};
  }
  // The header, and the whole of a small block with it: one read per file.
  const auto first =
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed_size, kFirstRead));
  const std::unique_ptr<std::uint8_t[]> head(new (std::nothrow) std::uint8_t[first]);
  if (!head) return {ArchiveStatus::kNoMemory, 0};
  if (!archive.ReadAt(data_offset, std::span(head.get(), first))) {
    return {ArchiveStatus::kUnreadable, 0};
  }
  const auto header = ReadBlockHeader(std::span(head.get(), first), entry.compressed_size);
  if (!header || header->decoded_size != entry.size) return {ArchiveStatus::kDamaged, 0};

  const std::uint64_t held = std::min<std::uint64_t>(first, header->block_size);
  std::uint64_t next = kBlockHeaderSize;  // where the next body byte is in the block
  std::uint64_t delivered = 0;
  const auto result = DecodeBlockStream(
      *header,
      [&](std::span<std::uint8_t> body) {
        const auto from_head = static_cast<std::size_t>(
            next < held ? std::min<std::uint64_t>(body.size(), held - next) : 0);
        std::copy_n(head.get() + next, from_head, body.data());
        if (from_head < body.size() &&
            !archive.ReadAt(data_offset + next + from_head, body.subspan(from_head))) {
          return false;
        }
        next += body.size();
        return true;
      },
      [&](std::span<const std::uint8_t> bytes) {
        delivered += bytes.size();
        return sink(bytes);
      });
  switch (result) {
    case StreamDecodeResult::kOk:
    case StreamDecodeResult::kStopped:
      return {ArchiveStatus::kOk, delivered};
    case StreamDecodeResult::kDamaged:
      return {ArchiveStatus::kDamaged, delivered};
    case StreamDecodeResult::kUnreadable:
      return {ArchiveStatus::kUnreadable, delivered};
    case StreamDecodeResult::kNoMemory:
      return {ArchiveStatus::kNoMemory, delivered};
  }
  return {ArchiveStatus::kDamaged, delivered};
}

}  // namespace

ReadContentResult ReadEntryContent(const AssetArchive& archive, const ArchiveFileEntry& entry,
                                   const ContentSink& sink) {
  if (entry.IsDirectory()) return {ArchiveStatus::kNotFound, 0};
  const std::uint64_t data_offset =
      std::uint64_t{archive.header().data_start} + std::uint64_t{entry.data_offset};
  if (archive.header().version >= kFirstCompressingVersion && entry.IsCompressed()) {
    return ReadCompressedContent(archive, data_offset, entry, sink);
  }
  return ReadStoredContent(archive, data_offset, entry, sink);
}

}  // namespace archive
