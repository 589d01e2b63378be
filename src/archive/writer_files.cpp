// The archive writer's file contents: read a segment at a time, compressed
// on the writer's pool, written in the order the files were added.
#include <algorithm>
#include <array>
#include <atomic>

#include "archive/encode.hpp"
#include "archive/file_io.hpp"
#include "archive/writer.hpp"

namespace archive {

// A file being added: its source and entry, and where its block stands.
struct ArchiveWriter::Source {
  FileSource file;
  std::string name;
  int id = 0;
  std::uint64_t block_start = 0;  // segmented files: the block's offset in the archive
  std::uint64_t body_size = 0;    // segmented files: body bytes written so far
  std::uint8_t escape = 0;
  // Set once the block cannot end up smaller than the file: the segments
  // still to come are then not encoded, and the file is stored.
  std::atomic<bool> given_up{false};
};

namespace {

// Bytes [offset, offset + size) of `source`, or an error naming it.
TaskResult ReadPiece(const FileSource& source, const std::string& name, std::uint64_t offset,
                     std::size_t size) {
  TaskResult result;
  result.bytes.resize(size);
  if (size != 0 && !source.read(offset, result.bytes)) {
    result.bytes.clear();
    result.error = "cannot read \"" + name + "\"";
  }
  return result;
}

}  // namespace

std::optional<FileSource> OpenFileSource(const std::string& path, std::string* error) {
  auto file = std::make_shared<SystemFile>();
  std::string reason;
  if (SystemFile::Open(path, file.get(), &reason) != FileOpenStatus::kOk) {
    if (error != nullptr) *error = std::move(reason);
    return std::nullopt;
  }
  FileSource source;
  source.size = file->size();
  source.read = [file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // Short of the whole piece: an error, or the file got shorter.
    return file->ReadAt(offset, buffer.data(), buffer.size()) == buffer.size();
  };
  return source;
}

bool ArchiveWriter::AddFile(int parent, std::string_view name,
                            std::span<const std::uint8_t> content, const EntryTimes& times) {
  FileSource source;
  source.size = content.size();
  source.read = [content](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(),
                buffer.begin());
    return true;
  };
  const bool ok = AddFile(parent, name, std::move(source), times);
  pool_->Drain();  // nothing may read `content` after this returns
  return ok && error_.empty();
}

bool ArchiveWriter::AddFile(int parent, std::string_view name, FileSource file,
                            const EntryTimes& times) {
  if (file.size > kMaxArchiveSize) {
    // Appended piece by piece: "\"" + std::string(name) trips a false
    // -Wrestrict in GCC 12 at -O3 (GCC bug 105329).
    std::string message = "\"";
    message.append(name).append("\" is over 4 GiB");
    return Fail(std::move(message));
  }
  const auto id = AddNode(parent, name, false, times);
  if (!id) return false;
  auto source = std::make_shared<Source>();
  source->file = std::move(file);
  source->name = std::string(name);
  source->id = *id;
  node(*id).size = static_cast<std::uint32_t>(source->file.size);
  if (!options_.compress || options_.version < kFirstCompressingVersion ||
      source->file.size <= kBlockHeaderSize) {
    QueueStored(*id, source);
  } else if (source->file.size <= kSegmentSize) {
    QueueWhole(*id, source);
  } else {
    QueueSegments(*id, source);
  }
  return error_.empty();
}

bool ArchiveWriter::WriteData(std::span<const std::uint8_t> bytes) {
  if (cursor_ + bytes.size() > kMaxArchiveSize) return Fail("the archive would be over 4 GiB");
  if (!bytes.empty() && !Write(cursor_, bytes)) return false;
  cursor_ += bytes.size();
  return true;
}

// Stored files are copied a segment at a time, each piece a task of its own
// so that its place among the other results is kept.
void ArchiveWriter::QueueStored(int id, const std::shared_ptr<Source>& source) {
  const std::uint64_t size = source->file.size;
  std::uint64_t offset = 0;
  do {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kSegmentSize));
    const bool first = offset == 0;
    pool_->Submit(
        [source, offset, piece] { return ReadPiece(source->file, source->name, offset, piece); },
        [this, id, first, size](TaskResult&& result) {
          if (!error_.empty()) return;
          if (!result.error.empty()) {
            Fail(result.error);
            return;
          }
          if (first) {
            node(id).data_offset = static_cast<std::uint32_t>(cursor_ - data_start_);
            node(id).compressed_size = kUncompressed;
            original_bytes_ += size;
            stored_bytes_ += size;
          }
          WriteData(result.bytes);
        },
        piece);
    offset += piece;
  } while (offset < size);
}

void ArchiveWriter::QueueWhole(int id, const std::shared_ptr<Source>& source) {
  const Level level = options_.level;
  pool_->Submit(
      [source, level] {
        TaskResult result =
            ReadPiece(source->file, source->name, 0, static_cast<std::size_t>(source->file.size));
        if (!result.error.empty()) return result;
        std::vector<std::uint8_t> block = EncodeBlock(result.bytes, {.level = level});
        if (!block.empty()) {
          result.bytes = std::move(block);
          result.compressed = true;
        }
        return result;
      },
      [this, id](TaskResult&& result) {
        if (!error_.empty()) return;
        if (!result.error.empty()) {
          Fail(result.error);
          return;
        }
        Node& added = node(id);
        added.data_offset = static_cast<std::uint32_t>(cursor_ - data_start_);
        added.compressed_size =
            result.compressed ? static_cast<std::uint32_t>(result.bytes.size()) : kUncompressed;
        original_bytes_ += added.size;
        stored_bytes_ += result.bytes.size();
        WriteData(result.bytes);
      },
      static_cast<std::size_t>(source->file.size));
}

// A file larger than a segment: one pass here to choose the escape byte (and
// to store at once what looks incompressible), then one task per segment,
// which reads the segment before it too, as history. The header goes in front
// of the bodies once they are all written; when the block is not smaller than
// the file, the file is copied over it instead.
void ArchiveWriter::QueueSegments(int id, const std::shared_ptr<Source>& source) {
  ByteCounts counts;
  std::vector<std::uint8_t> head;  // the first bytes, for the probe
  for (std::uint64_t offset = 0; offset < source->file.size; offset += kSegmentSize) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(source->file.size - offset, kSegmentSize));
    TaskResult bytes = ReadPiece(source->file, source->name, offset, piece);
    if (!bytes.error.empty()) {
      Fail(bytes.error);
      return;
    }
    counts.Add(bytes.bytes);
    if (offset == 0) head = std::move(bytes.bytes);
  }
  const Level level = options_.level;
  if (LooksIncompressible(std::span(head).first(std::min(head.size(), kProbeSize)), counts,
                          level)) {
    QueueStored(id, source);
    return;
  }
  head = {};
  source->escape = counts.LeastFrequent();
  for (std::uint64_t offset = 0; offset < source->file.size; offset += kSegmentSize) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(source->file.size - offset, kSegmentSize));
    const bool last = offset + piece == source->file.size;
    pool_->Submit(
        [source, offset, piece, level] {
          if (source->given_up) return TaskResult{};
          const std::size_t history = SegmentHistory(offset, kSegmentSize);
          TaskResult result =
              ReadPiece(source->file, source->name, offset - history, history + piece);
          if (result.error.empty())
            result.bytes = EncodeSegment(result.bytes, history, source->escape, level);
          return result;
        },
        [this, id, source, offset, last](TaskResult&& result) {
          if (!error_.empty()) return;
          if (!result.error.empty()) {
            Fail(result.error);
            return;
          }
          if (offset == 0) {
            source->block_start = cursor_;
            if (!WriteData(std::vector<std::uint8_t>(kBlockHeaderSize))) return;
          }
          Node& added = node(id);
          if (!source->given_up) {
            // Nothing is written beyond where the file itself would end.
            source->body_size += result.bytes.size();
            if (kBlockHeaderSize + source->body_size >= added.size) {
              source->given_up = true;
            } else if (!WriteData(result.bytes)) {
              return;
            }
          }
          if (!last) return;

          const std::uint64_t block_size = kBlockHeaderSize + source->body_size;
          added.data_offset = static_cast<std::uint32_t>(source->block_start - data_start_);
          original_bytes_ += added.size;
          if (!source->given_up) {
            added.compressed_size = static_cast<std::uint32_t>(block_size);
            stored_bytes_ += block_size;
            std::array<std::uint8_t, ArchiveBlockHeader::kSize> header{};
            ArchiveBlockHeader{added.size, static_cast<std::uint32_t>(block_size), source->escape}
                .Serialise(header);
            Write(source->block_start, header);
          } else {
            added.compressed_size = kUncompressed;
            stored_bytes_ += added.size;
            cursor_ = source->block_start;
            CopyStored(*source);
          }
        },
        SegmentHistory(offset, kSegmentSize) + piece);
  }
}

bool ArchiveWriter::CopyStored(const Source& source) {
  for (std::uint64_t offset = 0; offset < source.file.size; offset += kSegmentSize) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.file.size - offset, kSegmentSize));
    const TaskResult bytes = ReadPiece(source.file, source.name, offset, piece);
    if (!bytes.error.empty()) return Fail(bytes.error);
    if (!WriteData(bytes.bytes)) return false;
  }
  return true;
}

}  // namespace archive
