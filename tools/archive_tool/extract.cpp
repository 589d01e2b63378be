// extract: writes the entries of an archive, or the named ones, below a folder.
// Every entry is reached from its parent's folder (OutputTree) and every file
// is created anew, so a link already in its place is replaced, never written
// through.
#include <span>
#include <string_view>
#include <vector>

#include "archive/printable.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "progress.hpp"
#include "system.hpp"

namespace tool {
namespace {

constexpr std::size_t kMaxErrorLines = 100;  // a hostile archive cannot flood the terminal

// Why a stored name cannot be one file name below the target, or "".
std::string UnsafeName(const IndexItem& item) {
  if (!item.utf8) return "it does not convert to UTF-8";
  const std::string& name = *item.utf8;
  if (name.empty() || name == "." || name == "..") return "it is not a file or folder name";
  if (name.find_first_of("/\\") != std::string::npos) return "it holds a path separator";
  if (archive::HoldsControl(name)) return "it holds a control character";
  return SystemRefusesName(name);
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
      Error(archive::PrintablePath(index.archive().path()) + ": " + archive::PrintablePath(p) +
            ": not found in the archive");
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
  Extractor(const ArchiveIndex& index, std::string target, std::unique_ptr<OutputTree> tree)
      : index_(index),
        archive_(archive::PrintablePath(index.archive().path())),
        target_(archive::PrintablePath(target)),
        tree_(std::move(tree)) {}

  // Writes every wanted entry; false when any was not written.
  bool Run(const std::vector<char>& wanted);

 private:
  bool One(const IndexItem& item, const std::string& shown);
  bool WriteFile(std::uint32_t depth, const std::string& name, const std::string& shown,
                 const archive::ArchiveFileEntry& entry);
  std::string Copy(OutputFile* file, const archive::ArchiveFileEntry& entry,
                   const std::string& shown);
  void Report(const std::string& message);

  const ArchiveIndex& index_;
  std::string archive_;  // both for messages
  std::string target_;
  std::unique_ptr<OutputTree> tree_;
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
  Error(archive_ + ": " + std::to_string(failed) + " of " + std::to_string(tried) +
        " entries not extracted");
  return false;
}

bool Extractor::One(const IndexItem& item, const std::string& shown) {
  if (item.duplicate) {
    Report(archive_ + ": " + shown +
           ": a second entry of this name in one folder (damaged archive); not extracted");
    return false;
  }
  if (const std::string why = UnsafeName(item); !why.empty()) {
    Report("refusing the stored name \"" + shown + "\": " + why);
    return false;
  }
  const std::uint32_t depth = item.depth - 1;
  if (item.entry.IsDirectory()) {
    std::string message;
    if (tree_->EnterFolder(depth, *item.utf8, &message)) return true;
    Report(target_ + "/" + shown + ": " + message);
    return false;
  }
  return WriteFile(depth, *item.utf8, shown, item.entry);
}

bool Extractor::WriteFile(std::uint32_t depth, const std::string& name, const std::string& shown,
                          const archive::ArchiveFileEntry& entry) {
  std::string message;
  std::unique_ptr<OutputFile> file = tree_->MakeFile(depth, name, &message);
  if (!file) {
    Report(target_ + "/" + shown + ": " + message);
    return false;
  }
  std::string failure = Copy(file.get(), entry, shown);
  if (failure.empty() &&
      !file->Finish({entry.creation_time, entry.last_access_time, entry.last_write_time},
                    &message)) {
    failure = target_ + "/" + shown + ": " + message;
  }
  file.reset();  // removes what a failure left
  if (!failure.empty()) Report(failure);
  return failure.empty();
}

// Copies the entry's bytes into `file`, a piece at a time; the failure, or "".
std::string Extractor::Copy(OutputFile* file, const archive::ArchiveFileEntry& entry,
                            const std::string& shown) {
  std::string write_failure;
  const auto read =
      archive::ReadEntryContent(index_.archive(), entry, [&](std::span<const std::uint8_t> bytes) {
        std::string message;
        if (file->Write(bytes, &message)) return true;
        write_failure = target_ + "/" + shown + ": " + message;
        return false;
      });
  if (!write_failure.empty()) return write_failure;
  if (read.status != archive::ArchiveStatus::kOk) {
    return archive_ + ": " + shown + ": " + archive::DescribeStatus(read.status);
  }
  if (read.delivered != entry.size) {
    return archive_ + ": " + shown + ": the archive ends inside this file";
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
  std::string message;
  std::unique_ptr<OutputTree> tree = OutputTree::Open(target, &message);
  if (!tree) {
    Error(message);
    return kExitFailure;
  }
  Extractor extractor(index, target, std::move(tree));
  return extractor.Run(wanted) ? kExitOk : kExitFailure;
}

}  // namespace tool
