// Every entry of an archive in one flat table, read once: what list, test,
// extract and mount work from. Each item knows its parent and depth, not its
// full path, so building and walking the table is linear in the number of
// entries however deep the folders nest; a path is assembled only for output,
// by PathBuilder, as the table is walked in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/reader.hpp"

namespace tool {

struct IndexItem {
  archive::ArchiveFileEntry entry;
  std::uint32_t parent = 0;             // index of the folder holding it (the root holds itself)
  std::uint32_t depth = 0;              // 0 for the root, 1 for the entries in it
  std::string stored;                   // the name as stored, in the archive's code page
  std::optional<std::string> utf8;      // the name in UTF-8, when it converts
  std::string shown;                    // for display: UTF-8 with control characters escaped
  std::vector<std::uint32_t> children;  // a folder's entries, in stored order
  // Another sibling of the same kind has the same name once both are in UTF-8
  // (ASCII case aside), and that one is what a lookup of the name finds.
  bool duplicate = false;
};

class ArchiveIndex {
 public:
  // Reads the whole table of `archive`. kDamaged for a table that does not
  // hold together (a folder inside itself, records out of bounds).
  static archive::ArchiveStatus Build(std::shared_ptr<const archive::AssetArchive> archive,
                                      ArchiveIndex* index);

  const archive::AssetArchive& archive() const { return *archive_; }
  const std::shared_ptr<const archive::AssetArchive>& shared_archive() const { return archive_; }
  // Item 0 is the root; the others follow in depth-first order, each folder
  // before its contents.
  const std::vector<IndexItem>& items() const { return items_; }
  const IndexItem& item(std::uint32_t i) const { return items_[i]; }
  std::size_t file_count() const { return file_count_; }
  std::uint64_t file_bytes() const { return file_bytes_; }
  std::size_t duplicate_count() const { return duplicate_count_; }

  // The item at `utf8_path` found as the game finds files: "/" or "\" between
  // names, ASCII letters in either case, the first match in each folder. The
  // last name may also be a folder (a file is preferred). "" is the root.
  std::optional<std::uint32_t> Find(std::string_view utf8_path) const;

 private:
  void MarkDuplicates();

  std::shared_ptr<const archive::AssetArchive> archive_;
  std::vector<IndexItem> items_;
  std::size_t file_count_ = 0;
  std::uint64_t file_bytes_ = 0;
  std::size_t duplicate_count_ = 0;
};

// A name for display: UTF-8 when it converts, with control characters,
// backslashes and anything that does not convert shown as \xNN.
std::string Escaped(std::string_view stored, const std::optional<std::string>& utf8);
// The stored bytes for display: printable ASCII as it is, every other byte as
// \xNN (both bytes of a two-byte character). Tells apart two names that give
// the same UTF-8.
std::string EscapedBytes(std::string_view stored, archive::CodePageRule rule);

// Full paths of items visited in the index's order, each built from its
// parent's in time proportional to its own name.
class PathBuilder {
 public:
  const std::string& Enter(const IndexItem& item);

 private:
  std::string path_;
  std::vector<std::size_t> lengths_ = {0};  // path length at each depth
};

// The full display path of one item (time proportional to its depth).
std::string ShownPath(const ArchiveIndex& index, std::uint32_t i);

}  // namespace tool
