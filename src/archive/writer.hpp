// Writing asset archives: the packer's side of the format, also used by the
// tests to make real archives. The game never writes archives.
//
// Files go to the sink in the order they are added (data area first);
// Finish() then appends the table block and writes the header at offset 0.
//
// Compression: a file of up to kSegmentSize bytes is one block; a larger one
// is cut into kSegmentSize segments joined into one block (see encode.hpp),
// and is stored as is when that block would not be smaller. With
// WriterOptions::jobs above 1, files and segments are compressed on that many
// threads while earlier results are written; the archive is byte for byte the
// same for every number of jobs. A file added as a FileSource is read a
// segment at a time, each byte once (a segment's history is the segment before
// it, kept from its reading), so memory stays near (2 × jobs + 3) segments plus
// each job's encoder tables, whatever the file sizes. A file larger than a
// segment takes its escape byte from its first segment, and so does the
// look that stores random-looking data. Only a file whose block would not be
// smaller is read again, to be stored, and must give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/codepage.hpp"
#include "archive/encode.hpp"
#include "archive/format.hpp"
#include "archive/ordered_pool.hpp"

namespace archive {

class SystemFile;

// The format's offsets and sizes are 32-bit.
inline constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFF;

struct WriterOptions {
  std::uint16_t version = kMaxVersion;
  std::uint32_t code_page = kDefaultCodePage;  // stored in version 4 only
  bool compress = true;                        // versions 2 and up only
  bool alternate_key = false;
  Level level = Level::kDefault;
  int jobs = 1;  // threads compressing at once; never changes the archive
};

// A file's bytes, read on demand: from any thread and in any order, each byte
// once (a file stored after its encoding did not make it smaller is read a
// second time). The writer keeps it until the file is written.
struct FileSource {
  std::uint64_t size = 0;
  // Reads exactly `buffer.size()` bytes at `offset`; false on a read error.
  std::function<bool(std::uint64_t offset, std::span<std::uint8_t> buffer)> read;
  // Optional: why the bytes read may not be the file's ("it shrank from 10 to
  // 4 bytes", "it was modified"), or "". Asked once every byte was read, and
  // of a file larger than a segment after each segment too (a reason then
  // fails the file: it changed while it was read); and after a failed read,
  // for the reason of the failure.
  std::function<std::string()> check;
};

// A FileSource over an open file, kept open until the source is gone; its
// check reports a file whose size or times changed since it was opened.
FileSource SourceOfFile(std::shared_ptr<SystemFile> file);

// SourceOfFile of the file at `path`; nullopt with the system's reason in
// `error`.
std::optional<FileSource> OpenFileSource(const std::string& path, std::string* error);

struct EntryTimes {  // Windows FILETIME values
  std::uint64_t creation = 0;
  std::uint64_t last_access = 0;
  std::uint64_t last_write = 0;
};

class ArchiveWriter {
 public:
  // Writes `bytes` at file offset `offset`; false on failure.
  using Sink = std::function<bool(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;
  static constexpr int kRoot = 0;

  ArchiveWriter(const WriterOptions& options, Sink sink);

  // Adds a directory or a file below the directory `parent` (kRoot or an id
  // returned by AddDirectory). `name` is UTF-8 and becomes one name in the
  // archive's code page. nullopt / false with error() set: a name that is
  // empty, "." or "..", holds a separator, has no exact counterpart in the code
  // page or repeats a sibling's name, a file's or a folder's, when case is
  // ignored; an archive that
  // would outgrow 4 GiB; or a failed write.
  std::optional<int> AddDirectory(int parent, std::string_view name, const EntryTimes& times = {});
  // `content` is compressed and written before AddFile returns.
  bool AddFile(int parent, std::string_view name, std::span<const std::uint8_t> content,
               const EntryTimes& times = {});
  // The file's entry is made at once; its bytes are read, compressed and
  // written in the background with jobs above 1 (a file larger than a segment
  // is read by this call, the segments compressed in the background). A
  // failure to read or write them, or a file that changed while it was read,
  // makes this call, a later AddFile or Finish return false, with error()
  // naming the file by its path in the archive ("cannot read \"a/b.png\"").
  bool AddFile(int parent, std::string_view name, FileSource source, const EntryTimes& times = {});

  // The id of the directory at `path` (UTF-8, "/" between names, "" for the
  // root), adding each one that is not there yet with `times`. Directories
  // added by AddDirectory are found too. nullopt with error() set as for
  // AddDirectory.
  std::optional<int> DirectoryOf(std::string_view path, const EntryTimes& times = {});

  // Waits for every file to be written, then writes the table block after the
  // data and then the header. Nothing can be added afterwards.
  bool Finish();

  const std::string& error() const { return error_; }
  std::uint64_t original_bytes() const { return original_bytes_; }
  std::uint64_t stored_bytes() const { return stored_bytes_; }
  std::uint64_t archive_size() const { return archive_size_; }

 private:
  struct Node {
    std::string name;  // code page bytes
    NameKey key;       // stored in the name table; its upper-cased words also find siblings
    std::string path;  // UTF-8 from the root, for DirectoryOf (directories only)
    bool directory = false;
    int parent = -1;
    EntryTimes times;
    std::uint32_t data_offset = 0;
    std::uint32_t size = 0;
    std::uint32_t compressed_size = kUncompressed;
    std::vector<int> children;
  };

  // Where Finish puts each record of the table block.
  struct TableLayout {
    std::vector<int> directories;            // breadth-first, the root first
    std::vector<int> file_order;             // the root, then each directory's children in turn
    std::vector<std::uint32_t> file_offset;  // by node: its file entry
    std::vector<std::uint32_t> directory_offset;  // by directory node: its directory entry
    std::vector<std::uint32_t> first_entry;       // by directory node: its first child's entry
    std::vector<std::uint32_t> name_offset;       // by node: its name entry
  };

  const Node& node(int id) const { return nodes_[static_cast<std::size_t>(id)]; }
  Node& node(int id) { return nodes_[static_cast<std::size_t>(id)]; }
  std::optional<int> AddNode(int parent, std::string_view name, bool directory,
                             const EntryTimes& times);
  TableLayout LayOutTable() const;
  void AppendNames(TableLayout* layout, std::vector<std::uint8_t>* table) const;
  void AppendFileTable(const TableLayout& layout, std::vector<std::uint8_t>* table) const;
  void AppendDirectoryTable(const TableLayout& layout, std::vector<std::uint8_t>* table) const;
  bool Write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  bool Fail(std::string message);
  // Adding a file's bytes (writer_files.cpp), by how they are stored.
  struct Source;
  void QueueStored(int id, const std::shared_ptr<Source>& source, std::vector<std::uint8_t> first);
  void QueueWhole(int id, const std::shared_ptr<Source>& source);
  void QueueSegments(int id, const std::shared_ptr<Source>& source);
  bool WriteData(std::span<const std::uint8_t> bytes);  // at the cursor, which moves on
  bool CopyStored(const Source& source);                // the whole file, at the cursor
  bool CheckUnchanged(const Source& source);            // fails when the source changed

  WriterOptions options_;
  Sink sink_;
  const char* charset_;
  CodePageConverter to_code_page_;
  CodePageConverter from_code_page_;
  std::vector<Node> nodes_;
  // (parent, upper-cased name) of every node, to refuse a sibling's name,
  // whether a file's or a folder's: a file and a folder of one name would be
  // one name on every disk they are extracted to.
  std::set<std::pair<int, std::vector<std::uint8_t>>> sibling_names_;
  std::map<std::string, int, std::less<>> directory_paths_;  // UTF-8 path -> node ("" the root)
  std::uint64_t data_start_;
  std::uint64_t cursor_;  // end of the data area so far
  std::uint64_t original_bytes_ = 0;
  std::uint64_t stored_bytes_ = 0;
  std::uint64_t archive_size_ = 0;
  bool finished_ = false;
  std::string error_;
  std::unique_ptr<OrderedPool> pool_;  // last: its threads stop before the rest goes
};

// A file or directory for PackInMemory: `path` is UTF-8 with "/" between
// names; missing parent directories are made on the way.
struct MemoryEntry {
  std::string path;
  std::string content;
  bool directory = false;
};

// The archive of `entries`, in order, as bytes; nullopt with `error` set.
std::optional<std::vector<std::uint8_t>> PackInMemory(const std::vector<MemoryEntry>& entries,
                                                      const WriterOptions& options = {},
                                                      std::string* error = nullptr);

// A time since 1970 as a Windows FILETIME (100 ns ticks since 1601).
std::uint64_t ToFileTime(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace archive
