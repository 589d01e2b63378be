/*
 * Builds an archive through a sink that takes bytes at an offset, gathering a tree of nodes first
 * and writing its tables behind the file data. AddNode checks a name and links it into the tree,
 * which DirectoryOf walks by path. Finish drains the pool, lays the tree out, builds one table of
 * names, file entries and directory entries, and writes the header last. The first failure stays
 * in error_ and makes AddNode and Finish refuse.
 */
#include "archive/writer.hpp"

#include <algorithm>
#include <limits>

#include "archive/codepage.hpp"
#include "archive/encode.hpp"
#include "archive/key.hpp"
#include "archive/printable.hpp"

namespace archive {

// Counts 100 ns ticks from 1601: Unix time 0 gives 116444736000000000, and 1 second with 250 ns
// adds 10000002, dropping the odd 50 ns. A time before 1601 comes out as 0.
std::uint64_t ToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, in seconds
  const std::int64_t ticks = (seconds + kEpochDifference) * 10000000 + nanoseconds / 100;
  return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

// data_start_ and cursor_ begin just past the header, whose room stays free until Finish knows
// where the table lies and how large it is.
ArchiveWriter::ArchiveWriter(const WriterOptions& options, Sink sink)
    : options_(options),
      sink_(std::move(sink)),
      charset_(CharsetForCodePage(options.version, options.code_page)),
      to_code_page_("UTF-8", charset_),
      from_code_page_(charset_, "UTF-8"),
      data_start_(ArchiveHeader::Size(options.version)),
      cursor_(ArchiveHeader::Size(options.version)),
      // Many small files in flight keep every thread busy while the writing
      // waits for the earliest one; the bytes they read stay within a few
      // segments per job.
      pool_(std::make_unique<OrderedPool>(
          options.jobs, 64 * static_cast<std::size_t>(std::max(options.jobs, 1)),
          3 * kSegmentSize * static_cast<std::size_t>(std::max(options.jobs, 1)))) {
  Node root;  // its entry has the empty name
  root.key = *MakeNameKey("", RuleForCodePage(options.version, options.code_page));
  root.directory = true;
  nodes_.push_back(std::move(root));
  directory_paths_.emplace("", kRoot);
  if (options_.version > kMaxVersion) Fail("version must be 0 to 4");
}

bool ArchiveWriter::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool ArchiveWriter::Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // The scrambling changes bytes in place and the caller's are const, hence the copy. It is given
  // the same offset as the sink.
  std::vector<std::uint8_t> scrambled(bytes.begin(), bytes.end());
  ScrambleBytes(scrambled, offset, options_.alternate_key ? kAlternateKey : kArchiveKey);
  if (!sink_(offset, scrambled)) return Fail("cannot write the archive");
  return true;
}

std::optional<int> ArchiveWriter::AddNode(int parent, std::string_view name, bool directory,
                                          const EntryTimes& times) {
  if (!error_.empty() || finished_) return std::nullopt;
  const std::string shown = PrintableName(name);  // for messages
  if (parent < 0 || static_cast<std::size_t>(parent) >= nodes_.size() || !node(parent).directory) {
    Fail("no such parent directory for \"" + shown + "\"");
    return std::nullopt;
  }
  // The explicit length 3 keeps the NUL among the refused characters; without it the literal would
  // end there. A slash inside a name would read as another folder level.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    Fail("\"" + shown + "\" cannot be a name in an archive");
    return std::nullopt;
  }
  // Only names that come back unchanged are stored: anything else would be
  // extracted, or looked up, under a different name.
  auto converted = to_code_page_.Convert(name);
  // In code page 932, for example, a yen sign (U+00A5) may be written as 0x5C, which reads back as
  // a backslash, so the name is refused.
  const auto back = converted ? from_code_page_.Convert(*converted) : std::nullopt;
  if (!converted || !back || *back != name) {
    Fail("\"" + shown + "\" cannot be represented in code page " + charset_);
    return std::nullopt;
  }
  auto key = MakeNameKey(*converted, RuleForCodePage(options_.version, options_.code_page));
  if (!key) {
    Fail("\"" + shown + "\" is too long");
    return std::nullopt;
  }
  // One ordered set of every folder's names: n log n for a folder of n.
  if (!sibling_names_.emplace(parent, key->upper).second) {
    // The whole path: the packer shows this message as it is.
    const std::string path =
        parent == kRoot ? shown : PrintableName(node(parent).path) + "/" + shown;
    Fail("\"" + path + "\" has the same name as a sibling when case is ignored");
    return std::nullopt;
  }
  const int id = static_cast<int>(nodes_.size());
  Node added;
  added.name = std::move(*converted);
  added.key = std::move(*key);
  added.directory = directory;
  added.parent = parent;
  added.times = times;
  if (directory) {
    // The path stays in UTF-8, unlike the stored name, which is in the archive's code page,
    // because DirectoryOf looks folders up by the caller's UTF-8 path.
    added.path = parent == kRoot ? std::string(name) : node(parent).path + "/" + std::string(name);
    directory_paths_.emplace(added.path, id);
  }
  nodes_.push_back(std::move(added));
  node(parent).children.push_back(id);
  return id;
}

std::optional<int> ArchiveWriter::AddDirectory(int parent, std::string_view name,
                                               const EntryTimes& times) {
  return AddNode(parent, name, true, times);
}

// Tries ever longer prefixes and makes the folders not found. For "a/b/c" with only "a" known, it
// finds "a", then adds "b" under it and "c" under that. The times go to new folders only; a known
// one keeps its own.
std::optional<int> ArchiveWriter::DirectoryOf(std::string_view path, const EntryTimes& times) {
  int id = kRoot;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (auto known = directory_paths_.find(path.substr(0, end)); known != directory_paths_.end()) {
      id = known->second;
    } else {
      const auto made = AddDirectory(id, path.substr(start, end - start), times);
      if (!made) return std::nullopt;
      id = *made;
    }
    // After the last name, end is the path's size, so start passes it and the loop stops. A
    // trailing slash, as in "a/", adds no empty name.
    start = end + 1;
  }
  return id;
}

// The two lists hold node ids in table order; the offset arrays are indexed by node id. With
// folder a and file b in the root, and c in a, directories is root, a and file_order is root, a,
// b, c, so first_entry is 1 entry size for the root and 3 for a.
ArchiveWriter::TableLayout ArchiveWriter::LayOutTable() const {
  TableLayout layout;
  // Directories in breadth-first order; each one's entries are contiguous.
  layout.directories = {kRoot};
  for (std::size_t i = 0; i < layout.directories.size(); ++i) {
    for (int child : node(layout.directories[i]).children) {
      if (node(child).directory) layout.directories.push_back(child);
    }
  }
  layout.directory_offset.resize(nodes_.size());
  layout.first_entry.resize(nodes_.size());
  layout.file_offset.resize(nodes_.size());
  layout.name_offset.resize(nodes_.size());
  const std::size_t entry_size = ArchiveFileEntry::Size(options_.version);
  layout.file_order = {kRoot};
  for (std::size_t i = 0; i < layout.directories.size(); ++i) {
    const auto dir = static_cast<std::size_t>(layout.directories[i]);
    layout.directory_offset[dir] = static_cast<std::uint32_t>(i * ArchiveDirectoryEntry::kSize);
    // Taken before the children are appended, so it points at the first of them. For an empty
    // folder it is merely where the next entries would go, and the child count of 0 says so.
    layout.first_entry[dir] = static_cast<std::uint32_t>(layout.file_order.size() * entry_size);
    for (int child : nodes_[dir].children) layout.file_order.push_back(child);
  }
  for (std::size_t i = 0; i < layout.file_order.size(); ++i) {
    layout.file_offset[static_cast<std::size_t>(layout.file_order[i])] =
        static_cast<std::uint32_t>(i * entry_size);
  }
  return layout;
}

// The name table, in file table order; notes where each name went.
void ArchiveWriter::AppendNames(TableLayout* layout, std::vector<std::uint8_t>* table) const {
  for (int id : layout->file_order) {
    const Node& named = node(id);
    const ArchiveNameEntry entry{
        named.key.words, named.key.parity, named.key.upper,
        std::span(reinterpret_cast<const std::uint8_t*>(named.name.data()), named.name.size())};
    // Counted from the start of the table, which is empty when Finish calls this. AppendFileTable
    // stores these offsets, so it has to run afterwards.
    const std::size_t at = table->size();
    layout->name_offset[static_cast<std::size_t>(id)] = static_cast<std::uint32_t>(at);
    table->resize(at + ArchiveNameEntry::Size(entry.words));
    entry.Serialise(std::span(*table).subspan(at));
  }
}

void ArchiveWriter::AppendFileTable(const TableLayout& layout,
                                    std::vector<std::uint8_t>* table) const {
  const std::size_t start = table->size();
  const std::size_t entry_size = ArchiveFileEntry::Size(options_.version);
  table->resize(start + layout.file_order.size() * entry_size);
  for (int id : layout.file_order) {
    const Node& n = node(id);
    const auto i = static_cast<std::size_t>(id);
    ArchiveFileEntry entry;
    entry.name_offset = layout.name_offset[i];
    entry.attributes = n.directory ? kDirectoryAttribute : kArchiveAttribute;
    entry.creation_time = n.times.creation;
    entry.last_access_time = n.times.last_access;
    entry.last_write_time = n.times.last_write;
    // A folder has no data of its own; the field holds the offset of its entry within the
    // directory table instead.
    entry.data_offset = n.directory ? layout.directory_offset[i] : n.data_offset;
    entry.size = n.size;
    entry.compressed_size = n.directory ? kUncompressed : n.compressed_size;
    entry.Serialise(std::span(*table).subspan(start + layout.file_offset[i], entry_size),
                    options_.version);
  }
}

void ArchiveWriter::AppendDirectoryTable(const TableLayout& layout,
                                         std::vector<std::uint8_t>* table) const {
  const std::size_t start = table->size();
  table->resize(start + layout.directories.size() * ArchiveDirectoryEntry::kSize);
  for (int dir : layout.directories) {
    const Node& n = node(dir);
    const auto i = static_cast<std::size_t>(dir);
    // Links the folder to its own file entry, its parent's directory entry and its run of
    // children. The root is the node with a negative parent.
    const ArchiveDirectoryEntry entry{
        layout.file_offset[i],
        n.parent < 0 ? kNoParent : layout.directory_offset[static_cast<std::size_t>(n.parent)],
        static_cast<std::uint32_t>(n.children.size()), layout.first_entry[i]};
    entry.Serialise(std::span(*table).subspan(start + layout.directory_offset[i],
                                              ArchiveDirectoryEntry::kSize));
  }
}

bool ArchiveWriter::Finish() {
  // Drained before error_ is tested, so that a failure in work still running is seen, and before
  // cursor_ is taken as the table's place.
  pool_->Drain();
  if (!error_.empty() || finished_) return false;
  finished_ = true;
  TableLayout layout = LayOutTable();
  std::vector<std::uint8_t> table;
  AppendNames(&layout, &table);
  ArchiveHeader header;
  header.file_table_offset = static_cast<std::uint32_t>(table.size());
  AppendFileTable(layout, &table);
  header.directory_table_offset = static_cast<std::uint32_t>(table.size());
  AppendDirectoryTable(layout, &table);

  const std::uint64_t table_offset = cursor_;
  // The header's 32-bit fields could not hold larger offsets. The test comes before both writes,
  // so neither table nor header reaches the sink when it fails.
  if (table_offset + table.size() > kMaxArchiveSize) return Fail("the archive would be over 4 GiB");
  header.version = options_.version;
  header.table_size = static_cast<std::uint32_t>(table.size());
  header.data_start = static_cast<std::uint32_t>(data_start_);
  header.table_offset = static_cast<std::uint32_t>(table_offset);
  header.code_page = options_.code_page;
  std::vector<std::uint8_t> header_bytes(ArchiveHeader::Size(header.version));
  header.Serialise(header_bytes);
  // The header goes last: if the table cannot be written, no header is.
  if (!Write(table_offset, table) || !Write(0, header_bytes)) return false;
  archive_size_ = table_offset + table.size();
  return true;
}

std::optional<std::vector<std::uint8_t>> PackInMemory(const std::vector<MemoryEntry>& entries,
                                                      const WriterOptions& options,
                                                      std::string* error) {
  std::vector<std::uint8_t> bytes;
  ArchiveWriter writer(options, [&](std::uint64_t offset, std::span<const std::uint8_t> data) {
    // Data starts past the header, so growing the buffer leaves zeros in front until Finish writes
    // the header over them.
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  });
  bool ok = true;
  for (const MemoryEntry& entry : entries) {
    if (entry.directory) {
      ok = writer.DirectoryOf(entry.path).has_value();
    } else {
      const std::size_t slash = entry.path.rfind('/');
      const std::string_view path = entry.path;
      const auto parent =
          writer.DirectoryOf(slash == std::string::npos ? "" : path.substr(0, slash));
      const auto* data = reinterpret_cast<const std::uint8_t*>(entry.content.data());
      // Without a slash, slash is npos and npos + 1 wraps to 0, so the whole path is the name.
      ok = parent &&
           writer.AddFile(*parent, path.substr(slash + 1), std::span(data, entry.content.size()));
    }
    if (!ok) break;
  }
  if (ok) ok = writer.Finish();
  if (!ok) {
    if (error != nullptr) *error = writer.error();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace archive
