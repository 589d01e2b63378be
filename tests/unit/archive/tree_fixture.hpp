// Archives whose folders do not form a tree, made from our writer's output by
// editing fields of its table block: a folder that lists itself, one listed by
// two folders, a chain of folders that each list the next twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/bytes.hpp"
#include "archive/memory_stream.hpp"
#include "archive/reader.hpp"
#include "fixture.hpp"

namespace archive::test {

// An archive's plain bytes, with the places of the records of its entries.
class TableEditor {
 public:
  // `archive` is read as it was packed; the edits go to a plain copy.
  explicit TableEditor(const Bytes& archive) : packed_(archive), plain_(Descrambled(archive)) {
    auto opened = OpenArchive(std::make_unique<MemoryStream>(std::span(packed_)), "packed");
    EXPECT_EQ(opened.status, ArchiveStatus::kOk) << DescribeStatus(opened.status);
    archive_ = std::move(opened.archive);
  }
  TableEditor(const TableEditor&) = delete;
  TableEditor& operator=(const TableEditor&) = delete;

  // The entry at `path` ("" the root), a file or a folder.
  ArchiveFileEntry Entry(const std::string& path) const {
    const auto found = archive_->LookUpEntry(path);
    EXPECT_EQ(found.status, ArchiveStatus::kOk) << path;
    return found.entry;
  }
  // Where the file entry of `path` starts in the file.
  std::size_t FileEntryAt(const std::string& path) const {
    return archive_->header().table_offset + archive_->header().file_table_offset +
           Entry(path).offset;
  }
  // Where the directory entry of the folder `path` starts in the file.
  std::size_t FolderAt(const std::string& path) const {
    return archive_->header().table_offset + archive_->header().directory_table_offset +
           Entry(path).data_offset;
  }

  std::uint32_t Get(std::size_t at) const { return ReadLe32(plain_.data() + at); }
  void Set(std::size_t at, std::uint32_t value) { WriteLe32(plain_.data() + at, value); }

  // Makes the entry at `path` a folder whose directory entry is that of the
  // folder `folder`: the folder is then listed in one more place.
  void ListAgain(const std::string& path, const std::string& folder) {
    const std::size_t entry = FileEntryAt(path);
    Set(entry + ArchiveFileEntry::kAttributesAt, kDirectoryAttribute);
    Set(entry + ArchiveFileEntry::kDataOffsetAt, Entry(folder).data_offset);
  }

  Bytes Result() const { return Scrambled(plain_); }

 private:
  const Bytes packed_;  // read by archive_ where it is
  Bytes plain_;
  std::shared_ptr<const AssetArchive> archive_;
};

// "loop" lists itself as "loop/loop": loop/loop/loop/... without end.
inline Bytes SelfContainingFolder() {
  TableEditor edit(Pack({{"loop/loop", "", false}, {"top.txt", "top", false}}));
  edit.ListAgain("loop/loop", "loop");
  return edit.Result();
}

// A chain of `depth` folders "d/d/...", each listing the next twice (as "d"
// and as "e"): 2^depth paths from a table of a few kilobytes.
inline Bytes FolderListedTwiceAtEveryLevel(int depth = 24) {
  std::vector<MemoryEntry> entries;
  std::string path;
  std::vector<std::string> twins;
  for (int level = 0; level < depth; ++level) {
    const std::string parent = path;
    path += path.empty() ? "d" : "/d";
    entries.push_back({path, "", true});
    twins.push_back(parent.empty() ? "e" : parent + "/e");
    entries.push_back({twins.back(), "", false});
  }
  TableEditor edit(Pack(entries));
  std::string next = "d";
  for (const std::string& twin : twins) {
    edit.ListAgain(twin, next);
    next += "/d";
  }
  return edit.Result();
}

}  // namespace archive::test
