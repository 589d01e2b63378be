// janken-archive: packs a folder into an asset archive, lists an archive and
// extracts one into a folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codepage.hpp"
#include "archive/reader.hpp"
#include "archive/writer.hpp"

namespace {

// Each command first opens what it reads, then builds a flat list of items, and only then writes
// or prints. Pack lets Scan list the folder, feeds each item to an ArchiveWriter that writes
// through a callback into a temporary file, and renames that file over the target. List and
// Extract share OpenOrReport and Collect, which turn the archive's tree into ArchivedItem records
// in walk order. The Extractor turns those records into files and folders, going down from one
// open folder descriptor. Helpers print their own error, so callers only pass on an exit status.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: janken-archive COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  pack [OPTIONS] DIR ARCHIVE   pack every file and folder below DIR into ARCHIVE\n"
    "  list ARCHIVE                 print path, size and stored size of every entry\n"
    "  extract ARCHIVE DIR          write every entry of ARCHIVE below DIR\n"
    "\n"
    "Options of pack:\n"
    "  --version N      archive version 0 to 4 (default 4); 0 and 1 never compress\n"
    "  --codepage N     code page of the names, version 4 only (default 932;\n"
    "                   936, 949 and 950 use their own, any other value 932)\n"
    "  --no-compress    store every file as it is\n"
    "  --alternate-key  scramble with the alternate key (for tests)\n"
    "\n"
    "  -h, --help       show this help\n"
    "  -V, --version    show the program's version (as the first argument)\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed, 2 for a usage error.\n";

// Returns the usage status so that a parser can report and leave in one statement, as in return
// Usage("...").
int Usage(const std::string& message) {
  std::fprintf(stderr, "janken-archive: %s\nTry 'janken-archive --help'.\n", message.c_str());
  return kExitUsage;
}

void Error(const std::string& message) {
  std::fprintf(stderr, "janken-archive: %s\n", message.c_str());
}

// Reads errno at the moment of the call, so build the message before anything else can change
// errno.
std::string ErrnoText() { return std::strerror(errno); }

// Divides by 1048576 and keeps one decimal: 1572864 bytes give "1.5 MiB". Even the largest 64-bit
// count gives about 20 characters, well within the buffer.
std::string Mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// One progress line on stderr, rewritten in place on a terminal and printed
// every few seconds otherwise.
class Progress {
 public:
  void Update(std::size_t done, std::size_t total, std::uint64_t bytes, std::uint64_t total_bytes) {
    const auto now = std::chrono::steady_clock::now();
    const auto interval = tty_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
    // The last file passes whatever the interval, so the line ends on the full count even when the
    // whole pack takes less than one interval.
    if (done != total && now - last_ < interval) return;
    last_ = now;
    std::fprintf(stderr, "%spacking: %zu of %zu files, %s of %s%s", tty_ ? "\r" : "", done, total,
                 Mebibytes(bytes).c_str(), Mebibytes(total_bytes).c_str(), tty_ ? "" : "\n");
    // Done needs this to end the terminal line with a newline only when a line was really printed;
    // with no files to pack nothing appears at all.
    shown_ = true;
  }
  void Done() {
    if (shown_ && tty_) std::fputc('\n', stderr);
  }

 private:
  bool tty_ = isatty(STDERR_FILENO) != 0;
  bool shown_ = false;
  // Starts at construction time rather than zero, so the first files are also held back until one
  // interval has passed.
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Opens the path anew after Scan has looked at it, so the type is checked again on the descriptor:
// O_NOFOLLOW refuses a symbolic link that has taken the file's place, and fstat refuses anything
// else that is not a regular file.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out->clear();
  // The size is only a hint to avoid reallocations. The loop reads until read returns 0, so a file
  // that grew or shrank since fstat is taken with the length it has now.
  out->reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    out->insert(out->end(), buffer, buffer + r);
  }
  ::close(fd);
  return true;
}

// ---- pack ----

struct SourceItem {
  std::string path;    // on disk
  // For DIR/a/b/c.txt this is "a/b" and name is "c.txt". Pack looks the parent's id up by this
  // exact string.
  std::string parent;  // relative path of the parent folder ("" for DIR itself)
  std::string name;
  bool directory = false;
  std::uint64_t size = 0;
  archive::EntryTimes times;
};

archive::EntryTimes TimesOf(const struct stat& st) {
  // Linux keeps no creation time in struct stat; the last change is the
  // closest it has.
  return {archive::ToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec),
          archive::ToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec),
          archive::ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// Lists everything below `dir` in name order, each folder before its content.
bool Scan(const std::string& dir, const std::string& relative, dev_t skip_dev, ino_t skip_ino,
          std::vector<SourceItem>* items) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    Error("cannot read the folder " + dir + ": " + ErrnoText());
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  // The order readdir gives depends on the file system; sorting by bytes makes the order of
  // entries repeatable. "B" comes before "a".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat describes a link itself, not what it points to. Links thus fall into the skipping
    // branch below, and the recursion cannot run in circles through them.
    if (::lstat(path.c_str(), &st) != 0) {
      Error("cannot read " + path + ": " + ErrnoText());
      return false;
    }
    // Device and inode together identify a file whatever name it was reached by, so this holds
    // even when DIR and the archive were given by different paths.
    if (st.st_dev == skip_dev && st.st_ino == skip_ino) continue;  // the archive being written
    SourceItem item{
        path,       relative, name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
        TimesOf(st)};
    if (S_ISDIR(st.st_mode)) {
      // A folder's st_size measures its own directory data, not any content to pack.
      item.size = 0;
      items->push_back(item);
      // The folder is pushed before this call, which gives the parent-first order Pack relies on.
      // The relative path grows by one part per level: "" and "a" give "a", then "a" and "b" give
      // "a/b". A failure anywhere below ends the whole scan.
      if (!Scan(path, relative.empty() ? name : relative + "/" + name, skip_dev, skip_ino, items)) {
        return false;
      }
    } else if (S_ISREG(st.st_mode)) {
      items->push_back(item);
    } else {
      std::fprintf(stderr, "janken-archive: skipping %s: not a regular file or folder\n",
                   path.c_str());
    }
  }
  return true;
}

// Accepts decimal digits only: no sign, space or hexadecimal prefix, while leading zeros pass, so
// "007" is 7. Ten digits are enough for 4294967295, the largest limit used here, and the cap keeps
// the sum from wrapping in a 64-bit unsigned long before it is compared with max.
std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Checks all arguments before touching the disk, then creates the temporary file before scanning,
// because the scan needs its identity to leave it out if the archive lies inside DIR.
int Pack(const std::vector<std::string>& args) {
  archive::WriterOptions options;
  bool code_page_given = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version" || a == "--codepage") {
      if (i + 1 == args.size()) return Usage(a + " needs a value");
      // The next argument is taken as the value whatever it looks like, so "--codepage
      // --no-compress" ends as a bad number and not as two options.
      const std::string& value = args[++i];
      if (a == "--version") {
        const auto v = ParseNumber(value, archive::kMaxVersion);
        if (!v) return Usage("--version must be 0 to 4, not '" + value + "'");
        options.version = static_cast<std::uint16_t>(*v);
      } else {
        const auto v = ParseNumber(value, 0xFFFFFFFFul);
        if (!v) return Usage("--codepage must be a number, not '" + value + "'");
        options.code_page = static_cast<std::uint32_t>(*v);
        code_page_given = true;
      }
    } else if (a == "--no-compress") {
      options.compress = false;
    } else if (a == "--alternate-key") {
      // A single "-" is not an option here: the size test lets it through as a positional name.
      options.alternate_key = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage("pack needs DIR and ARCHIVE");
  // Tested after the loop so that the order of --version and --codepage does not matter.
  if (code_page_given && options.version < 4) {
    return Usage("--codepage needs version 4: older archives are always code page 932");
  }
  const std::string& source = positional[0];
  const std::string& target = positional[1];
  struct stat st {};
  // stat follows links, so DIR itself may be a symbolic link to a folder, unlike links found below
  // it.
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Error(source + " is not a folder");
    return kExitFailure;
  }

  // Write beside the target and rename at the end, so that nobody ever sees
  // half an archive and a failed pack leaves the old one in place.
  std::string temp = target + ".XXXXXX";
  // mkstemp replaces the X characters inside temp itself, so from here on temp holds the real
  // name. The file shares the target's folder, which keeps the later rename within one file
  // system.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    Error("cannot create " + target + ": " + ErrnoText());
    return kExitFailure;
  }
  struct stat temp_st {};
  ::fstat(fd, &temp_st);
  // Cleans up after any failure while fd is still open. Once fd has been closed it must not be
  // used, since it would close the same number twice; the later error paths therefore unlink by
  // themselves. An empty message means the error was already printed.
  auto fail = [&](const std::string& message) {
    if (!message.empty()) Error(message);
    ::close(fd);
    ::unlink(temp.c_str());
    return kExitFailure;
  };

  std::vector<SourceItem> items;
  if (!Scan(source, "", temp_st.st_dev, temp_st.st_ino, &items)) return fail("");
  struct stat target_st {};
  if (::stat(target.c_str(), &target_st) == 0) {
    // An older archive inside DIR is not packed into the new one.
    std::erase_if(items, [&](const SourceItem& item) {
      struct stat s {};
      // Compares identities rather than paths, so another hard link to the old archive is left out
      // as well.
      return ::lstat(item.path.c_str(), &s) == 0 && s.st_dev == target_st.st_dev &&
             s.st_ino == target_st.st_ino;
    });
  }
  std::size_t file_count = 0;
  std::uint64_t total_bytes = 0;
  for (const SourceItem& item : items) {
    if (!item.directory) {
      ++file_count;
      // These sizes come from the scan and serve only the progress display; the summary uses the
      // writer's own counts.
      total_bytes += item.size;
    }
  }

  archive::ArchiveWriter writer(
      options, [&](std::uint64_t offset, std::span<const std::uint8_t> b) {
        std::size_t done = 0;
        // pwrite may store fewer bytes than asked, so the loop goes on from done. With 100 bytes
        // at offset 500 and 60 written, the next call puts 40 bytes at 560. The explicit offset
        // means the descriptor's own position plays no part.
        while (done < b.size()) {
          const ssize_t w =
              ::pwrite(fd, b.data() + done, b.size() - done, static_cast<off_t>(offset + done));
          if (w < 0 && errno == EINTR) continue;
          // Zero counts as a failure too, as repeating a write that makes no progress could loop
          // forever.
          if (w <= 0) return false;
          done += static_cast<std::size_t>(w);
        }
        return true;
      });
  // Maps relative paths to the writer's folder ids. The entry for "" stands for DIR itself, so
  // top-level items get kRoot without a special case.
  std::vector<std::pair<std::string, int>> directories = {{"", archive::ArchiveWriter::kRoot}};
  auto directory_id = [&](const std::string& relative) {
    for (const auto& [path, id] : directories) {
      if (path == relative) return id;
    }
    return -1;
  };

  Progress progress;
  std::size_t files_done = 0;
  std::uint64_t bytes_done = 0;
  std::size_t directory_count = 0;
  std::vector<std::uint8_t> content;
  for (const SourceItem& item : items) {
    const int parent = directory_id(item.parent);
    // Must be joined in the same way as in Scan, because a folder is registered under this string
    // and its children look it up by theirs.
    const std::string relative = item.parent.empty() ? item.name : item.parent + "/" + item.name;
    if (item.directory) {
      const auto id = writer.AddDirectory(parent, item.name, item.times);
      if (!id) return fail(relative + ": " + writer.error());
      // Registered right away: the folder's content follows it in items and needs the id.
      directories.emplace_back(relative, *id);
      ++directory_count;
      continue;
    }
    if (!ReadWholeFile(item.path, &content))
      return fail("cannot read " + item.path + ": " + ErrnoText());
    if (!writer.AddFile(parent, item.name, content, item.times)) {
      return fail(relative + ": " + writer.error());
    }
    ++files_done;
    // Counts the bytes really read, so the figure can differ from the scanned total when a file
    // changes during the pack.
    bytes_done += content.size();
    progress.Update(files_done, file_count, bytes_done, total_bytes);
  }
  progress.Done();
  // Finish has to succeed before the file is synced and renamed, as it may still write through the
  // callback that uses fd.
  if (!writer.Finish()) return fail(writer.error());
  // The data is forced to disk before the rename, so that the target's name does not come to point
  // at content that was still waiting to be written.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Error("cannot write " + temp + ": " + ErrnoText());
    ::unlink(temp.c_str());
    return kExitFailure;
  }
  ::chmod(temp.c_str(), 0644);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    Error("cannot rename " + temp + " to " + target + ": " + ErrnoText());
    ::unlink(temp.c_str());
    return kExitFailure;
  }
  // Storing 250 bytes for 1000 prints 25.0%. With no content at all the ratio is set to 1, which
  // avoids dividing by zero and prints 100.0%.
  const double ratio = writer.original_bytes() == 0
                           ? 1.0
                           : static_cast<double>(writer.stored_bytes()) /
                                 static_cast<double>(writer.original_bytes());
  std::printf(
      "%s: %zu files and %zu folders, %llu bytes stored in %llu (%.1f%%), archive %llu bytes\n",
      target.c_str(), files_done, directory_count,
      static_cast<unsigned long long>(writer.original_bytes()),
      static_cast<unsigned long long>(writer.stored_bytes()), ratio * 100.0,
      static_cast<unsigned long long>(writer.archive_size()));
  return kExitOk;
}

// ---- list and extract ----

struct ArchivedItem {
  // One element per path part, still undecoded. Convert each part by itself with the archive's
  // charset before showing it or using it on disk.
  std::vector<std::string> path;  // code page bytes
  archive::ArchiveFileEntry entry;
};

// Prints the reason on failure; the callers then only test the returned pointer for null.
std::shared_ptr<const archive::AssetArchive> OpenOrReport(const std::string& path) {
  auto opened = archive::OpenArchive(path);
  if (opened.status != archive::ArchiveStatus::kOk) {
    Error(path + ": " + archive::DescribeStatus(opened.status));
  }
  return opened.archive;
}

// Gathers the whole tree before the caller acts on it, so an archive whose walk fails prints no
// listing and creates no files. On false the vector may hold the items met so far.
bool Collect(const archive::AssetArchive& a, std::vector<ArchivedItem>* items) {
  const auto status =
      a.Walk([&](const std::vector<std::string>& path, const archive::ArchiveFileEntry& e) {
        items->push_back({path, e});
      });
  if (status != archive::ArchiveStatus::kOk) {
    Error(a.path() + ": " + archive::DescribeStatus(status));
    return false;
  }
  return true;
}

// A name for display: UTF-8 when it converts, with \xNN escapes otherwise.
std::string Printable(const std::string& name, const char* charset) {
  if (auto utf8 = archive::ConvertToUtf8(name, charset)) return *utf8;
  std::string out;
  // The unsigned type matters: as a negative char, byte 0x83 would be widened and print as a long
  // run of F digits instead of \x83.
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("list needs ARCHIVE");
  const auto a = OpenOrReport(args[0]);
  if (!a) return kExitFailure;
  std::vector<ArchivedItem> items;
  if (!Collect(*a, &items)) return kExitFailure;
  const char* charset = archive::CharsetForCodePage(a->header().version, a->header().code_page);
  std::printf("path\tsize\tstored size\n");
  for (const ArchivedItem& item : items) {
    std::string shown;
    for (const std::string& part : item.path) {
      if (!shown.empty()) shown += '/';
      shown += Printable(part, charset);
    }
    if (item.entry.IsDirectory()) {
      // Dashes fill both size columns, so each row keeps three tab-separated fields.
      std::printf("%s/\t-\t-\n", shown.c_str());
    } else {
      // compressed_size is used only for compressed entries; for the others the stored size is the
      // plain size.
      const std::uint32_t stored =
          item.entry.IsCompressed() ? item.entry.compressed_size : item.entry.size;
      std::printf("%s\t%u\t%u\n", shown.c_str(), item.entry.size, stored);
    }
  }
  return kExitOk;
}

// A stored name that is safe as one path component below the target folder.
std::optional<std::string> SafeName(const std::string& stored, const char* charset) {
  // Converts first and checks afterwards. In code page 932 the second byte of a two-byte character
  // can be 0x5C, the value of a backslash, so a check on the raw bytes would refuse ordinary
  // Japanese names.
  const auto name = archive::ConvertToUtf8(stored, charset);
  // The explicit length 3 makes the zero byte part of the searched set; a plain literal would stop
  // before it. A zero byte must be refused because c_str() would cut the name there. "a/b" and
  // ".." are refused, "..a" passes.
  if (!name || name->empty() || *name == "." || *name == ".." ||
      name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

class Extractor {
 public:
  // charset_ is computed from archive_, not from the moved-from parameter, so archive_ must stay
  // declared before charset_. The descriptor is borrowed: the caller keeps it open while the
  // extractor is in use and closes it afterwards.
  Extractor(std::shared_ptr<const archive::AssetArchive> a, int root_fd)
      : archive_(std::move(a)),
        root_fd_(root_fd),
        charset_(archive::CharsetForCodePage(archive_->header().version,
                                             archive_->header().code_page)) {}

  // False when the item was refused or could not be written (already reported).
  bool Extract(const ArchivedItem& item) {
    // Every part is checked before any folder is opened, so one refused part anywhere in the path
    // stops the item with nothing touched on disk. The path needs at least one part, because the
    // last one names the entry itself.
    std::vector<std::string> names;
    for (const std::string& part : item.path) {
      auto name = SafeName(part, charset_);
      if (!name) {
        Error("refusing the stored name \"" + Printable(part, charset_) +
              "\": it is not a plain file or folder name");
        return false;
      }
      names.push_back(std::move(*name));
    }
    std::string shown;
    for (const std::string& n : names) shown += (shown.empty() ? "" : "/") + n;

    // Walk down with O_NOFOLLOW: nothing below the target folder is reached
    // through a symbolic link.
    int dir_fd = ::dup(root_fd_);
    // For a/b/c.txt this opens a, then b inside a, and leaves c.txt for the step below. It starts
    // from a duplicate so that closing the previous folder at each step leaves root_fd_ open for
    // the next item. Missing folders are not created here, so a folder's own entry has to be
    // extracted before its content.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      const int next =
          ::openat(dir_fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(dir_fd);
      if (next < 0) {
        Error(shown + ": cannot open its folder: " + ErrnoText());
        return false;
      }
      dir_fd = next;
    }
    const bool ok = item.entry.IsDirectory() ? MakeDirectory(dir_fd, names.back(), shown)
                                             : WriteFile(dir_fd, names.back(), shown, item.entry);
    ::close(dir_fd);
    return ok;
  }

 private:
  static bool MakeDirectory(int dir_fd, const std::string& name, const std::string& shown) {
    // An existing name is accepted so that extracting over an earlier result works.
    if (::mkdirat(dir_fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
      Error(shown + ": cannot create the folder: " + ErrnoText());
      return false;
    }
    // EEXIST is also what mkdirat reports for a file or a link of that name, so opening it as a
    // folder without following links settles what is really there.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      Error(shown + ": exists and is not a folder");
      return false;
    }
    ::close(fd);
    return true;
  }

  bool WriteFile(int dir_fd, const std::string& name, const std::string& shown,
                 const archive::ArchiveFileEntry& entry) {
    // The entry is opened before the output file, so an entry that cannot be read neither creates
    // a file nor empties an existing one.
    auto opened = archive::OpenEntry(archive_, entry);
    if (opened.status != archive::ArchiveStatus::kOk) {
      Error(shown + ": " + archive::DescribeStatus(opened.status));
      return false;
    }
    // O_NOFOLLOW refuses a symbolic link in the file's place, O_NONBLOCK keeps
    // a FIFO there from blocking us; anything but a regular file is refused.
    const int fd = ::openat(dir_fd, name.c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st {};
    // The file is emptied only here and not with O_TRUNC at opening, so nothing is cut before
    // fstat has shown a regular file. Without the truncation, a shorter entry would leave the old
    // file's tail behind.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
      Error(shown + ": cannot write the file" + (fd < 0 ? ": " + ErrnoText() : ""));
      if (fd >= 0) ::close(fd);
      return false;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    bool ok = true;
    for (;;) {
      const std::size_t got = opened.stream->Read(buffer.data(), buffer.size());
      // A zero read ends the loop without telling a complete entry from one cut short; the
      // position check after the loop decides that.
      if (got == 0) break;
      std::size_t done = 0;
      while (ok && done < got) {
        const ssize_t w = ::write(fd, buffer.data() + done, got - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
          ok = false;
        else
          done += static_cast<std::size_t>(w);
      }
      if (!ok) break;
    }
    // With an entry size of 1000 and a stream that stopped at 600, the item counts as failed
    // although every write succeeded.
    if (ok && static_cast<std::uint64_t>(opened.stream->Tell()) != entry.size) {
      Error(shown + ": the archive ends inside this file");
      ok = false;
    } else if (!ok) {
      Error(shown + ": cannot write the file: " + ErrnoText());
    }
    ::close(fd);
    return ok;
  }

  std::shared_ptr<const archive::AssetArchive> archive_;
  int root_fd_;
  const char* charset_;
};

// Opens and walks the archive before creating the target folder, so an archive that cannot be
// opened or walked leaves no empty folder behind.
int Extract(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("extract needs ARCHIVE and DIR");
  const auto a = OpenOrReport(args[0]);
  if (!a) return kExitFailure;
  std::vector<ArchivedItem> items;
  if (!Collect(*a, &items)) return kExitFailure;
  const std::string& target = args[1];
  if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
    Error("cannot create " + target + ": " + ErrnoText());
    return kExitFailure;
  }
  // O_NOFOLLOW is absent here on purpose of the rule below: the target given by the user may
  // itself be a link to a folder, and only names beneath it must not be links.
  const int root_fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    Error(target + " is not a folder");
    return kExitFailure;
  }
  Extractor extractor(a, root_fd);
  std::size_t failed = 0;
  for (const ArchivedItem& item : items) {
    // A failed item does not stop the rest, but one failure is enough for exit status 1. A refused
    // folder name also fails everything inside it, so such a folder with three files counts as
    // four.
    if (!extractor.Extract(item)) ++failed;
  }
  ::close(root_fd);
  if (failed != 0) {
    Error(std::to_string(failed) + " of " + std::to_string(items.size()) +
          " entries not extracted");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  // Help wins wherever it stands, even as the value of an option, and is handled before any
  // command runs.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  // A copy, not a reference, because erasing the first argument below shifts the others into its
  // place.
  const std::string command = args.front();
  // Looked for only in first place, since after pack the same --version is an option that takes
  // the archive version.
  if (command == "-V" || command == "--version") {
    std::puts("janken-archive " JANKEN_VERSION);
    return kExitOk;
  }
  args.erase(args.begin());
  if (command == "pack") return Pack(args);
  if (command == "list") return List(args);
  if (command == "extract") return Extract(args);
  if (command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  return Usage("unknown command '" + command + "'");
}
