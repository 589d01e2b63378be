// Reading asset archives: open an archive file, look a path up in it, and read
// a file inside it through an ArchiveStream.
//
// An archive is read through a Stream: a loose file when it is opened by
// path, or any other stream (bytes in memory, a file inside another archive).
// Every read is a synchronous read at the offset it needs, so each call is
// complete when it returns and no position is shared between streams.
//
//   auto opened = OpenArchive("画像.DXA");            // status + archive
//   auto found = opened.archive->LookUp("グー.png");    // status + entry
//   auto entry = OpenEntry(opened.archive, found.entry); // status + stream
//   entry.stream->Read(buffer, n);
//
// The archive is closed, and its table block freed, when the last shared_ptr
// to it goes away; every stream holds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codepage.hpp"
#include "archive/file_io.hpp"
#include "archive/format.hpp"
#include "archive/stream.hpp"

namespace archive {

enum class ArchiveStatus {
  kOk,
  kMissing,     // the file does not exist
  kUnreadable,  // it exists but cannot be opened or read
  kNotArchive,  // no signature under either key, or a version above 4
  kDamaged,     // an archive whose contents contradict themselves or the file size
  kNotFound,    // the path names no file in the archive
  kNoMemory,    // a table or a file's content does not fit in memory
};

// A short English description of a status, for tools and logs.
const char* DescribeStatus(ArchiveStatus status);

class AssetArchive;
struct OpenEntryResult;

struct OpenArchiveResult {
  ArchiveStatus status = ArchiveStatus::kOk;
  std::shared_ptr<const AssetArchive> archive;  // set only for kOk
};

struct LookUpResult {
  ArchiveStatus status = ArchiveStatus::kOk;  // kOk, kNotFound or kDamaged
  ArchiveFileEntry entry;
};

// Opens `path` as an archive: kOk, kMissing, kUnreadable, kNotArchive, kDamaged
// or kNoMemory. The table block is read and descrambled here, once, and its
// folders checked to form a tree: every folder below the root listed by one
// entry only, of the folder its parent field names, and no file entry listed
// by two folders. An archive that passes has a finite set of paths, one for
// each entry; one that does not is kDamaged.
OpenArchiveResult OpenArchive(const std::string& path);

// Opens the archive that `source` holds, from its offset 0 to its size; the
// archive owns the stream from then on (its position is never used). `name`
// stands for the path in path(). kOk, kUnreadable, kNotArchive, kDamaged or
// kNoMemory; on failure the stream is gone.
OpenArchiveResult OpenArchive(std::unique_ptr<Stream> source, std::string name);

class AssetArchive {
 public:
  ~AssetArchive();
  AssetArchive(const AssetArchive&) = delete;
  AssetArchive& operator=(const AssetArchive&) = delete;

  const std::string& path() const { return path_; }
  const ArchiveHeader& header() const { return header_; }
  CodePageRule rule() const { return rule_; }
  const ArchiveKey& key() const { return key_; }
  bool uses_alternate_key() const { return key_ == kAlternateKey; }
  std::uint64_t file_size() const { return file_size_; }

  // Finds the file at `utf8_path` (components separated by "/" or "\"), from
  // the root. ASCII letters match in either case, every other byte exactly; a
  // directory's name never matches the last component. A path with a
  // character the archive's code page lacks is not found.
  LookUpResult LookUp(std::string_view utf8_path) const;
  // Like LookUp, but the last component may also name a directory (a file of
  // the same name is preferred), and "" names the root: a directory entry
  // whose data offset is 0.
  LookUpResult LookUpEntry(std::string_view utf8_path) const;

  // The entries of the directory whose ArchiveDirectoryEntry is at
  // `directory_offset` in the directory table (0 is the root), in stored order.
  ArchiveStatus ListDirectory(std::uint32_t directory_offset,
                              std::vector<ArchiveFileEntry>* entries) const;

  // The name of an entry as stored (case kept), in the archive's code page.
  std::optional<std::string> StoredName(const ArchiveFileEntry& entry) const;

  // Visits every entry below the root, depth first, each directory before its
  // contents. `path` holds the stored names from the root (code page bytes).
  // kDamaged for a name out of bounds.
  using Visitor =
      std::function<void(const std::vector<std::string>& path, const ArchiveFileEntry& entry)>;
  ArchiveStatus Walk(const Visitor& visit) const;

  // Reads `out.size()` bytes at `file_offset` and descrambles them; false when
  // the file ends first or cannot be read.
  bool ReadAt(std::uint64_t file_offset, std::span<std::uint8_t> out) const;
  // Like ReadAt but delivers what it could read.
  std::size_t ReadSomeAt(std::uint64_t file_offset, std::span<std::uint8_t> out) const;

 private:
  friend OpenArchiveResult OpenArchive(std::unique_ptr<Stream> source, std::string name);
  AssetArchive() = default;

  // Reads the header from the file and picks the key: kOk, kNotArchive or
  // kDamaged.
  ArchiveStatus ReadHeader();
  // The table block from `at` to its end; empty when `at` lies beyond it.
  std::span<const std::uint8_t> TableFrom(std::uint64_t at) const;
  std::optional<ArchiveFileEntry> ParseFileEntry(std::uint64_t offset_in_file_table) const;
  std::optional<ArchiveDirectoryEntry> ParseDirectoryEntry(std::uint32_t offset) const;
  // The file entries of a directory: `count` records from `first` in the file
  // table, `stride` bytes apart, checked to lie in the table block.
  struct EntryRun {
    std::uint64_t first;
    std::uint64_t count;
    std::uint64_t stride;
  };
  std::optional<EntryRun> DirectoryRun(std::uint32_t directory_offset) const;
  // kOk when the folders below the root form a tree (see OpenArchive), else
  // kDamaged. Its work is bounded by the entries the table block can hold.
  ArchiveStatus CheckTree() const;
  ArchiveStatus MatchName(std::uint32_t name_offset, const NameKey& key) const;
  ArchiveStatus FindInDirectory(std::uint32_t directory_offset, const NameKey& key,
                                bool want_directory, ArchiveFileEntry* found) const;
  LookUpResult Resolve(std::string_view utf8_path, bool directory_last) const;

  std::string path_;
  std::unique_ptr<Stream> source_;
  std::uint64_t file_size_ = 0;
  ArchiveHeader header_;
  CodePageRule rule_ = CodePageRule::kShiftJis;
  ArchiveKey key_{};
  std::vector<std::uint8_t> table_;  // descrambled table block
};

class DecoderPool;

// A file inside an archive, read from position 0 to its size. It keeps its
// archive open.
class ArchiveStream final : public Stream {
 public:
  ~ArchiveStream() override;

 private:
  friend OpenEntryResult OpenEntry(std::shared_ptr<const AssetArchive> archive,
                                   const ArchiveFileEntry& entry);
  friend OpenEntryResult OpenEntry(std::shared_ptr<const AssetArchive> archive,
                                   const ArchiveFileEntry& entry,
                                   std::shared_ptr<DecoderPool> decoders);
  struct Decoding;  // a compressed file decoded as it is read
  ArchiveStream(std::shared_ptr<const AssetArchive> archive, std::uint64_t data_offset_in_file,
                std::uint64_t size, std::unique_ptr<std::uint8_t[]> decoded,
                std::unique_ptr<Decoding> decoding);
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
  std::size_t ReadDecoding(std::uint64_t offset, std::uint8_t* out, std::size_t n);

  std::shared_ptr<const AssetArchive> archive_;
  std::uint64_t data_offset_in_file_;
  std::unique_ptr<std::uint8_t[]> decoded_;  // the whole content of a compressed file
  std::unique_ptr<Decoding> decoding_;
};

struct OpenEntryResult {
  ArchiveStatus status = ArchiveStatus::kOk;  // kOk, kNotFound, kDamaged or kNoMemory
  std::unique_ptr<ArchiveStream> stream;      // set only for kOk
};

// Opens a file entry found by LookUp. A compressed file is decoded here, at
// once, into a buffer of its size; an uncompressed one is read on demand.
OpenEntryResult OpenEntry(std::shared_ptr<const AssetArchive> archive,
                          const ArchiveFileEntry& entry);

// Opens a file entry found by LookUp to be read in bounded memory, however
// large it is. A compressed file is decoded by its reads, a piece at a time,
// by a decoder of `decoders` (stream_decoders.hpp): only its block header is
// checked here, and damage further on shows as a read that delivers less
// than asked. Reading on from where the decoder stands, or from anywhere in
// the 16 MiB before, costs no more than decoding up to there; a read from
// further back decodes again from the start. An uncompressed file is read on
// demand.
OpenEntryResult OpenEntry(std::shared_ptr<const AssetArchive> archive,
                          const ArchiveFileEntry& entry, std::shared_ptr<DecoderPool> decoders);

// Takes the next piece of a file's content; false to stop reading.
using ContentSink = std::function<bool(std::span<const std::uint8_t> bytes)>;

struct ReadContentResult {
  // kOk, kNotFound, kDamaged, kUnreadable or kNoMemory, as OpenEntry gives
  // them; kOk also when the sink stopped the reading.
  ArchiveStatus status = ArchiveStatus::kOk;
  // Bytes handed to the sink. Short of the entry's size with kOk when the
  // archive file ends inside an uncompressed file (it shrank since it was
  // opened) or the sink stopped the reading.
  std::uint64_t delivered = 0;
};

// Reads a file entry's content from start to end and hands it to `sink` a
// piece at a time, in bounded memory: about 33 MiB for a compressed file
// (less when it is smaller), 1 MiB for an uncompressed one, whatever its size.
// Unlike OpenEntry it may find a compressed file damaged after handing on
// part of it.
ReadContentResult ReadEntryContent(const AssetArchive& archive, const ArchiveFileEntry& entry,
                                   const ContentSink& sink);

}  // namespace archive
