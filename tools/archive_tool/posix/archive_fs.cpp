/*
 * Presents an archive index as a read-only folder tree addressed by inode number. The constructor
 * decides once which items are shown and fills the name table. Lookup, GetAttr, ReadDir and Open
 * then start from Item, which turns an inode into a shown item or nothing. Names in the table and
 * in listings are views into the index, so the index must outlive this object. Of the tables here,
 * only the checked_ marks change after construction, under their own lock.
 */
#include "archive_fs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tool {
namespace {

// Splits a count of 100 ns steps since 1601 into Unix seconds and nanoseconds: 116444736000000015
// gives 0 s and 1500 ns. Zero becomes the 1970 epoch, not 1601. Earlier dates than 1970 get
// negative seconds while the nanoseconds stay positive or zero.
timespec FromFileTime(std::uint64_t file_time) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, in seconds
  if (file_time == 0) return {};
  return {static_cast<time_t>(static_cast<std::int64_t>(file_time / 10000000) - kEpochDifference),
          static_cast<long>(file_time % 10000000) * 100};
}

bool UsableName(const std::optional<std::string>& name) {
  // The explicit length 2 keeps the NUL in the set; a plain literal would end before it and search
  // for the slash only.
  return name && !name->empty() && *name != "." && *name != ".." &&
         name->find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace

ArchiveFs::ArchiveFs(const ArchiveIndex& index)
    : index_(index),
      decoders_(std::make_shared<archive::DecoderPool>()),
      checked_(index.items().size(), 0),
      visible_(index.items().size(), 0),
      uid_(::getuid()),
      gid_(::getgid()) {
  visible_[0] = 1;
  ::stat(index.archive().path().c_str(), &root_times_);
  by_name_.reserve(index.items().size());
  for (std::uint32_t i = 1; i < index.items().size(); ++i) {
    const IndexItem& item = index.item(i);
    // This relies on a parent having a lower index than its children: a parent not yet visited
    // still reads as not shown, and its child would be dropped without a hidden_ record.
    if (!visible_[item.parent]) continue;
    if (item.duplicate) {
      hidden_.push_back({i, "another entry of this name in its folder is shown"});
    } else if (!UsableName(item.utf8)) {
      hidden_.push_back({i, "its name cannot be a file name here"});
    } else if (by_name_.emplace(Key{item.parent, *item.utf8}, i).second) {
      visible_[i] = 1;
    } else {
      // Names equal in UTF-8 are marked duplicate already, so this is a file
      // and a folder of one name.
      hidden_.push_back({i, "a file and a folder of this name share its folder"});
    }
  }
}

const IndexItem* ArchiveFs::Item(std::uint64_t inode) const {
  // The test against kRootInode comes first because inode 0 would wrap round in the unsigned
  // subtraction.
  if (inode < kRootInode || inode - kRootInode >= index_.items().size()) return nullptr;
  const auto i = static_cast<std::uint32_t>(inode - kRootInode);
  return Visible(i) ? &index_.item(i) : nullptr;
}

int ArchiveFs::Lookup(std::uint64_t parent, std::string_view name, std::uint64_t* inode) const {
  const IndexItem* folder = Item(parent);
  if (folder == nullptr) return ENOENT;
  if (!folder->entry.IsDirectory()) return ENOTDIR;
  const auto it = by_name_.find(Key{static_cast<std::uint32_t>(parent - kRootInode), name});
  if (it == by_name_.end()) return ENOENT;
  *inode = it->second + kRootInode;
  return 0;
}

int ArchiveFs::GetAttr(std::uint64_t inode, struct stat* st) const {
  const IndexItem* item = Item(inode);
  if (item == nullptr) return ENOENT;
  *st = {};
  st->st_ino = inode;
  st->st_uid = uid_;
  st->st_gid = gid_;
  if (item->entry.IsDirectory()) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(item->entry.size);
    // Rounds up to 512-byte units, so 513 bytes take 2 blocks.
    st->st_blocks = static_cast<blkcnt_t>((item->entry.size + 511) / 512);
  }
  if (inode == kRootInode) {
    // The root has no entry of its own: it takes the archive file's times.
    st->st_mtim = root_times_.st_mtim;
    st->st_atim = root_times_.st_atim;
    st->st_ctim = root_times_.st_ctim;
    return 0;
  }
  st->st_mtim = FromFileTime(item->entry.last_write_time);
  st->st_atim = FromFileTime(item->entry.last_access_time);
  st->st_ctim = FromFileTime(item->entry.creation_time);
  return 0;
}

int ArchiveFs::ReadDir(std::uint64_t inode, std::uint64_t offset, std::optional<DirEntry>* entry,
                       std::uint64_t* next) const {
  const IndexItem* folder = Item(inode);
  if (folder == nullptr) return ENOENT;
  if (!folder->entry.IsDirectory()) return ENOTDIR;
  entry->reset();
  if (offset == 0) {
    *entry = DirEntry{".", inode, true};
    *next = 1;
    return 0;
  }
  if (offset == 1) {
    *entry = DirEntry{"..", inode == kRootInode ? inode : folder->parent + kRootInode, true};
    *next = 2;
    return 0;
  }
  // Offsets 0 and 1 are the dot entries, so child k sits at offset k + 2 and the next offset is k
  // + 3. With child 0 hidden, offset 2 returns child 1 and sets next to 4. Offsets count hidden
  // children too, which keeps them stable between calls.
  for (std::uint64_t k = offset - 2; k < folder->children.size(); ++k) {
    const std::uint32_t child = folder->children[k];
    if (!Visible(child)) continue;
    const IndexItem& c = index_.item(child);
    *entry = DirEntry{*c.utf8, child + kRootInode, c.entry.IsDirectory()};
    *next = k + 3;
    return 0;
  }
  return 0;
}

int ArchiveFs::Open(std::uint64_t inode, std::unique_ptr<File>* file) const {
  const IndexItem* item = Item(inode);
  if (item == nullptr) return ENOENT;
  if (item->entry.IsDirectory()) return EISDIR;
  auto opened = archive::OpenEntry(index_.shared_archive(), item->entry, decoders_);
  if (opened.status == archive::ArchiveStatus::kNoMemory) return ENOMEM;
  if (opened.status != archive::ArchiveStatus::kOk) return EIO;
  if (item->entry.IsCompressed() && item->entry.size > archive::kPooledWholeSize &&
      !CheckedWhole(static_cast<std::uint32_t>(inode - kRootInode), *opened.stream)) {
    return EIO;
  }
  *file = std::make_unique<File>(std::move(opened.stream));
  return 0;
}

// Decodes the stream to its end and calls it whole if the position reached equals the declared
// size. The lock is not held while decoding, so other files' checks go on meanwhile. The stream is
// left at its start for the caller.
bool ArchiveFs::CheckedWhole(std::uint32_t i, archive::ArchiveStream& stream) const {
  {
    const std::lock_guard<std::mutex> guard(checked_lock_);
    if (checked_[i] != 0) return checked_[i] == 1;
  }
  // Two first opens at once may both read it through; they agree.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  while (stream.Read(buffer.data(), buffer.size()) != 0) {
  }
  const bool whole = static_cast<std::uint64_t>(stream.Tell()) == stream.size();
  stream.Seek(0, archive::kSeekSet);
  const std::lock_guard<std::mutex> guard(checked_lock_);
  checked_[i] = whole ? 1 : 2;
  return whole;
}

int ArchiveFs::File::Read(std::uint64_t offset, std::size_t n, std::uint8_t* out,
                          std::size_t* got) {
  *got = 0;
  const std::uint64_t size = stream_->size();
  if (offset >= size || n == 0) return 0;
  // Cuts a read at the end of the file: offset 900 and n 200 in a 1000-byte file want 100 bytes.
  // The return above keeps the subtraction from wrapping.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
  // Seek and Read share one stream position, so both must happen under the same lock.
  const std::lock_guard<std::mutex> guard(lock_);
  stream_->Seek(static_cast<std::int64_t>(offset), 0);
  while (*got < want) {
    const std::size_t r = stream_->Read(out + *got, want - *got);
    if (r == 0) return EIO;  // the archive ends inside this file
    *got += r;
  }
  return 0;
}

}  // namespace tool
