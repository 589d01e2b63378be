// The archive as a read-only file system, apart from FUSE itself so that it
// can be tested and fuzzed without a kernel: inode numbers, lookups by UTF-8
// name, attributes from the entries, and reads that give EIO for damage.
//
// Inode n is item n - 1 of the index (FUSE's root inode is 1). An entry whose
// name cannot be a file name here (no UTF-8 form, a separator, "." or ".."),
// one of two entries of one name in a folder (the one a lookup does not find)
// and the later of a file and a folder of one name are not shown, which
// leaves the view the game has; hidden() lists them for the log.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/stream_decoders.hpp"
#include "index.hpp"

namespace tool {

class ArchiveFs {
 public:
  static constexpr std::uint64_t kRootInode = 1;

  explicit ArchiveFs(const ArchiveIndex& index);

  // 0, or an errno value (ENOENT, ENOTDIR).
  int Lookup(std::uint64_t parent, std::string_view name, std::uint64_t* inode) const;
  int GetAttr(std::uint64_t inode, struct stat* st) const;

  struct DirEntry {
    std::string_view name;
    std::uint64_t inode;
    bool directory;
  };
  // The entry at position `offset` of a folder's listing ("." and ".." first),
  // skipping hidden ones: nullopt past the end. `*next` is the offset after it.
  int ReadDir(std::uint64_t inode, std::uint64_t offset, std::optional<DirEntry>* entry,
              std::uint64_t* next) const;

  // An open file, decoded as it is read by a decoder of the mount's pool.
  // Reads of one file wait for each other; reads of different files do not.
  // A damaged file is never read: a small one is checked whole by each read
  // before it hands on a byte, a large one at its first open (once a mount).
  class File {
   public:
    explicit File(std::unique_ptr<archive::ArchiveStream> stream) : stream_(std::move(stream)) {}
    // Up to `n` bytes at `offset`; EIO when the archive ends inside the file
    // or the file is damaged there.
    int Read(std::uint64_t offset, std::size_t n, std::uint8_t* out, std::size_t* got);

   private:
    std::mutex lock_;
    std::unique_ptr<archive::ArchiveStream> stream_;
  };
  int Open(std::uint64_t inode, std::unique_ptr<File>* file) const;

  // The entries not shown (not those below a folder not shown), with why.
  struct Hidden {
    std::uint32_t item;
    const char* reason;
  };
  const std::vector<Hidden>& hidden() const { return hidden_; }

 private:
  const IndexItem* Item(std::uint64_t inode) const;
  // Reads item `i`, opened as `stream`, through once a mount: false when it
  // is damaged.
  bool CheckedWhole(std::uint32_t i, archive::ArchiveStream& stream) const;
  bool Visible(std::uint32_t i) const { return visible_[i] != 0; }

  struct Key {
    std::uint32_t parent;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string_view>()(k.name) * 31 + k.parent;
    }
  };

  const ArchiveIndex& index_;
  // Every open file's decoder comes from here: the mount's memory is bounded
  // however many files are open.
  std::shared_ptr<archive::DecoderPool> decoders_;
  // Large files found whole (1) or damaged (2) by their first open, by item.
  mutable std::mutex checked_lock_;
  mutable std::vector<std::uint8_t> checked_;
  std::vector<char> visible_;
  std::vector<Hidden> hidden_;
  std::unordered_map<Key, std::uint32_t, KeyHash> by_name_;
  struct stat root_times_ {};
  uid_t uid_;
  gid_t gid_;
};

}  // namespace tool
