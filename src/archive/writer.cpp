#include "archive/writer.hpp"

#include <limits>
#include <map>

#include "archive/codepage.hpp"
#include "archive/key.hpp"

namespace archive {
namespace {

constexpr std::uint64_t kMaxArchiveSize = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::uint64_t ToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, in seconds
  const std::int64_t ticks = (seconds + kEpochDifference) * 10000000 + nanoseconds / 100;
  return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

ArchiveWriter::ArchiveWriter(const WriterOptions& options, Sink sink)
    : options_(options),
      sink_(std::move(sink)),
      charset_(CharsetForCodePage(options.version, options.code_page)),
      to_code_page_("UTF-8", charset_),
      from_code_page_(charset_, "UTF-8"),
      data_start_(HeaderSize(options.version)),
      cursor_(HeaderSize(options.version)) {
  nodes_.push_back(Node{"", {}, true, -1, {}, 0, 0, kUncompressed, {}});
  if (options_.version > kMaxVersion) Fail("version must be 0 to 4");
}

bool ArchiveWriter::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool ArchiveWriter::Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> scrambled(bytes.begin(), bytes.end());
  ScrambleBytes(scrambled, offset, options_.alternate_key ? kAlternateKey : kArchiveKey);
  if (!sink_(offset, scrambled)) return Fail("cannot write the archive");
  return true;
}

std::optional<int> ArchiveWriter::AddNode(int parent, std::string_view name, bool directory,
                                          const EntryTimes& times) {
  if (!error_.empty() || finished_) return std::nullopt;
  const std::string shown(name);
  if (parent < 0 || static_cast<std::size_t>(parent) >= nodes_.size() ||
      !nodes_[static_cast<std::size_t>(parent)].directory) {
    Fail("no such parent directory for \"" + shown + "\"");
    return std::nullopt;
  }
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    Fail("\"" + shown + "\" cannot be a name in an archive");
    return std::nullopt;
  }
  // Only names that come back unchanged are stored: anything else would be
  // extracted, or looked up, under a different name.
  auto converted = to_code_page_.Convert(name);
  const auto back = converted ? from_code_page_.Convert(*converted) : std::nullopt;
  if (!converted || !back || *back != name) {
    Fail("\"" + shown + "\" cannot be represented in code page " + charset_);
    return std::nullopt;
  }
  const CodePageRule rule = RuleForCodePage(options_.version, options_.code_page);
  const auto key = MakeNameKey(*converted, rule);
  if (!key) {
    Fail("\"" + shown + "\" is too long");
    return std::nullopt;
  }
  for (int sibling : nodes_[static_cast<std::size_t>(parent)].children) {
    const Node& other = nodes_[static_cast<std::size_t>(sibling)];
    if (other.directory == directory && other.upper == key->upper) {
      Fail("\"" + shown + "\" has the same name as a sibling when case is ignored");
      return std::nullopt;
    }
  }
  const int id = static_cast<int>(nodes_.size());
  nodes_.push_back(Node{std::move(*converted),
                        std::move(key->upper),
                        directory,
                        parent,
                        times,
                        0,
                        0,
                        kUncompressed,
                        {}});
  nodes_[static_cast<std::size_t>(parent)].children.push_back(id);
  return id;
}

std::optional<int> ArchiveWriter::AddDirectory(int parent, std::string_view name,
                                               const EntryTimes& times) {
  return AddNode(parent, name, true, times);
}

bool ArchiveWriter::AddFile(int parent, std::string_view name,
                            std::span<const std::uint8_t> content, const EntryTimes& times) {
  if (content.size() > kMaxArchiveSize) return Fail("\"" + std::string(name) + "\" is over 4 GiB");
  const auto id = AddNode(parent, name, false, times);
  if (!id) return false;

  std::vector<std::uint8_t> block;
  if (options_.compress && options_.version >= kFirstCompressingVersion) {
    block = EncodeBlock(content, options_.encode);
  }
  const std::span<const std::uint8_t> stored = block.empty() ? content : block;
  if (cursor_ + stored.size() > kMaxArchiveSize) return Fail("the archive would be over 4 GiB");

  Node& node = nodes_[static_cast<std::size_t>(*id)];
  node.data_offset = static_cast<std::uint32_t>(cursor_ - data_start_);
  node.size = static_cast<std::uint32_t>(content.size());
  node.compressed_size = block.empty() ? kUncompressed : static_cast<std::uint32_t>(block.size());
  if (!stored.empty() && !Write(cursor_, stored)) return false;
  cursor_ += stored.size();
  original_bytes_ += content.size();
  stored_bytes_ += stored.size();
  return true;
}

bool ArchiveWriter::Finish() {
  if (!error_.empty() || finished_) return false;
  finished_ = true;
  const std::uint16_t version = options_.version;
  const std::size_t entry_size = FileEntrySize(version);
  const CodePageRule rule = RuleForCodePage(version, options_.code_page);

  // Directories in breadth-first order; each one's entries are contiguous.
  std::vector<int> directories = {kRoot};
  for (std::size_t i = 0; i < directories.size(); ++i) {
    for (int child : nodes_[static_cast<std::size_t>(directories[i])].children) {
      if (nodes_[static_cast<std::size_t>(child)].directory) directories.push_back(child);
    }
  }
  std::map<int, std::uint32_t> directory_offset;  // node -> offset in the directory table
  for (std::size_t i = 0; i < directories.size(); ++i) {
    directory_offset[directories[i]] = static_cast<std::uint32_t>(i * kDirectoryEntrySize);
  }
  // File table order: the root's own entry, then each directory's children.
  std::vector<int> file_order = {kRoot};
  std::map<int, std::uint32_t> first_entry;  // directory node -> offset of its first child
  for (int dir : directories) {
    first_entry[dir] = static_cast<std::uint32_t>(file_order.size() * entry_size);
    for (int child : nodes_[static_cast<std::size_t>(dir)].children) file_order.push_back(child);
  }
  std::vector<std::uint32_t> file_offset(nodes_.size());
  for (std::size_t i = 0; i < file_order.size(); ++i) {
    file_offset[static_cast<std::size_t>(file_order[i])] =
        static_cast<std::uint32_t>(i * entry_size);
  }

  std::vector<std::uint8_t> table;
  std::vector<std::uint32_t> name_offset(nodes_.size());
  for (int id : file_order) {
    const Node& node = nodes_[static_cast<std::size_t>(id)];
    const NameKey key = *MakeNameKey(node.name, rule);
    name_offset[static_cast<std::size_t>(id)] = static_cast<std::uint32_t>(table.size());
    const std::size_t at = table.size();
    table.resize(at + 4 + 8 * std::size_t{key.words}, 0);
    StoreU16(&table[at], key.words);
    StoreU16(&table[at + 2], key.parity);
    std::copy(key.upper.begin(), key.upper.end(),
              table.begin() + static_cast<std::ptrdiff_t>(at + 4));
    std::copy(node.name.begin(), node.name.end(),
              table.begin() + static_cast<std::ptrdiff_t>(at + 4 + 4 * std::size_t{key.words}));
  }
  const std::size_t file_table = table.size();
  table.resize(file_table + file_order.size() * entry_size, 0);
  for (int id : file_order) {
    const Node& node = nodes_[static_cast<std::size_t>(id)];
    std::uint8_t* p = &table[file_table + file_offset[static_cast<std::size_t>(id)]];
    StoreU32(p, name_offset[static_cast<std::size_t>(id)]);
    StoreU32(p + 4, node.directory ? kDirectoryAttribute : kArchiveAttribute);
    StoreU64(p + 8, node.times.creation);
    StoreU64(p + 16, node.times.last_access);
    StoreU64(p + 24, node.times.last_write);
    StoreU32(p + 32, node.directory ? directory_offset[id] : node.data_offset);
    StoreU32(p + 36, node.size);
    if (entry_size > 40) StoreU32(p + 40, node.directory ? kUncompressed : node.compressed_size);
  }
  const std::size_t directory_table = table.size();
  table.resize(directory_table + directories.size() * kDirectoryEntrySize, 0);
  for (int dir : directories) {
    const Node& node = nodes_[static_cast<std::size_t>(dir)];
    std::uint8_t* p = &table[directory_table + directory_offset[dir]];
    StoreU32(p, file_offset[static_cast<std::size_t>(dir)]);
    StoreU32(p + 4, node.parent < 0 ? kNoParent : directory_offset[node.parent]);
    StoreU32(p + 8, static_cast<std::uint32_t>(node.children.size()));
    StoreU32(p + 12, first_entry[dir]);
  }

  const std::uint64_t table_offset = cursor_;
  if (table_offset + table.size() > kMaxArchiveSize) return Fail("the archive would be over 4 GiB");
  std::vector<std::uint8_t> header(HeaderSize(version), 0);
  StoreU16(&header[0], kSignature);
  StoreU16(&header[2], version);
  StoreU32(&header[4], static_cast<std::uint32_t>(table.size()));
  StoreU32(&header[8], static_cast<std::uint32_t>(data_start_));
  StoreU32(&header[12], static_cast<std::uint32_t>(table_offset));
  StoreU32(&header[16], static_cast<std::uint32_t>(file_table));
  StoreU32(&header[20], static_cast<std::uint32_t>(directory_table));
  if (version >= 4) StoreU32(&header[24], options_.code_page);
  if (!Write(table_offset, table) || !Write(0, header)) return false;
  archive_size_ = table_offset + table.size();
  return true;
}

std::optional<std::vector<std::uint8_t>> PackInMemory(const std::vector<MemoryEntry>& entries,
                                                      const WriterOptions& options,
                                                      std::string* error) {
  std::vector<std::uint8_t> bytes;
  ArchiveWriter writer(options, [&](std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  });
  std::map<std::string, int> directories = {{"", ArchiveWriter::kRoot}};
  // The directory id of `path` ("" is the root), made on first use.
  auto directory_of = [&](const std::string& path) -> std::optional<int> {
    std::size_t start = 0;
    int id = ArchiveWriter::kRoot;
    while (start < path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string prefix = path.substr(0, end);
      auto it = directories.find(prefix);
      if (it == directories.end()) {
        const auto made = writer.AddDirectory(id, path.substr(start, end - start));
        if (!made) return std::nullopt;
        it = directories.emplace(prefix, *made).first;
      }
      id = it->second;
      start = end + 1;
    }
    return id;
  };
  bool ok = true;
  for (const MemoryEntry& entry : entries) {
    const std::size_t slash = entry.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : entry.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    const auto parent_id = directory_of(parent);
    if (!parent_id) {
      ok = false;
      break;
    }
    if (entry.directory) {
      ok = directory_of(entry.path).has_value();
    } else {
      const auto* data = reinterpret_cast<const std::uint8_t*>(entry.content.data());
      ok = writer.AddFile(*parent_id, name, std::span(data, entry.content.size()));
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
