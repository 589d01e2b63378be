// test: decode every entry and report the damaged ones; cat: one file's bytes
// to standard output.
#include <span>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "progress.hpp"
#include "system.hpp"

namespace tool {
namespace {

// Why an entry that ReadEntryContent read did not come back whole, or "".
std::string Shortfall(const archive::ReadContentResult& read,
                      const archive::ArchiveFileEntry& entry) {
  // The status comes first: a failed read may also have delivered too few bytes, and the decoder's
  // own reason says more than the size does.
  if (read.status != archive::ArchiveStatus::kOk) return archive::DescribeStatus(read.status);
  // A read can end with kOk and still fall short: 600 bytes delivered for an entry of 1000 give
  // this message, while an empty file with 0 of 0 is whole.
  if (read.delivered != entry.size) return "the archive ends inside this file";
  return "";
}

// Decodes the whole entry in bounded memory and drops the bytes. The reason
// when it cannot be read back whole, else "".
std::string CheckEntry(const archive::AssetArchive& a, const archive::ArchiveFileEntry& entry) {
  // The callback returns true for each piece, so the caller never stops the read and a shortfall
  // can only come from the archive.
  return Shortfall(
      archive::ReadEntryContent(a, entry, [](std::span<const std::uint8_t>) { return true; }),
      entry);
}

}  // namespace

int TestCommand(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {}, {});
  if (parsed.help) return PrintHelp("test");
  if (!parsed.error.empty()) return Usage(parsed.error);
  if (parsed.operands.size() != 1) return Usage("test needs ARCHIVE");
  const std::string& path = parsed.operands[0];
  ArchiveIndex index;
  // OpenIndex has already reported why, so nothing more is printed here.
  if (!OpenIndex(path, &index)) return kExitFailure;

  Progress progress("testing", index.file_count(), index.file_bytes());
  std::size_t damaged = 0;
  PathBuilder paths;
  // Item 0 is the root, which is no stored entry; the totals below subtract 1 for the same reason.
  for (std::size_t i = 1; i < index.items().size(); ++i) {
    const IndexItem& item = index.item(static_cast<std::uint32_t>(i));
    const std::string& shown = paths.Enter(item);
    std::string reason;
    // A duplicate is reported without being decoded, so an entry has one reason at most and counts
    // once. A folder has no bytes to decode and can fail only here.
    if (item.duplicate) {
      reason = "a second entry of this name in one folder";
    } else if (!item.entry.IsDirectory()) {
      reason = CheckEntry(index.archive(), item.entry);
    }
    // Only files advance the progress, as its totals are files and their bytes; a duplicate file
    // counts although it was skipped.
    if (!item.entry.IsDirectory()) progress.Add(1, item.entry.size);
    if (reason.empty()) continue;
    progress.Clear();
    Error(path + ": " + shown + ": " + reason);
    ++damaged;
  }
  progress.Clear();
  if (damaged != 0) {
    Error(path + ": " + std::to_string(damaged) + " of " +
          std::to_string(index.items().size() - 1) + " entries damaged");
    return kExitFailure;
  }
  // Folders are what is left without the root and the files: 11 items with 7 files make 3 folders.
  std::printf("%s: %zu files and %zu folders, all sound\n", path.c_str(), index.file_count(),
              index.items().size() - 1 - index.file_count());
  return kExitOk;
}

int CatCommand(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {}, {});
  if (parsed.help) return PrintHelp("cat");
  if (!parsed.error.empty()) return Usage(parsed.error);
  if (parsed.operands.size() != 2) return Usage("cat needs ARCHIVE and PATH");
  const std::string& path = parsed.operands[0];
  const std::string& inside = parsed.operands[1];
  auto opened = archive::OpenArchive(path);
  if (opened.status != archive::ArchiveStatus::kOk) {
    Error(path + ": " + archive::DescribeStatus(opened.status));
    return kExitFailure;
  }
  const auto found = opened.archive->LookUp(inside);
  // A folder's path gets a clearer message than "not found". If it names no folder either, the
  // general report below handles it.
  if (found.status == archive::ArchiveStatus::kNotFound) {
    std::string_view folder = inside;  // "画像/" names the folder too
    // One character is always kept, so "a//" becomes "a" but "//" becomes "/", never an empty
    // path. In UTF-8 neither separator occurs inside a longer character, so no name is cut.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
      folder.remove_suffix(1);
    }
    const auto entry = opened.archive->LookUpEntry(folder);
    if (entry.status == archive::ArchiveStatus::kOk && entry.entry.IsDirectory()) {
      Error(path + ": " + inside + ": is a folder, not a file (see 'list' or 'extract')");
      return kExitFailure;
    }
  }
  if (found.status != archive::ArchiveStatus::kOk) {
    Error(path + ": " + inside + ": " + archive::DescribeStatus(found.status));
    return kExitFailure;
  }
  // Written as it is decoded, in bounded memory: damage found part way ends
  // the output there, with the reason and exit status 1.
  std::string write_error;
  const auto read = archive::ReadEntryContent(
      *opened.archive, found.entry, [&](std::span<const std::uint8_t> bytes) {
        return WriteStandardOutput(bytes.data(), bytes.size(), &write_error);
      });
  // This is tested before Shortfall because a refused write also stops the read early, and the
  // archive would be blamed for a full disk or a closed pipe.
  if (!write_error.empty()) {
    Error("cannot write to standard output: " + write_error);
    return kExitFailure;
  }
  if (const std::string reason = Shortfall(read, found.entry); !reason.empty()) {
    Error(path + ": " + inside + ": " + reason);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace tool
