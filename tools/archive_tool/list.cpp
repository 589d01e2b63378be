// list: every entry with its sizes, short (tab-separated) or --long (aligned,
// with ratio and time).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "cli.hpp"
#include "commands.hpp"
#include "system.hpp"

namespace tool {
namespace {

// Prints the index of an archive as a table, and holds OpenIndex, which turns a path into that
// index. ListCommand checks the arguments, fills the index and hands it to one of two printers.
// Both walk the items in index order from 1, past the root, and pass each to a PathBuilder, which
// needs that order because a path grows from its parent's. Times and ratios that have no
// meaningful value print as "-".
std::string LocalWriteTime(std::uint64_t file_time) {
  if (file_time == 0) return "-";
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, in seconds
  // File times count units of 100 ns, so 116444736000000000 gives 0, the start of 1970. The cast
  // to signed comes before the subtraction so that earlier times turn negative instead of
  // wrapping.
  const auto seconds = static_cast<std::int64_t>(file_time / 10000000) - kEpochDifference;
  std::tm tm{};
  char text[32];
  if (!LocalTime(seconds, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm) == 0) {
    return "-";
  }
  return text;
}

std::uint32_t StoredSize(const archive::ArchiveFileEntry& e) {
  return e.IsCompressed() ? e.compressed_size : e.size;
}

std::string Ratio(const archive::ArchiveFileEntry& e) {
  // Avoids dividing by zero. Otherwise 50 bytes stored for 200 give "25.0%".
  if (e.size == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * StoredSize(e) / e.size);
  return text;
}

void PrintShort(const ArchiveIndex& index) {
  std::printf("path\tsize\tstored size\n");
  PathBuilder paths;
  for (std::size_t i = 1; i < index.items().size(); ++i) {
    const IndexItem& item = index.item(static_cast<std::uint32_t>(i));
    const std::string& path = paths.Enter(item);
    if (item.entry.IsDirectory()) {
      std::printf("%s/\t-\t-\n", path.c_str());
    } else {
      std::printf("%s\t%u\t%u\n", path.c_str(), item.entry.size, StoredSize(item.entry));
    }
  }
}

void PrintLong(const ArchiveIndex& index) {
  // The widths start at the lengths of the headings "size" and "stored". All items are measured
  // before the first row is printed, so a largest size of 1234567 widens every row to 7.
  int size_width = 4, stored_width = 6;
  for (const IndexItem& item : index.items()) {
    size_width = std::max(size_width, static_cast<int>(std::to_string(item.entry.size).size()));
    stored_width =
        std::max(stored_width, static_cast<int>(std::to_string(StoredSize(item.entry)).size()));
  }
  std::printf("%*s  %*s  %6s  %-16s  %s\n", size_width, "size", stored_width, "stored", "ratio",
              "modified", "path");
  PathBuilder paths;
  for (std::size_t i = 1; i < index.items().size(); ++i) {
    const IndexItem& item = index.item(static_cast<std::uint32_t>(i));
    const std::string& path = paths.Enter(item);
    const std::string when = LocalWriteTime(item.entry.last_write_time);
    if (item.entry.IsDirectory()) {
      std::printf("%*s  %*s  %6s  %-16s  %s/\n", size_width, "-", stored_width, "-", "-",
                  when.c_str(), path.c_str());
    } else {
      std::printf("%*u  %*u  %6s  %-16s  %s\n", size_width, item.entry.size, stored_width,
                  StoredSize(item.entry), Ratio(item.entry).c_str(), when.c_str(), path.c_str());
    }
  }
  std::printf("%zu files, %llu bytes\n", index.file_count(),
              static_cast<unsigned long long>(index.file_bytes()));
}

}  // namespace

bool OpenIndex(const std::string& path, ArchiveIndex* index) {
  auto opened = archive::OpenArchive(path);
  if (opened.status != archive::ArchiveStatus::kOk) {
    Error(path + ": " + archive::DescribeStatus(opened.status));
    return false;
  }
  // The index shares ownership of the archive, so it stays usable after `opened` is gone.
  const auto status = ArchiveIndex::Build(opened.archive, index);
  if (status != archive::ArchiveStatus::kOk) {
    Error(path + ": " + archive::DescribeStatus(status));
    return false;
  }
  return true;
}

int ListCommand(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {"-l", "--long"}, {});
  if (parsed.help) return PrintHelp("list");
  if (!parsed.error.empty()) return Usage(parsed.error);
  if (parsed.operands.size() != 1) return Usage("list needs ARCHIVE");
  ArchiveIndex index;
  if (!OpenIndex(parsed.operands[0], &index)) return kExitFailure;
  // ParseArgs is given only the two spellings of --long, so any option present means the long
  // form.
  if (parsed.options.empty()) {
    PrintShort(index);
  } else {
    PrintLong(index);
  }
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Error("cannot write the listing: " + ErrnoText());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace tool
