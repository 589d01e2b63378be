#include "archive/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>

#include "archive/bytes.hpp"
#include "archive/file_io.hpp"
#include "archive/key.hpp"

namespace archive {
namespace {

// The loop runs one step past the end so that the last component is pushed too. Empty components
// are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty part, so the result is
// never empty.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

const char* DescribeStatus(ArchiveStatus status) {
  switch (status) {
    case ArchiveStatus::kOk:
      return "ok";
    case ArchiveStatus::kMissing:
      return "no such file";
    case ArchiveStatus::kUnreadable:
      return "cannot be read";
    case ArchiveStatus::kNotArchive:
      return "not an archive";
    case ArchiveStatus::kDamaged:
      return "damaged archive";
    case ArchiveStatus::kNotFound:
      return "not found in the archive";
    case ArchiveStatus::kNoMemory:
      return "out of memory";
  }
  return "unknown";
}

OpenArchiveResult OpenArchive(const std::string& path) {
  FileOpenStatus status = FileOpenStatus::kOk;
  std::unique_ptr<LooseFile> file;
  try {
    file = LooseFile::Open(path.c_str(), &status);
  } catch (const std::bad_alloc&) {
    return {ArchiveStatus::kNoMemory, nullptr};
  }
  switch (status) {
    case FileOpenStatus::kOk:
      break;
    case FileOpenStatus::kMissing:
      return {ArchiveStatus::kMissing, nullptr};
    case FileOpenStatus::kUnreadable:
      return {ArchiveStatus::kUnreadable, nullptr};
    case FileOpenStatus::kNotRegular:
      return {ArchiveStatus::kNotArchive, nullptr};
  }
  return OpenArchive(std::move(file), path);
}

OpenArchiveResult OpenArchive(std::unique_ptr<Stream> source, std::string name) {
  if (!source) return {ArchiveStatus::kUnreadable, nullptr};
  std::shared_ptr<AssetArchive> archive(new (std::nothrow) AssetArchive());
  if (!archive) return {ArchiveStatus::kNoMemory, nullptr};
  archive->file_size_ = source->size();
  archive->source_ = std::move(source);  // closed by the destructor from here on
  try {
    archive->path_ = std::move(name);
  } catch (const std::bad_alloc&) {
    return {ArchiveStatus::kNoMemory, nullptr};
  }

  if (ArchiveStatus read = archive->ReadHeader(); read != ArchiveStatus::kOk)
    return {read, nullptr};
  const ArchiveHeader& h = archive->header_;

  // The root directory must be there; every other record is checked where it
  // is used.
  if (!FitsWithin(h.table_offset, h.table_size, archive->file_size_) ||
      h.data_start > archive->file_size_ || h.file_table_offset > h.table_size ||
      !FitsWithin(h.directory_table_offset, ArchiveDirectoryEntry::kSize, h.table_size)) {
    return {ArchiveStatus::kDamaged, nullptr};
  }
  try {
    archive->table_.resize(h.table_size);
  } catch (const std::bad_alloc&) {
    return {ArchiveStatus::kNoMemory, nullptr};
  }
  if (!archive->ReadAt(h.table_offset, archive->table_))
    return {ArchiveStatus::kUnreadable, nullptr};
  ArchiveStatus tree = ArchiveStatus::kOk;
  try {
    tree = archive->CheckTree();
  } catch (const std::bad_alloc&) {
    tree = ArchiveStatus::kNoMemory;
  }
  if (tree != ArchiveStatus::kOk) return {tree, nullptr};
  return {ArchiveStatus::kOk, std::move(archive)};
}

// The signature decides the key; the header then must be whole.
ArchiveStatus AssetArchive::ReadHeader() {
  std::uint8_t head[ArchiveHeader::kMaxSize] = {};
  const std::size_t head_got = source_->ReadSomeAt(0, head);
  if (head_got < 2) return ArchiveStatus::kNotArchive;
  const auto signed_with = [&](const ArchiveKey& key) {
    std::uint8_t probe[2] = {head[ArchiveHeader::kSignatureAt],
                             head[ArchiveHeader::kSignatureAt + 1]};
    ScrambleBytes(probe, ArchiveHeader::kSignatureAt, key);
    return ReadLe16(probe) == kSignature;
  };
  if (signed_with(kArchiveKey)) {
    key_ = kArchiveKey;
  } else if (signed_with(kAlternateKey)) {
    key_ = kAlternateKey;
  } else {
    return ArchiveStatus::kNotArchive;
  }
  ScrambleBytes(std::span(head, head_got), 0, key_);
  if (head_got < ArchiveHeader::kVersionAt + 2) return ArchiveStatus::kDamaged;
  // A version we do not know is not our format, however short the file.
  if (ReadLe16(head + ArchiveHeader::kVersionAt) > kMaxVersion) return ArchiveStatus::kNotArchive;
  const auto parsed = ArchiveHeader::Parse(std::span(head, head_got));
  if (!parsed) return ArchiveStatus::kDamaged;
  header_ = *parsed;
  rule_ = RuleForCodePage(header_.version, header_.code_page);
  return ArchiveStatus::kOk;
}

AssetArchive::~AssetArchive() = default;

// After false, the front of `out` may already have been overwritten.
bool AssetArchive::ReadAt(std::uint64_t file_offset, std::span<std::uint8_t> out) const {
  return ReadSomeAt(file_offset, out) == out.size();
}

std::size_t AssetArchive::ReadSomeAt(std::uint64_t file_offset, std::span<std::uint8_t> out) const {
  const std::size_t got = source_->ReadSomeAt(file_offset, out);
  // The scrambling takes the absolute file offset, so a read can start anywhere. Only the bytes
  // delivered are descrambled; the rest of `out` is left alone.
  ScrambleBytes(out.first(got), file_offset, key_);
  return got;
}

std::span<const std::uint8_t> AssetArchive::TableFrom(std::uint64_t at) const {
  // Compared in 64 bits before the cast, because subspan must not be given an offset beyond the
  // end.
  return at < table_.size() ? std::span(table_).subspan(static_cast<std::size_t>(at))
                            : std::span<const std::uint8_t>();
}

std::optional<ArchiveFileEntry> AssetArchive::ParseFileEntry(std::uint64_t offset) const {
  auto e = ArchiveFileEntry::Parse(TableFrom(std::uint64_t{header_.file_table_offset} + offset),
                                   header_.version);
  // Parse sees only the record's bytes, so its place in the file table is filled in here.
  if (e) e->offset = static_cast<std::uint32_t>(offset);
  return e;
}

std::optional<ArchiveDirectoryEntry> AssetArchive::ParseDirectoryEntry(std::uint32_t offset) const {
  // Added in 64 bits: a large offset from a damaged entry lands beyond the table instead of
  // wrapping round to its front.
  return ArchiveDirectoryEntry::Parse(
      TableFrom(std::uint64_t{header_.directory_table_offset} + offset));
}

std::optional<AssetArchive::EntryRun> AssetArchive::DirectoryRun(
    std::uint32_t directory_offset) const {
  const auto dir = ParseDirectoryEntry(directory_offset);
  if (!dir) return std::nullopt;
  const std::uint64_t entry_size = ArchiveFileEntry::Size(header_.version);
  // The whole run of entries must lie in the table block before any is used.
  if (!FitsWithin(std::uint64_t{header_.file_table_offset} + dir->first_entry,
                  std::uint64_t{dir->entry_count} * entry_size, table_.size())) {
    return std::nullopt;
  }
  return EntryRun{dir->first_entry, dir->entry_count, entry_size};
}

// Every reader of the archive (lookups, listings, walks) follows folders from
// the root without looking back, so a folder that lists itself or one above it
// would give paths without end, and a folder listed twice would double every
// path below it: 24 such folders make 2^24 paths of a few hundred bytes. Here
// each folder is reached once, breadth first, with no recursion however deep
// the tree; every entry a folder lists is looked at once, and more of them than
// the table block can hold means some are listed twice, so the work stays
// within the size of the table block.
ArchiveStatus AssetArchive::CheckTree() const {
  const auto root = ParseDirectoryEntry(0);
  if (!root || root->parent != kNoParent) return ArchiveStatus::kDamaged;
  struct Span {
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::vector<std::uint32_t> folders = {0};  // every folder reached, in the order reached
  std::vector<Span> listed;                  // the file entries of each, by offset
  std::uint64_t entries_left = table_.size() / ArchiveFileEntry::Size(header_.version);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::uint32_t folder = folders[i];
    const auto run = DirectoryRun(folder);
    if (!run || run->count > entries_left) return ArchiveStatus::kDamaged;
    entries_left -= run->count;
    if (run->count == 0) continue;
    listed.push_back({run->first, run->first + run->count * run->stride});
    for (std::uint64_t k = 0; k < run->count; ++k) {
      const ArchiveFileEntry entry = *ParseFileEntry(run->first + k * run->stride);
      if (!entry.IsDirectory()) continue;
      const auto child = ParseDirectoryEntry(entry.data_offset);
      if (!child || child->parent != folder) return ArchiveStatus::kDamaged;
      folders.push_back(entry.data_offset);
    }
  }
  // A folder listed twice by its own parent shows as a repeated offset (by any
  // other folder, its parent field has told already); entries listed by two
  // folders as overlapping runs.
  std::ranges::sort(folders);
  if (std::ranges::adjacent_find(folders) != folders.end()) return ArchiveStatus::kDamaged;
  std::ranges::sort(listed, {}, &Span::begin);
  for (std::size_t i = 1; i < listed.size(); ++i) {
    if (listed[i].begin < listed[i - 1].end) return ArchiveStatus::kDamaged;
  }
  return ArchiveStatus::kOk;
}

ArchiveStatus AssetArchive::ListDirectory(std::uint32_t directory_offset,
                                          std::vector<ArchiveFileEntry>* entries) const {
  entries->clear();
  const auto run = DirectoryRun(directory_offset);
  if (!run) return ArchiveStatus::kDamaged;
  // DirectoryRun has bounded the count by the table block, so this cannot be driven to a huge
  // reservation.
  entries->reserve(run->count);
  for (std::uint64_t i = 0; i < run->count; ++i) {
    // Dereferenced unchecked because DirectoryRun has placed the whole run inside the table block.
    // If a run began at 80 with a stride of 40, its records would be at 80, 120, 160 and so on.
    entries->push_back(*ParseFileEntry(run->first + i * run->stride));
  }
  return ArchiveStatus::kOk;
}

// kOk for a match, kNotFound for another name, kDamaged for a name entry that
// does not fit in the table block.
ArchiveStatus AssetArchive::MatchName(std::uint32_t name_offset, const NameKey& key) const {
  // Name offsets count from the start of the table block itself, so no table offset is added as
  // for the other records.
  const auto name = ArchiveNameEntry::Parse(TableFrom(name_offset));
  if (!name) return ArchiveStatus::kDamaged;
  // Length and parity rule out most names cheaply. They also come before the fit test, so an entry
  // whose strings run out of the table is reported only when it could be the name sought.
  if (name->words != key.words || name->parity != key.parity) return ArchiveStatus::kNotFound;
  if (!name->names_fit) return ArchiveStatus::kDamaged;
  return std::ranges::equal(key.upper, name->upper) ? ArchiveStatus::kOk : ArchiveStatus::kNotFound;
}

ArchiveStatus AssetArchive::FindInDirectory(std::uint32_t directory_offset, const NameKey& key,
                                            bool want_directory, ArchiveFileEntry* found) const {
  const auto run = DirectoryRun(directory_offset);
  if (!run) return ArchiveStatus::kDamaged;
  for (std::uint64_t i = 0; i < run->count; ++i) {
    const auto entry = ParseFileEntry(run->first + i * run->stride);
    // The kind is tested before the name, so a file and a directory of the same name do not hide
    // each other.
    if (entry->IsDirectory() != want_directory) continue;
    const ArchiveStatus match = MatchName(entry->name_offset, key);
    if (match == ArchiveStatus::kNotFound) continue;
    if (match == ArchiveStatus::kOk) *found = *entry;
    // Reached for a match or for damage; either ends the search, so the first match in stored
    // order wins. `found` is written only for a match.
    return match;
  }
  return ArchiveStatus::kNotFound;
}

LookUpResult AssetArchive::LookUp(std::string_view utf8_path) const {
  return Resolve(utf8_path, false);
}

LookUpResult AssetArchive::LookUpEntry(std::string_view utf8_path) const {
  if (utf8_path.empty()) {
    // Splitting "" would give one empty component to search for, so the root is answered with an
    // entry made up here.
    ArchiveFileEntry root;
    root.attributes = kDirectoryAttribute;
    return {ArchiveStatus::kOk, root};
  }
  return Resolve(utf8_path, true);
}

LookUpResult AssetArchive::Resolve(std::string_view utf8_path, bool directory_last) const {
  // One converter for every component of the path.
  const CodePageConverter to_code_page("UTF-8",
                                       CharsetForCodePage(header_.version, header_.code_page));
  const std::vector<std::string_view> parts = SplitPath(utf8_path);
  // For "a/b.png" the root is searched for a directory "a", then the directory at that entry's
  // data offset for a file "b.png".
  std::uint32_t directory = 0;  // the root
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const auto name = to_code_page.Convert(parts[i]);
    // Stored names end at their first zero byte, as StoredName reads them, so a component holding
    // one can name nothing.
    if (!name || name->find('\0') != std::string::npos) return {ArchiveStatus::kNotFound, {}};
    const auto key = MakeNameKey(*name, rule_);
    if (!key) return {ArchiveStatus::kNotFound, {}};
    ArchiveFileEntry entry;
    ArchiveStatus status = FindInDirectory(directory, *key, !last, &entry);
    // The second search runs only after a clean miss, so damage met in the first is reported, not
    // covered up.
    if (last && directory_last && status == ArchiveStatus::kNotFound) {
      status = FindInDirectory(directory, *key, true, &entry);
    }
    if (status != ArchiveStatus::kOk) return {status, {}};
    if (last) return {ArchiveStatus::kOk, entry};
    // A directory entry's data offset is a position in the directory table, not in the file data.
    directory = entry.data_offset;
  }
  // SplitPath returns at least one part, so the loop has returned before this.
  return {ArchiveStatus::kNotFound, {}};
}

std::optional<std::string> AssetArchive::StoredName(const ArchiveFileEntry& entry) const {
  const auto name = ArchiveNameEntry::Parse(TableFrom(entry.name_offset));
  if (!name || name->words == 0 || !name->names_fit) return std::nullopt;
  // Cuts the name at its first zero byte; without one the whole field is taken.
  return std::string(name->stored.begin(), std::ranges::find(name->stored, 0));
}

ArchiveStatus AssetArchive::Walk(const Visitor& visit) const {
  // An explicit stack, and every directory visited once: a damaged table can
  // neither loop, nor fan out exponentially, nor nest deeper than our stack.
  struct Frame {
    std::vector<ArchiveFileEntry> entries;
    std::size_t next = 0;
  };
  // The root is in the set from the start, so an entry leading back to it counts as damage.
  std::set<std::uint32_t> seen = {0};
  std::vector<Frame> stack(1);
  std::vector<std::string> path;
  // Each entry belongs to one directory, so more visits than the table can
  // hold entries means directories share entries.
  std::uint64_t visits_left = table_.size() / ArchiveFileEntry::Size(header_.version);
  if (ArchiveStatus s = ListDirectory(0, &stack.back().entries); s != ArchiveStatus::kOk) return s;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      // Drops the name of the directory just finished. The root's frame has no name in `path`,
      // which is why it may be empty here.
      if (!path.empty()) path.pop_back();
      continue;
    }
    // A copy, and `next` moves on at once, so the frame resumes after this entry when a child
    // directory is done. `frame` must not be used after the push below, which may move the frames.
    const ArchiveFileEntry entry = frame.entries[frame.next++];
    // Tested before the decrement: a table with room for five entries allows five visits and fails
    // on the sixth.
    if (visits_left-- == 0) return ArchiveStatus::kDamaged;
    auto name = StoredName(entry);
    if (!name) return ArchiveStatus::kDamaged;
    path.push_back(std::move(*name));
    // The visitor runs before the entry's own directory is checked, so it may have seen part of
    // the tree when kDamaged is returned.
    visit(path, entry);
    // A file's name leaves `path` at once, while a directory's stays until its frame is popped.
    if (!entry.IsDirectory()) {
      path.pop_back();
      continue;
    }
    if (!seen.insert(entry.data_offset).second) return ArchiveStatus::kDamaged;
    Frame child;
    if (ArchiveStatus s = ListDirectory(entry.data_offset, &child.entries);
        s != ArchiveStatus::kOk) {
      return s;
    }
    stack.push_back(std::move(child));
  }
  return ArchiveStatus::kOk;
}

}  // namespace archive
