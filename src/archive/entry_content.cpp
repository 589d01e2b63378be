// Reading a file entry's content in order, a piece at a time, for the tools
// that copy or check whole files: only a buffer's worth of it is in memory at
// any time, however large the file.
#include <algorithm>
#include <memory>
#include <new>

#include "archive/decode.hpp"
#include "archive/decode_stream.hpp"
#include "archive/reader.hpp"

namespace archive {
namespace {

constexpr std::size_t kContentChunk = std::size_t{1} << 20;

// offset + size <= limit, without overflow.
bool Fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

ReadContentResult ReadStoredContent(const AssetArchive& archive, std::uint64_t data_offset,
                                    const ArchiveFileEntry& entry, const ContentSink& sink) {
  if (!Fits(data_offset, entry.size, archive.file_size())) return {ArchiveStatus::kDamaged, 0};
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
  if (!Fits(data_offset, entry.compressed_size, archive.file_size())) {
    return {ArchiveStatus::kDamaged, 0};
  }
  std::uint8_t head[kBlockHeaderSize];
  const std::span<std::uint8_t> head_span(
      head, std::min<std::size_t>(kBlockHeaderSize, entry.compressed_size));
  if (!archive.ReadAt(data_offset, head_span)) return {ArchiveStatus::kUnreadable, 0};
  const auto header = ReadBlockHeader(head_span, entry.compressed_size);
  if (!header || header->decoded_size != entry.size) return {ArchiveStatus::kDamaged, 0};

  std::uint64_t read_at = data_offset + kBlockHeaderSize;
  std::uint64_t delivered = 0;
  const auto result = DecodeBlockStream(
      *header,
      [&](std::span<std::uint8_t> body) {
        if (!archive.ReadAt(read_at, body)) return false;
        read_at += body.size();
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
