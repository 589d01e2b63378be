// The tree pack reads, on POSIX: each folder opened from its parent with
// openat (FolderStack), listed with readdir and fstatat, never through a
// link; each file opened with O_NOFOLLOW and O_NONBLOCK, so that a name
// swapped for a link after the listing is refused and one swapped for a FIFO
// cannot block the open, and read with pread.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli.hpp"
#include "folder_stack.hpp"
#include "system.hpp"

namespace tool {
namespace {

DiskEntry EntryOf(std::string name, const struct stat& st) {
  DiskEntry entry;
  entry.name = std::move(name);
  entry.kind = S_ISREG(st.st_mode)   ? DiskKind::kFile
               : S_ISDIR(st.st_mode) ? DiskKind::kFolder
               : S_ISLNK(st.st_mode) ? DiskKind::kLink
                                     : DiskKind::kOther;
  entry.size = entry.kind == DiskKind::kFile ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Linux keeps no creation time in struct stat; the last change is the
  // closest it has.
  entry.changed = archive::ToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  entry.times = {entry.changed, archive::ToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec),
                 archive::ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
  entry.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return entry;
}

// An open file of the tree, read at offsets from any thread.
struct OpenSource {
  int fd = -1;
  DiskEntry listed;
  std::atomic<int> read_errno{0};  // the last read's failure
  ~OpenSource() {
    if (fd >= 0) ::close(fd);
  }

  bool Read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t r =
          ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        read_errno = r < 0 ? errno : 0;
        return false;
      }
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  std::string Check() const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrnoText();
    // Removed while it was read: its last name is gone (and its last change
    // moved with it).
    if (st.st_nlink == 0) return "it vanished";
    if (std::string how = HowItChanged(listed, EntryOf(listed.name, st)); !how.empty()) return how;
    const int error = read_errno;
    return error != 0 ? ErrnoText(error) : "";
  }
};

class PosixInputTree final : public InputTree {
 public:
  explicit PosixInputTree(int root_fd) : folders_(root_fd) {}

  bool List(std::uint32_t depth, std::vector<DiskEntry>* entries, std::string* reason) override {
    const int fd = Folder(depth, reason);
    if (fd < 0) return false;
    // fdopendir takes the descriptor it is given; the stack keeps its own.
    const int own = ::dup(fd);
    DIR* d = own < 0 ? nullptr : ::fdopendir(own);
    if (d == nullptr) {
      *reason = ErrnoText();
      if (own >= 0) ::close(own);
      return false;
    }
    // The copy shares the folder's read position: start from the top.
    ::rewinddir(d);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    const int error = errno;
    ::closedir(d);
    if (error != 0) {
      *reason = ErrnoText(error);
      return false;
    }
    for (std::string& name : names) {
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *reason = ErrnoText();
        return false;
      }
      entries->push_back(EntryOf(std::move(name), st));
    }
    return true;
  }

  bool EnterFolder(std::uint32_t depth, const DiskEntry& folder, std::string* reason) override {
    const int parent = Folder(depth, reason);
    if (parent < 0) return false;
    const int fd =
        ::openat(parent, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *reason = errno == ENOTDIR || errno == ELOOP ? "it is no longer a folder" : ErrnoText();
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || EntryOf(folder.name, st).identity != folder.identity) {
      ::close(fd);
      *reason = "it was replaced by another folder";
      return false;
    }
    folders_.Push(fd);
    return true;
  }

  std::optional<archive::FileSource> OpenFile(std::uint32_t depth, const DiskEntry& file,
                                              std::string* reason) override {
    const int parent = Folder(depth, reason);
    if (parent < 0) return std::nullopt;
    auto open = std::make_shared<OpenSource>();
    open->listed = file;
    open->fd = ::openat(parent, file.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (open->fd < 0 || ::fstat(open->fd, &st) != 0) {
      *reason = errno == ELOOP ? "it is now a symbolic link" : ErrnoText();
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      *reason = "it is no longer a regular file";
      return std::nullopt;
    }
    archive::FileSource source;
    source.size = file.size;
    source.read = [open](std::uint64_t offset, std::span<std::uint8_t> buffer) {
      return open->Read(offset, buffer);
    };
    source.check = [open] { return open->Check(); };
    return source;
  }

 private:
  int Folder(std::uint32_t depth, std::string* reason) {
    const int fd = folders_.At(depth);
    if (fd < 0) *reason = "cannot open its folder again: " + ErrnoText();
    return fd;
  }

  FolderStack folders_;
};

}  // namespace

std::optional<DiskEntry> Inspect(const std::string& path, std::string* reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *reason = ErrnoText();
    return std::nullopt;
  }
  return EntryOf(path, st);
}

std::unique_ptr<InputTree> InputTree::Open(const std::string& source, std::string* reason) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *reason = ErrnoText();
    return nullptr;
  }
  return std::make_unique<PosixInputTree>(fd);
}

}  // namespace tool
