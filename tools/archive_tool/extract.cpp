// extract: writes the entries of an archive, or the named ones, below a folder.
// Every entry is reached from its parent's open folder (FolderStack) and every
// file is created anew, so a link already in its place is replaced, never
// written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "folder_stack.hpp"
#include "progress.hpp"
#include "signals.hpp"

namespace tool {
namespace {

constexpr std::size_t kMaxErrorLines = 100;  // a hostile archive cannot flood the terminal

timespec FromFileTime(std::uint64_t file_time) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, in seconds
  return {static_cast<time_t>(static_cast<std::int64_t>(file_time / 10000000) - kEpochDifference),
          static_cast<long>(file_time % 10000000) * 100};
}

// Why a stored name cannot be one file name below the target, or "".
std::string UnsafeName(const IndexItem& item) {
  if (!item.utf8) return "it does not convert to UTF-8";
  const std::string& name = *item.utf8;
  if (name.empty() || name == "." || name == "..") return "it is not a file or folder name";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\') return "it holds a path separator";
    const bool c1 =
        c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return "it holds a control character";
  }
  return "";
}

// The entries to write: all, or the named ones with everything below them and
// the folders above them. Reports every PATH not in the archive.
bool Select(const ArchiveIndex& index, const std::vector<std::string>& paths,
            std::vector<char>* wanted) {
  const std::size_t n = index.items().size();
  wanted->assign(n, paths.empty() ? 1 : 0);
  if (paths.empty()) return true;
  std::vector<char> named(n, 0);
  bool ok = true;
  for (const std::string& p : paths) {
    const auto found = index.Find(p);
    if (!found) {
      Error(index.archive().path() + ": " + p + ": not found in the archive");
      ok = false;
      continue;
    }
    named[*found] = 1;
    // The folders above it, up to one already wanted.
    for (std::uint32_t up = index.item(*found).parent; up != 0 && !(*wanted)[up];
         up = index.item(up).parent) {
      (*wanted)[up] = 1;
    }
  }
  // Depth-first order puts every folder before its contents.
  for (std::size_t i = 0; i < n; ++i) {
    if (named[i] || (i != 0 && named[index.item(static_cast<std::uint32_t>(i)).parent])) {
      named[i] = 1;
      (*wanted)[i] = 1;
    }
  }
  (*wanted)[0] = 1;
  return ok;
}

class Extractor {
 public:
  Extractor(const ArchiveIndex& index, std::string target, int root_fd)
      : index_(index), target_(std::move(target)), folders_(root_fd) {}

  // Writes every wanted entry; false when any was not written.
  bool Run(const std::vector<char>& wanted);

 private:
  bool One(const IndexItem& item, const std::string& shown);
  bool MakeFolder(int parent_fd, const std::string& name, const std::string& shown);
  bool WriteFile(int parent_fd, const std::string& name, const std::string& shown,
                 const archive::ArchiveFileEntry& entry);
  int CreateFile(int parent_fd, const std::string& name, const std::string& shown);
  std::string Copy(int fd, const archive::ArchiveFileEntry& entry, const std::string& shown);
  void Report(const std::string& message);

  const ArchiveIndex& index_;
  std::string target_;
  FolderStack folders_;
  std::size_t errors_ = 0;
};

void Extractor::Report(const std::string& message) {
  if (errors_++ < kMaxErrorLines) Error(message);
}

bool Extractor::Run(const std::vector<char>& wanted) {
  const auto& items = index_.items();
  std::vector<char> written(items.size(), 0);
  written[0] = 1;
  Progress progress("extracting", index_.file_count(), index_.file_bytes());
  PathBuilder paths;
  std::size_t failed = 0, tried = 0;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const IndexItem& item = items[i];
    const std::string& shown = paths.Enter(item);
    if (!wanted[i]) continue;
    ++tried;
    // Below a folder that was not made, nothing more is said.
    if (written[item.parent] && One(item, shown)) {
      written[i] = 1;
    } else {
      ++failed;
    }
    if (!item.entry.IsDirectory()) progress.Add(1, item.entry.size);
  }
  progress.Clear();
  if (errors_ > kMaxErrorLines) {
    Error("... and " + std::to_string(errors_ - kMaxErrorLines) + " more errors");
  }
  if (failed == 0) return true;
  Error(index_.archive().path() + ": " + std::to_string(failed) + " of " + std::to_string(tried) +
        " entries not extracted");
  return false;
}

bool Extractor::One(const IndexItem& item, const std::string& shown) {
  if (item.duplicate) {
    Report(index_.archive().path() + ": " + shown +
           ": a second entry of this name in one folder (damaged archive); not extracted");
    return false;
  }
  if (const std::string why = UnsafeName(item); !why.empty()) {
    Report("refusing the stored name \"" + shown + "\": " + why);
    return false;
  }
  const int parent_fd = folders_.At(item.depth - 1);
  if (parent_fd < 0) {
    Report(target_ + "/" + shown + ": cannot open its folder: " + ErrnoText());
    return false;
  }
  return item.entry.IsDirectory() ? MakeFolder(parent_fd, *item.utf8, shown)
                                  : WriteFile(parent_fd, *item.utf8, shown, item.entry);
}

bool Extractor::MakeFolder(int parent_fd, const std::string& name, const std::string& shown) {
  if (::mkdirat(parent_fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
    Report(target_ + "/" + shown + ": cannot create the folder: " + ErrnoText());
    return false;
  }
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Report(target_ + "/" + shown + ": exists and is not a folder");
    return false;
  }
  folders_.Push(fd);
  return true;
}

// Creates `name` anew in the folder, watched for removal on Ctrl-C; -1 with
// the failure reported. Whatever is already at the name (a file, a link, a
// dangling link) is removed first, as tar does, so the new file never writes
// through a link. (Writing beside it and renaming over it would keep the old
// file until the new one is whole, but a rename costs the kernel time in
// proportion to the folder's depth, which a hostile archive chooses.)
int Extractor::CreateFile(int parent_fd, const std::string& name, const std::string& shown) {
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const SignalsHeld held;  // until the new file is watched
  int fd = ::openat(parent_fd, name.c_str(), kCreate, 0644);
  if (fd < 0 && errno == EEXIST) {
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) {
      Report(target_ + "/" + shown + ": cannot replace it: " + ErrnoText());
      return -1;
    }
    fd = ::openat(parent_fd, name.c_str(), kCreate, 0644);
  }
  if (fd < 0) {
    Report(target_ + "/" + shown + ": cannot create the file: " + ErrnoText());
    return -1;
  }
  RemoveOnSignal(parent_fd, name);
  return fd;
}

bool Extractor::WriteFile(int parent_fd, const std::string& name, const std::string& shown,
                          const archive::ArchiveFileEntry& entry) {
  const int fd = CreateFile(parent_fd, name, shown);
  if (fd < 0) return false;
  std::string failure = Copy(fd, entry, shown);
  if (failure.empty() && entry.last_write_time != 0) {
    const timespec times[2] = {FromFileTime(entry.last_access_time),
                               FromFileTime(entry.last_write_time)};
    ::futimens(fd, times);
  }
  if (::close(fd) != 0 && failure.empty()) {
    failure = target_ + "/" + shown + ": cannot write the file: " + ErrnoText();
  }
  if (!failure.empty()) {
    ::unlinkat(parent_fd, name.c_str(), 0);
    Report(failure);
  }
  KeepOnSignal();
  return failure.empty();
}

// Copies the entry's bytes into `fd`, a piece at a time; the failure, or "".
std::string Extractor::Copy(int fd, const archive::ArchiveFileEntry& entry,
                            const std::string& shown) {
  std::string write_failure;
  const auto read =
      archive::ReadEntryContent(index_.archive(), entry, [&](std::span<const std::uint8_t> bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
          const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            write_failure = target_ + "/" + shown + ": cannot write the file: " + ErrnoText();
            return false;
          }
          done += static_cast<std::size_t>(w);
        }
        return true;
      });
  if (!write_failure.empty()) return write_failure;
  if (read.status != archive::ArchiveStatus::kOk) {
    return index_.archive().path() + ": " + shown + ": " + archive::DescribeStatus(read.status);
  }
  if (read.delivered != entry.size) {
    return index_.archive().path() + ": " + shown + ": the archive ends inside this file";
  }
  return "";
}

}  // namespace

int ExtractCommand(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {}, {});
  if (parsed.help) return PrintHelp("extract");
  if (!parsed.error.empty()) return Usage(parsed.error);
  if (parsed.operands.size() < 2) return Usage("extract needs ARCHIVE and DIR");
  ArchiveIndex index;
  if (!OpenIndex(parsed.operands[0], &index)) return kExitFailure;
  std::vector<char> wanted;
  const std::vector<std::string> paths(parsed.operands.begin() + 2, parsed.operands.end());
  if (!Select(index, paths, &wanted)) return kExitFailure;

  const std::string& target = parsed.operands[1];
  if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
    Error("cannot create " + target + ": " + ErrnoText());
    return kExitFailure;
  }
  const int root_fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    Error(target + ": cannot open the folder: " + ErrnoText());
    return kExitFailure;
  }
  Extractor extractor(index, target, root_fd);
  return extractor.Run(wanted) ? kExitOk : kExitFailure;
}

}  // namespace tool
