// Files inside an archive as streams. An uncompressed file is read on demand
// from the archive file. A compressed one is either decoded whole when it is
// opened and served from memory, or, opened with a pool of decoders, decoded
// by its reads a piece at a time in the memory of one decoder.
#include <algorithm>
#include <cstring>
#include <new>

#include "archive/bytes.hpp"
#include "archive/decode.hpp"
#include "archive/reader.hpp"
#include "archive/stream_decoders.hpp"

namespace archive {
namespace {

bool IsCompressedIn(const AssetArchive& archive, const ArchiveFileEntry& entry) {
  return archive.header().version >= kFirstCompressingVersion && entry.IsCompressed();
}

std::uint64_t DataOffset(const AssetArchive& archive, const ArchiveFileEntry& entry) {
  return std::uint64_t{archive.header().data_start} + std::uint64_t{entry.data_offset};
}

struct Decoded {
  ArchiveStatus status;
  std::unique_ptr<std::uint8_t[]> bytes;
};

// The whole content of a compressed file, read at `data_offset` and decoded.
Decoded ReadCompressed(const AssetArchive& archive, std::uint64_t data_offset,
                       const ArchiveFileEntry& entry) {
  if (!FitsWithin(data_offset, entry.compressed_size, archive.file_size())) {
    return {ArchiveStatus::kDamaged, nullptr};
  }
  std::unique_ptr<std::uint8_t[]> coded(new (std::nothrow) std::uint8_t[entry.compressed_size]);
  if (!coded) return {ArchiveStatus::kNoMemory, nullptr};
  const std::span<std::uint8_t> block(coded.get(), entry.compressed_size);
  if (!archive.ReadAt(data_offset, block)) return {ArchiveStatus::kUnreadable, nullptr};
  const auto header = ReadBlockHeader(block);
  if (!header || header->decoded_size != entry.size) return {ArchiveStatus::kDamaged, nullptr};
  std::unique_ptr<std::uint8_t[]> decoded(new (std::nothrow) std::uint8_t[entry.size]);
  if (!decoded) return {ArchiveStatus::kNoMemory, nullptr};
  if (DecodeBlock(block, std::span(decoded.get(), entry.size)) != DecodeResult::kOk) {
    return {ArchiveStatus::kDamaged, nullptr};
  }
  return {ArchiveStatus::kOk, std::move(decoded)};
}

}  // namespace

// The pool lends the decoder for each read; the stream is the pool's member
// while it lives.
struct ArchiveStream::Decoding {
  std::shared_ptr<DecoderPool> pool;
  DecoderPool::Member member = 0;

  Decoding(std::shared_ptr<DecoderPool> decoders, const DecoderPool::BlockKey& key,
           const ArchiveBlockHeader& header)
      : pool(std::move(decoders)), member(pool->Join(key, header)) {}
  ~Decoding() { pool->Leave(member); }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;
};

OpenEntryResult OpenEntry(std::shared_ptr<const AssetArchive> archive,
                          const ArchiveFileEntry& entry) {
  if (!archive || entry.IsDirectory()) return {ArchiveStatus::kNotFound, nullptr};
  const std::uint64_t data_offset = DataOffset(*archive, entry);
  std::unique_ptr<std::uint8_t[]> decoded;
  if (IsCompressedIn(*archive, entry)) {
    auto [status, bytes] = ReadCompressed(*archive, data_offset, entry);
    if (status != ArchiveStatus::kOk) return {status, nullptr};
    decoded = std::move(bytes);
  } else if (!FitsWithin(data_offset, entry.size, archive->file_size())) {
    return {ArchiveStatus::kDamaged, nullptr};
  }
  std::unique_ptr<ArchiveStream> stream(new (std::nothrow) ArchiveStream(
      std::move(archive), data_offset, entry.size, std::move(decoded), nullptr));
  if (!stream) return {ArchiveStatus::kNoMemory, nullptr};
  return {ArchiveStatus::kOk, std::move(stream)};
}

OpenEntryResult OpenEntry(std::shared_ptr<const AssetArchive> archive,
                          const ArchiveFileEntry& entry, std::shared_ptr<DecoderPool> decoders) {
  if (!decoders) return OpenEntry(std::move(archive), entry);
  if (!archive || entry.IsDirectory()) return {ArchiveStatus::kNotFound, nullptr};
  const std::uint64_t data_offset = DataOffset(*archive, entry);
  std::unique_ptr<ArchiveStream::Decoding> decoding;
  if (IsCompressedIn(*archive, entry)) {
    if (!FitsWithin(data_offset, entry.compressed_size, archive->file_size())) {
      return {ArchiveStatus::kDamaged, nullptr};
    }
    std::uint8_t head[kBlockHeaderSize];
    const auto at_hand =
        static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed_size, sizeof head));
    if (!archive->ReadAt(data_offset, std::span(head, at_hand))) {
      return {ArchiveStatus::kUnreadable, nullptr};
    }
    const auto header = ReadBlockHeader(std::span(head, at_hand), entry.compressed_size);
    if (!header || header->decoded_size != entry.size) return {ArchiveStatus::kDamaged, nullptr};
    decoding.reset(new (std::nothrow) ArchiveStream::Decoding(
        std::move(decoders), {archive.get(), data_offset}, *header));
    if (!decoding) return {ArchiveStatus::kNoMemory, nullptr};
  } else if (!FitsWithin(data_offset, entry.size, archive->file_size())) {
    return {ArchiveStatus::kDamaged, nullptr};
  }
  std::unique_ptr<ArchiveStream> stream(new (std::nothrow) ArchiveStream(
      std::move(archive), data_offset, entry.size, nullptr, std::move(decoding)));
  if (!stream) return {ArchiveStatus::kNoMemory, nullptr};
  return {ArchiveStatus::kOk, std::move(stream)};
}

ArchiveStream::ArchiveStream(std::shared_ptr<const AssetArchive> archive,
                             std::uint64_t data_offset_in_file, std::uint64_t size,
                             std::unique_ptr<std::uint8_t[]> decoded,
                             std::unique_ptr<Decoding> decoding)
    : Stream(size),
      archive_(std::move(archive)),
      data_offset_in_file_(data_offset_in_file),
      decoded_(std::move(decoded)),
      decoding_(std::move(decoding)) {}

ArchiveStream::~ArchiveStream() = default;

std::size_t ArchiveStream::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  if (decoded_) {
    std::copy_n(decoded_.get() + offset, n, out);
    return n;
  }
  if (decoding_) return ReadDecoding(offset, out, n);
  // A file that shrank under us delivers what is still there.
  return archive_->ReadSomeAt(data_offset_in_file_ + offset, std::span(out, n));
}

// Decodes on to `offset + n` with the decoder the pool lends for `offset`,
// copying out what it holds on the way. Delivers less when the block turns
// out damaged or cannot be read.
std::size_t ArchiveStream::ReadDecoding(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  DecoderPool& pool = *decoding_->pool;
  BlockDecoder* const decoder = pool.Borrow(decoding_->member, offset);
  if (decoder == nullptr) return 0;
  const struct Giveback {
    DecoderPool& pool;
    DecoderPool::Member member;
    ~Giveback() { pool.Return(member); }
  } giveback{pool, decoding_->member};

  const std::uint64_t body_start = data_offset_in_file_ + kBlockHeaderSize;
  const BodyReader reader = [this, body_start](std::uint64_t at, std::span<std::uint8_t> bytes) {
    return archive_->ReadAt(body_start + at, bytes);
  };
  std::size_t got = 0;
  while (got < n) {
    const std::uint64_t at = offset + got;
    const std::span<const std::uint8_t> held = decoder->held();
    const std::uint64_t end = decoder->position();
    const std::uint64_t held_from = end - held.size();
    if (at < held_from) break;  // the pool lends only a decoder that can reach `offset`
    if (at < end) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, end - at));
      std::memcpy(out + got, held.data() + (at - held_from), take);
      got += take;
      continue;
    }
    std::span<const std::uint8_t> piece;
    if (decoder->Next(reader, &piece) != StreamDecodeResult::kOk || piece.empty()) break;
  }
  return got;
}

}  // namespace archive
