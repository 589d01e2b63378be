// The archive writer's file contents: read a segment at a time, compressed
// on the writer's pool, written in the order the files were added. Every byte
// of a file is read once: a segment's history is the previous segment, kept
// from its reading. Only a file whose encoding did not make it smaller is read
// a second time, to be stored as it is, and each segment must then give the
// same bytes as the first time.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "archive/encode.hpp"
#include "archive/file_io.hpp"
#include "archive/printable.hpp"
#include "archive/writer.hpp"

namespace archive {

// A file being added: its source and entry, and where its block stands.
struct ArchiveWriter::Source {
  FileSource file;
  std::string path;  // in the archive, for messages (PrintablePath)
  int id = 0;
  std::uint64_t block_start = 0;  // segmented files: the block's offset in the archive
  std::uint64_t body_size = 0;    // segmented files: body bytes written so far
  std::uint8_t escape = 0;
  // Set once the block cannot end up smaller than the file: the segments
  // still to come are then not encoded, and the file is stored.
  std::atomic<bool> given_up{false};
  // Segmented files: a digest of each segment as first read, which a second
  // reading must match.
  std::vector<std::uint64_t> digests;
};

namespace {

// Tells apart two readings of one segment. Not a defence against someone who
// crafts a collision: only the bytes of the file itself are at stake.
std::uint64_t Digest(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h ^ (h >> 29);
}

// "cannot read \"PATH\"", with the source's reason when it has one.
std::string ReadError(const FileSource& source, const std::string& path) {
  std::string message = "cannot read \"" + path + "\"";
  if (source.check) {
    if (const std::string why = source.check(); !why.empty()) message += ": " + why;
  }
  return message;
}

// Bytes [offset, offset + size) of `source` read into `out` from `at` on;
// false when they cannot be read.
bool ReadInto(const FileSource& source, std::uint64_t offset, std::size_t size,
              std::vector<std::uint8_t>* out, std::size_t at = 0) {
  out->resize(at + size);
  return size == 0 || source.read(offset, std::span(*out).subspan(at, size));
}

// Bytes [offset, offset + size) of `source`, or an error naming it.
TaskResult ReadPiece(const FileSource& source, const std::string& path, std::uint64_t offset,
                     std::size_t size) {
  TaskResult result;
  if (!ReadInto(source, offset, size, &result.bytes)) {
    result.bytes.clear();
    result.error = ReadError(source, path);
  }
  return result;
}

std::size_t PieceSize(std::uint64_t size, std::uint64_t offset) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kSegmentSize));
}

}  // namespace

FileSource SourceOfFile(std::shared_ptr<SystemFile> file) {
  FileSource source;
  source.size = file->size();
  source.read = [file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // Short of the whole piece: an error, or the file got shorter.
    return file->ReadAt(offset, buffer.data(), buffer.size()) == buffer.size();
  };
  source.check = [file] {
    return file->Changed() ? std::string("it was modified") : std::string();
  };
  return source;
}

std::optional<FileSource> OpenFileSource(const std::string& path, std::string* error) {
  auto file = std::make_shared<SystemFile>();
  std::string reason;
  if (SystemFile::Open(path, file.get(), &reason) != FileOpenStatus::kOk) {
    if (error != nullptr) *error = std::move(reason);
    return std::nullopt;
  }
  return SourceOfFile(std::move(file));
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
    message.append(PrintableName(name)).append("\" is over 4 GiB");
    return Fail(std::move(message));
  }
  const auto id = AddNode(parent, name, false, times);
  if (!id) return false;
  auto source = std::make_shared<Source>();
  source->file = std::move(file);
  source->path = PrintablePath(parent == kRoot ? std::string(name)
                                               : node(parent).path + "/" + std::string(name));
  source->id = *id;
  node(*id).size = static_cast<std::uint32_t>(source->file.size);
  if (!options_.compress || options_.version < kFirstCompressingVersion ||
      source->file.size <= kBlockHeaderSize) {
    QueueStored(*id, source, {});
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

bool ArchiveWriter::CheckUnchanged(const Source& source) {
  if (!source.file.check) return true;
  const std::string why = source.file.check();
  return why.empty() || Fail("\"" + source.path + "\" changed while it was read: " + why);
}

// Stored files are copied a segment at a time, each piece a task of its own
// so that its place among the other results is kept. `first`, when not
// empty, is the first piece, already read.
void ArchiveWriter::QueueStored(int id, const std::shared_ptr<Source>& source,
                                std::vector<std::uint8_t> first) {
  const std::uint64_t size = source->file.size;
  std::uint64_t offset = 0;
  do {
    const std::size_t piece = first.empty() ? PieceSize(size, offset) : first.size();
    const bool start = offset == 0;
    const bool last = offset + piece == size;
    auto task = [source, offset, piece, read = std::move(first)]() mutable {
      if (!read.empty()) return TaskResult{std::move(read), false, ""};
      return ReadPiece(source->file, source->path, offset, piece);
    };
    first = {};
    pool_->Submit(
        std::move(task),
        [this, id, source, start, last, size](TaskResult&& result) {
          if (!error_.empty()) return;
          if (!result.error.empty()) {
            Fail(result.error);
            return;
          }
          if (start) {
            node(id).data_offset = static_cast<std::uint32_t>(cursor_ - data_start_);
            node(id).compressed_size = kUncompressed;
            original_bytes_ += size;
            stored_bytes_ += size;
          }
          if (WriteData(result.bytes) && last) CheckUnchanged(*source);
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
            ReadPiece(source->file, source->path, 0, static_cast<std::size_t>(source->file.size));
        if (!result.error.empty()) return result;
        std::vector<std::uint8_t> block = EncodeBlock(result.bytes, {.level = level});
        if (!block.empty()) {
          result.bytes = std::move(block);
          result.compressed = true;
        }
        return result;
      },
      [this, id, source](TaskResult&& result) {
        if (!error_.empty()) return;
        if (!result.error.empty()) {
          Fail(result.error);
          return;
        }
        if (!CheckUnchanged(*source)) return;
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

// A file larger than a segment, read here a segment at a time, in order and
// once. The first segment chooses the escape byte (its least frequent value)
// and, below the best level, stores at once what looks incompressible. Each
// segment goes to a task with the one before it in front, as history. The
// header goes in front of the bodies once they are all written; when the
// block is not smaller than the file, the file is copied over it instead.
void ArchiveWriter::QueueSegments(int id, const std::shared_ptr<Source>& source) {
  const std::uint64_t size = source->file.size;
  std::vector<std::uint8_t> history;  // the segment before, as read
  std::vector<std::uint8_t> joined;   // history and segment, one task's input
  const Level level = options_.level;
  for (std::uint64_t offset = 0; offset < size; offset += kSegmentSize) {
    if (!error_.empty()) return;
    const std::size_t piece = PieceSize(size, offset);
    const bool last = offset + piece == size;
    joined.reserve(history.size() + piece);
    joined.assign(history.begin(), history.end());
    if (!ReadInto(source->file, offset, piece, &joined, history.size())) {
      Fail(ReadError(source->file, source->path));
      return;
    }
    const auto segment = std::span<const std::uint8_t>(joined).subspan(history.size());
    if (offset == 0) {
      ByteCounts counts;
      counts.Add(segment);
      if (LooksIncompressible(segment.first(std::min(segment.size(), kProbeSize)), counts, level)) {
        QueueStored(id, source, std::move(joined));
        return;
      }
      source->escape = counts.LeastFrequent();
    }
    source->digests.push_back(Digest(segment));
    // Asked after every segment, a change is found before the rest is read.
    if (!CheckUnchanged(*source)) return;
    history.assign(segment.begin(), segment.end());
    const std::size_t start = joined.size() - piece;  // where the history ends
    const std::size_t cost = joined.size();
    pool_->Submit(
        [source, level, start, input = std::move(joined)] {
          TaskResult result;
          if (!source->given_up) result.bytes = EncodeSegment(input, start, source->escape, level);
          return result;
        },
        [this, id, source, offset, last](TaskResult&& result) {
          if (!error_.empty()) return;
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
        cost);
    joined = {};
  }
}

// The second reading of a file whose block would not be smaller: each
// segment must be as it was first read.
bool ArchiveWriter::CopyStored(const Source& source) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t offset = 0; offset < source.file.size; offset += kSegmentSize) {
    if (!ReadInto(source.file, offset, PieceSize(source.file.size, offset), &bytes)) {
      return Fail(ReadError(source.file, source.path));
    }
    if (Digest(bytes) != source.digests[static_cast<std::size_t>(offset / kSegmentSize)]) {
      return Fail("\"" + source.path + "\" changed while it was read: its bytes differ");
    }
    if (!WriteData(bytes)) return false;
  }
  return CheckUnchanged(source);
}

}  // namespace archive
