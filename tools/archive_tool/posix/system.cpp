// The packer's seams on POSIX (the tree it reads is in input_tree.cpp): the
// archive written through a descriptor, extraction relative to open folders
// (FolderStack), and signals that remove a half-written file.
#include "system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "archive/printable.hpp"
#include "cli.hpp"
#include "folder_stack.hpp"
#include "signals.hpp"

namespace tool {
namespace {

timespec FromFileTime(std::uint64_t file_time) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, in seconds
  return {static_cast<time_t>(static_cast<std::int64_t>(file_time / 10000000) - kEpochDifference),
          static_cast<long>(file_time % 10000000) * 100};
}

}  // namespace

// ---------------------------------------------------------------------------

struct NewArchiveFile::System {
  std::string target;
  std::string path;
  int fd = -1;
  int write_errno = 0;
  bool committed = false;
  std::string reason;
  FileIdentity identity;
};

namespace {

const char* KindName(mode_t mode) {
  return S_ISDIR(mode)    ? "a folder"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISSOCK(mode) ? "a socket"
                          : "not a regular file";
}

// The file an archive is written to in place of `target`: `target` itself
// when nothing or a regular file is there, the regular file a symbolic link
// there leads to (the link stays), or nullopt with the reason for anything
// else, which a new file renamed over it would destroy.
std::optional<std::string> ArchivePlace(const std::string& target, std::string* reason) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return target;
    *reason = ErrnoText();
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode)) return target;
  if (!S_ISLNK(st.st_mode)) {
    *reason = std::string("it is ") + KindName(st.st_mode) + ", not a regular file";
    return std::nullopt;
  }
  char* resolved = ::realpath(target.c_str(), nullptr);
  if (resolved == nullptr) {
    *reason = "it is a symbolic link that leads to no file (" + ErrnoText() + ")";
    return std::nullopt;
  }
  std::string place = resolved;
  std::free(resolved);
  if (::stat(place.c_str(), &st) != 0) {
    *reason = ErrnoText();
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason =
        std::string("it is a symbolic link to ") + KindName(st.st_mode) + ", not to a regular file";
    return std::nullopt;
  }
  return place;
}

}  // namespace

NewArchiveFile::NewArchiveFile(const std::string& target) : system_(std::make_unique<System>()) {
  System& s = *system_;
  const auto place = ArchivePlace(target, &s.reason);
  if (!place) return;
  s.target = *place;
  s.path = *place + ".XXXXXX";
  const SignalsHeld held;  // until the new file is watched
  s.fd = ::mkstemp(s.path.data());
  if (s.fd < 0) {
    s.reason = ErrnoText();
    return;
  }
  RemoveOnSignal(AT_FDCWD, s.path);
  struct stat st {};
  ::fstat(s.fd, &st);
  s.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

NewArchiveFile::~NewArchiveFile() {
  System& s = *system_;
  if (s.fd >= 0) ::close(s.fd);
  if (!s.committed && !s.reason.empty()) return;  // never made
  if (!s.committed) ::unlink(s.path.c_str());
  KeepOnSignal();
}

bool NewArchiveFile::created() const { return system_->fd >= 0 || system_->committed; }
const std::string& NewArchiveFile::reason() const { return system_->reason; }
FileIdentity NewArchiveFile::identity() const { return system_->identity; }

bool NewArchiveFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  System& s = *system_;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w =
        ::pwrite(s.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s.write_errno = w == 0 ? ENOSPC : errno;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

std::string NewArchiveFile::WriteError() const {
  return system_->write_errno == 0 ? "" : ErrnoText(system_->write_errno);
}

bool NewArchiveFile::Commit(std::string* message) {
  System& s = *system_;
  if (::fsync(s.fd) != 0 || ::fchmod(s.fd, 0644) != 0 || ::close(s.fd) != 0) {
    s.fd = -1;
    *message = "cannot write " + archive::PrintablePath(s.target) + ": " + ErrnoText();
    return false;
  }
  s.fd = -1;
  if (::rename(s.path.c_str(), s.target.c_str()) != 0) {
    *message = "cannot rename " + archive::PrintablePath(s.path) + " to " +
               archive::PrintablePath(s.target) + ": " + ErrnoText();
    return false;
  }
  s.committed = true;
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// The bytes go to `written`, a hidden name beside `name`, which takes its
// place only once complete: a failed or killed extract never leaves a part
// of a file under its real name, and a file that was there stays as it was.
class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, int parent_fd, std::string written, std::string name)
      : fd_(fd), parent_fd_(parent_fd), written_(std::move(written)), name_(std::move(name)) {}
  ~PosixOutputFile() override {
    if (!finished_) {
      if (fd_ >= 0) ::close(fd_);
      ::unlinkat(parent_fd_, written_.c_str(), 0);
    }
    KeepOnSignal();
  }

  bool Write(std::span<const std::uint8_t> bytes, std::string* message) override {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *message = "cannot write the file: " + ErrnoText(w == 0 ? ENOSPC : errno);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    return true;
  }

  bool Finish(const archive::EntryTimes& times, std::string* message) override {
    if (times.last_write != 0) {
      const timespec spec[2] = {FromFileTime(times.last_access), FromFileTime(times.last_write)};
      ::futimens(fd_, spec);
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
      *message = "cannot write the file: " + ErrnoText();
      return false;
    }
    // Within one folder: a link or a file in the way is replaced, never
    // written through.
    if (::renameat(parent_fd_, written_.c_str(), parent_fd_, name_.c_str()) != 0) {
      *message = "cannot replace it: " + ErrnoText();
      return false;
    }
    finished_ = true;
    return true;
  }

 private:
  int fd_;
  int parent_fd_;
  std::string written_;
  std::string name_;
  bool finished_ = false;
};

// A name for a file being written beside another, different at every call
// and in every process; hidden, as a half-written file should be.
std::string BesideName(unsigned attempt) {
  static unsigned counter = 0;
  std::uint64_t seed = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                       static_cast<std::uint64_t>(::time(nullptr)) ^
                       (std::uint64_t{counter++} << 16) ^ attempt;
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".janken-archive-";
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    name += kDigits[(seed >> 33) % 62];
  }
  return name;
}

// Removes what an extract that was killed left in the folder `fd`: its
// hidden files, which no living extract holds locked.
void SweepLeftovers(int fd) {
  const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  constexpr char kPrefix[] = ".janken-archive-";
  constexpr std::size_t kLength = sizeof kPrefix - 1 + 6;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strlen(e->d_name) != kLength || std::strncmp(e->d_name, kPrefix, kLength - 6) != 0)
      continue;
    const int file = ::openat(fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    struct stat open {
    }, named{};
    if (::fstat(file, &open) == 0 && S_ISREG(open.st_mode) &&
        ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(fd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == open.st_ino &&
        named.st_dev == open.st_dev) {
      ::unlinkat(fd, e->d_name, 0);
    }
    ::close(file);
  }
  ::closedir(dir);
}

class PosixOutputTree final : public OutputTree {
 public:
  explicit PosixOutputTree(int root_fd) : folders_(root_fd) {}

  bool EnterFolder(std::uint32_t depth, const std::string& name, std::string* message) override {
    const int parent_fd = Folder(depth, message);
    if (parent_fd < 0) return false;
    const bool made = ::mkdirat(parent_fd, name.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) {
      *message = "cannot create the folder: " + ErrnoText();
      return false;
    }
    const int fd =
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *message = errno == ENOTDIR || errno == ELOOP ? std::string("exists and is not a folder")
                                                    : "cannot open the folder: " + ErrnoText();
      return false;
    }
    if (!made) SweepLeftovers(fd);  // a new folder holds nothing
    folders_.Push(fd);
    return true;
  }

  // Every file is written under a hidden name of its own and renamed to
  // `name` by Finish, so `name` only ever holds a whole file.
  std::unique_ptr<OutputFile> MakeFile(std::uint32_t depth, const std::string& name,
                                       std::string* message) override {
    const int parent_fd = Folder(depth, message);
    if (parent_fd < 0) return nullptr;
    struct stat st {};
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      *message = "cannot replace it: it is a folder";
      return nullptr;
    }
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const SignalsHeld held;  // until the new file is watched
    std::string written;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      written = BesideName(attempt);
      fd = ::openat(parent_fd, written.c_str(), kCreate, 0644);
      if (fd < 0 && errno != EEXIST) break;
      if (fd < 0) continue;
      // Locked while it is written, so that another extract's sweep leaves
      // it alone; one that swept it between the creation and the lock
      // has removed it, and another name is tried.
      struct stat own {};
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &own) == 0 && own.st_nlink > 0) break;
      ::close(fd);
      fd = -1;
      errno = EEXIST;
    }
    if (fd < 0) {
      *message = "cannot create the file: " + ErrnoText();
      return nullptr;
    }
    RemoveOnSignal(parent_fd, written);
    return std::make_unique<PosixOutputFile>(fd, parent_fd, written, name);
  }

 private:
  int Folder(std::uint32_t depth, std::string* message) {
    const int fd = folders_.At(depth);
    if (fd < 0) *message = "cannot open its folder: " + ErrnoText();
    return fd;
  }

  FolderStack folders_;
};

}  // namespace

std::unique_ptr<OutputTree> OutputTree::Open(const std::string& target, std::string* message) {
  if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
    *message = "cannot create " + archive::PrintablePath(target) + ": " + ErrnoText();
    return nullptr;
  }
  const int root_fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    *message = archive::PrintablePath(target) + ": cannot open the folder: " + ErrnoText();
    return nullptr;
  }
  SweepLeftovers(root_fd);
  return std::make_unique<PosixOutputTree>(root_fd);
}

std::string SystemRefusesName(const std::string&) { return ""; }

// ---------------------------------------------------------------------------

bool WriteStandardOutput(const std::uint8_t* data, std::size_t n, std::string* reason) {
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *reason = ErrnoText(w == 0 ? EIO : errno);
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool LocalTime(std::int64_t seconds, std::tm* out) {
  const auto t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, out) != nullptr;
}

}  // namespace tool
