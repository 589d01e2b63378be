// pack: options, a temporary file beside the target, the scan (which checks
// every name before anything is read), the size check, writing the files,
// and the rename that makes the archive appear whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "archive/codepage.hpp"
#include "archive/levels.hpp"
#include "archive/printable.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "progress.hpp"
#include "scan.hpp"
#include "system.hpp"

namespace tool {
namespace {

constexpr std::uint64_t kMaxArchiveSize = std::numeric_limits<std::uint32_t>::max();
constexpr unsigned long kMaxJobs = 256;

struct PackOptions {
  archive::WriterOptions writer;
  std::optional<std::uint64_t> latest_time;  // SOURCE_DATE_EPOCH as a FILETIME
  std::string source;
  std::string target;
};

// The level a level option picks: a row's own option ("--best"), or nullopt.
std::optional<archive::Level> LevelOfOption(std::string_view option) {
  for (std::size_t i = 0; i < archive::kLevelCount; ++i) {
    if (option == archive::kLevelRows[i].option) return archive::LevelAt(i);
  }
  return std::nullopt;
}

std::string LevelNames() {
  std::string names;
  for (const archive::LevelRow& row : archive::kLevelRows) {
    names += (names.empty() ? "" : ", ") + std::string(row.name);
  }
  return names;
}

// The options of pack, or the exit status of a usage error or --help.
std::optional<int> ParsePackOptions(const std::vector<std::string>& args, PackOptions* options) {
  // The levels' options come from their table.
  std::vector<std::string_view> flags = {"--no-compress", "--alternate-key"};
  for (const archive::LevelRow& row : archive::kLevelRows) {
    if (*row.option != '\0') flags.push_back(row.option);
  }
  const ParsedArgs parsed = ParseArgs(args, flags, {"-j", "--version", "--codepage", "--level"});
  if (parsed.help) return PrintHelp("pack");
  if (!parsed.error.empty()) return Usage(parsed.error);
  archive::WriterOptions& w = options->writer;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool code_page_given = false;
  for (const auto& [name, value] : parsed.options) {
    if (const auto level = LevelOfOption(name)) {
      w.level = *level;
    } else if (name == "--level") {
      const auto level = archive::LevelNamed(value);
      if (!level) return Usage("--level must be one of " + LevelNames() + ", not '" + value + "'");
      w.level = *level;
    } else if (name == "--no-compress") {
      w.compress = false;
    } else if (name == "--alternate-key") {
      w.alternate_key = true;
    } else if (name == "-j") {
      const auto v = ParseNumber(value, kMaxJobs);
      if (!v || *v == 0) return Usage("-j must be 1 to 256, not '" + value + "'");
      jobs = static_cast<unsigned>(*v);
    } else if (name == "--version") {
      const auto v = ParseNumber(value, archive::kMaxVersion);
      if (!v) return Usage("--version must be 0 to 4, not '" + value + "'");
      w.version = static_cast<std::uint16_t>(*v);
    } else {
      const auto v = ParseNumber(value, 0xFFFFFFFFul);
      if (!v) return Usage("--codepage must be a number, not '" + value + "'");
      w.code_page = static_cast<std::uint32_t>(*v);
      code_page_given = true;
    }
  }
  if (parsed.operands.size() != 2) return Usage("pack needs DIR and ARCHIVE");
  if (code_page_given && w.version < 4) {
    return Usage("--codepage needs version 4: older archives are always code page 932");
  }
  if (code_page_given && !archive::IsKnownCodePage(w.version, w.code_page)) {
    std::fprintf(stderr,
                 "janken-archive: warning: code page %u cannot be converted to here; "
                 "names are written as code page 932\n",
                 static_cast<unsigned>(w.code_page));
  }
  // The reproducible-builds convention: seconds since 1970, decimal.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    const auto seconds = ParseNumber(epoch, 0xFFFFFFFFul);
    if (!seconds)
      return Usage("SOURCE_DATE_EPOCH must be seconds since 1970, not '" + std::string(epoch) +
                   "'");
    options->latest_time = archive::ToFileTime(static_cast<std::int64_t>(*seconds), 0);
  }
  w.jobs = static_cast<int>(jobs);
  options->source = parsed.operands[0];
  options->target = parsed.operands[1];
  return std::nullopt;
}

// Every refused name or size, one line each; false when there was any.
bool RefuseProblems(const ScanResult& scan) {
  for (const std::string& p : scan.problems) Error(p);
  if (scan.problems.empty()) return true;
  Error("nothing packed: " + std::to_string(scan.problems.size()) +
        (scan.problems.size() == 1 ? " path cannot" : " paths cannot") + " be stored");
  return false;
}

// An archive never grows by packing (a file that does not shrink is stored as
// is), so the files' sizes and their table bound its size before anything
// is written.
bool FitsTheLimit(const ScanResult& scan, const std::string& target) {
  std::uint64_t bound = archive::ArchiveHeader::kMaxSize + scan.bytes;
  for (const SourceItem& item : scan.items) {
    // A name takes no more bytes in the code page than in UTF-8.
    bound += archive::ArchiveNameEntry::Size(static_cast<std::uint16_t>(
                 std::min<std::size_t>(item.name.size() / 4 + 1, 0xFFFF))) +
             archive::ArchiveFileEntry::kSizeWithCompression +
             (item.directory ? archive::ArchiveDirectoryEntry::kSize : 0);
  }
  if (bound <= kMaxArchiveSize) return true;
  Error(target + ": " + std::to_string(scan.bytes) +
        " bytes of files would pass the 4 GiB limit of an archive (4294967295 bytes); "
        "nothing written");
  return false;
}

// Adds every scanned item to the writer, in scan order, each file opened
// from its folder in `tree`.
bool WriteItems(const ScanResult& scan, InputTree* tree, const std::string& target,
                archive::ArchiveWriter* writer, NewArchiveFile* temp, std::size_t* folders) {
  std::vector<int> ids(scan.items.size(), archive::ArchiveWriter::kRoot);
  Progress progress("packing", scan.files, scan.bytes);
  FolderWalk walk(tree, scan.items);
  for (std::size_t i = 1; i < scan.items.size(); ++i) {
    const SourceItem& item = scan.items[i];
    const int parent = ids[item.parent];
    bool ok = true;
    if (item.directory) {
      const auto id = writer->AddDirectory(parent, item.name, item.times);
      ok = id.has_value();
      if (ok) ids[i] = *id;
      ++*folders;
    } else {
      // The writer reads the file a segment at a time, on its own threads.
      std::string message;
      std::optional<archive::FileSource> source;
      if (walk.Enter(item.parent, &message)) {
        source = tree->OpenFile(scan.items[item.parent].depth, item.listed, &message);
        if (!source) message = "cannot read " + item.relative + ": " + message;
      }
      if (!source) {
        progress.Clear();
        Error(message);
        return false;
      }
      ok = writer->AddFile(parent, item.name, std::move(*source), item.times);
      progress.Add(1, item.listed.size);
    }
    if (!ok) {
      progress.Clear();
      const std::string write_error = temp->WriteError();
      // The writer names the file by its path in the archive.
      Error(write_error.empty() ? writer->error() : "cannot write " + target + ": " + write_error);
      return false;
    }
  }
  return true;
}

void PrintSummary(const std::string& target, std::size_t files, std::size_t folders,
                  const archive::ArchiveWriter& writer) {
  const double ratio = writer.original_bytes() == 0
                           ? 1.0
                           : static_cast<double>(writer.stored_bytes()) /
                                 static_cast<double>(writer.original_bytes());
  std::printf(
      "%s: %zu files and %zu folders, %llu bytes stored in %llu (%.1f%%), archive %llu bytes\n",
      target.c_str(), files, folders, static_cast<unsigned long long>(writer.original_bytes()),
      static_cast<unsigned long long>(writer.stored_bytes()), ratio * 100.0,
      static_cast<unsigned long long>(writer.archive_size()));
}

}  // namespace

int PackCommand(const std::vector<std::string>& args) {
  PackOptions options;
  if (const auto status = ParsePackOptions(args, &options)) return *status;
  std::string reason;
  const std::unique_ptr<InputTree> tree = InputTree::Open(options.source, &reason);
  if (!tree) {
    Error(archive::PrintablePath(options.source) + " is not a folder: " + reason);
    return kExitFailure;
  }
  // Written beside the target and renamed at the end, so that nobody ever
  // sees half an archive and a failed pack leaves the old one in place.
  NewArchiveFile temp(options.target);
  if (!temp.created()) {
    Error("cannot create " + archive::PrintablePath(options.target) + ": " + temp.reason());
    return kExitFailure;
  }
  ScanRules rules{
      options.writer.version, options.writer.code_page, {temp.identity()}, options.latest_time};
  if (const auto old = Inspect(options.target, &reason)) rules.skip.push_back(old->identity);
  ScanResult scan;
  if (!ScanTree(tree.get(), rules, &scan)) return kExitFailure;
  const std::string shown_target = archive::PrintablePath(options.target);
  if (!RefuseProblems(scan) || !FitsTheLimit(scan, shown_target)) return kExitFailure;

  archive::ArchiveWriter writer(options.writer,
                                [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                                  return temp.WriteAt(offset, bytes);
                                });
  std::size_t folders = 0;
  if (!WriteItems(scan, tree.get(), shown_target, &writer, &temp, &folders)) {
    return kExitFailure;
  }
  if (!writer.Finish()) {
    const std::string write_error = temp.WriteError();
    Error(write_error.empty() ? writer.error()
                              : "cannot write " + shown_target + ": " + write_error);
    return kExitFailure;
  }
  if (std::string message; !temp.Commit(&message)) {
    Error(message);
    return kExitFailure;
  }
  PrintSummary(shown_target, scan.files, folders, writer);
  return kExitOk;
}

}  // namespace tool
