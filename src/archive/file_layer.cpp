// The asset file layer. An archive named after a directory on a file's path,
// with ".DXA" (or ".dxa") appended, stands in for that directory: the file is
// read from the archive and the loose file is never consulted, even when the
// archive lacks the file. Only when no archive is found is the loose file
// opened, with the path exactly as the caller spelled it.
//
// Directories are tried from the outermost to the innermost, so an archive of
// the working directory's own name in its parent takes over every asset below
// it. The last archive found is remembered with the directory it stands for,
// which spares the search for every later file under that directory.
//
// Archives live in a table of kMaxOpenArchives slots with a reference count
// each (one per open stream). An archive whose count falls to 0 stays open, its
// table block ready for the next file, until the table is full; then every
// archive at count 0 is closed. Streams live in a table of kMaxOpenStreams
// slots; the handle is the slot's index.
//
// A compressed file is decoded as it is read, by a decoder of the layer's one
// pool (stream_decoders.hpp): the game plays one clip and loads one file at a
// time, so the budget is one decoder of the largest kind. A file that fits in
// a decoder (20 MiB) is decoded whole, and checked, at its first read; a larger
// one (a long clip, streamed) a piece at a time, and a seek back decodes it
// again from the top: a clip starts from there at every play anyway.
//
// Archives are identified, and directory prefixes compared, by the upper-cased
// spelling of their normalised path; files are opened by the real spelling.
// Paths follow the system's rules: "/" from the root on POSIX; drives, "\"
// and network paths on Windows (asset_path.hpp).
#include "archive/file_layer.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>

#include "archive/asset_path.hpp"
#include "archive/codepage.hpp"
#include "archive/file_io.hpp"
#include "archive/reader.hpp"
#include "archive/stream_decoders.hpp"

namespace archive {
namespace {

constexpr std::string_view kTooManyStreams = "同時に開けるファイルの数が限界を超えました";
constexpr std::string_view kNoMemoryForStream =
    "ファイルの情報を格納するメモリの確保に失敗しました";

// Candidate extensions, tried in this order after a directory's real path.
constexpr std::array<std::string_view, 2> kArchiveExtensions = {".DXA", ".dxa"};

// Decoders of a 16 MiB window and 4 MiB beyond it: a clip is played at about
// 176 KB a second, so copying the window once every 4 MiB costs nothing that
// shows, and the memory is 20 MiB. Room for one decoder of a large file, and
// small ones beside it.
constexpr StreamDecodeSizes kDecoderSizes{std::size_t{256} << 10, std::size_t{4} << 20};
constexpr std::size_t kDecoderBudget = std::size_t{24} << 20;

// A slot of the stream table: free while `stream` is null. A file inside an
// archive holds one reference to its archive's slot.
struct StreamSlot {
  std::unique_ptr<Stream> stream;
  int archive_slot = -1;  // -1 for a loose file
};

struct ArchiveSlot {
  std::string name;       // upper-cased normalised path of the archive, ".DXA" included
  std::string real_path;  // the file that was opened
  std::shared_ptr<const AssetArchive> archive;
  int references = 0;
};

// The archive chosen for a path, with one reference taken.
struct FoundArchive {
  int slot = -1;
  std::string inside;  // the path inside the archive
};

}  // namespace

struct FileLayer::State {
  LogSink log;
  std::shared_ptr<DecoderPool> decoders =
      std::make_shared<DecoderPool>(kDecoderBudget, kDecoderSizes);
  std::array<StreamSlot, kMaxOpenStreams> streams;
  std::array<ArchiveSlot, kMaxOpenArchives> archives;
  int open_archives = 0;

  // The last archive found and the directory it stands for (both spellings).
  int last_slot = -1;
  std::string last_name;
  std::string last_real_path;
  std::string last_directory_upper;

  void Log(std::string_view line) const {
    if (log) log(line);
  }

  Stream* Find(int handle) const {
    if (handle < 0 || handle >= kMaxOpenStreams) return nullptr;
    return streams[handle].stream.get();
  }

  int FindArchiveSlot(std::string_view name) const {
    for (int i = 0; i < kMaxOpenArchives; ++i) {
      if (archives[i].archive && archives[i].name == name) return i;
    }
    return -1;
  }

  void CloseUnusedArchives() {
    for (ArchiveSlot& slot : archives) {
      if (slot.archive && slot.references == 0) {
        slot = ArchiveSlot{};
        --open_archives;
      }
    }
  }

  // Takes a reference to the archive `name`, opening it from `real_directory`
  // + ".DXA" or ".dxa" when it is not open yet. Returns its slot, or -1 when
  // there is no such archive or no room for it.
  int AcquireArchive(const std::string& name, const std::string& real_directory) {
    if (int slot = FindArchiveSlot(name); slot >= 0) {
      ++archives[slot].references;
      return slot;
    }
    for (std::string_view extension : kArchiveExtensions) {
      std::string real_path = real_directory;
      real_path += extension;
      OpenArchiveResult opened = OpenArchive(real_path);
      if (opened.status != ArchiveStatus::kOk) continue;
      const ArchiveHeader& header = opened.archive->header();
      if (!IsKnownCodePage(header.version, header.code_page)) {
        Log("アーカイブ " + real_path + " のコードページ " + std::to_string(header.code_page) +
            " は変換できないため 932 として名前を比べます");
      }
      // Only an archive that needs a slot makes room, so a search that merely
      // passes directories without archives leaves the unused ones open.
      if (open_archives >= kMaxOpenArchives) CloseUnusedArchives();
      if (open_archives >= kMaxOpenArchives) return -1;
      auto free_slot = std::find_if(archives.begin(), archives.end(),
                                    [](const ArchiveSlot& s) { return !s.archive; });
      *free_slot = ArchiveSlot{name, std::move(real_path), std::move(opened.archive), 1};
      ++open_archives;
      return static_cast<int>(free_slot - archives.begin());
    }
    return -1;
  }

  void ReleaseArchive(int slot) {
    if (slot >= 0 && slot < kMaxOpenArchives && archives[slot].references > 0)
      --archives[slot].references;
  }

  // The remembered archive again, when `path` lies beneath its directory.
  std::optional<FoundArchive> ReuseLastArchive(const NormalisedPath& path) {
    const std::string& dir = last_directory_upper;
    if (dir.empty() || path.upper.size() <= dir.size() + 1 ||
        path.upper.compare(0, dir.size(), dir) != 0 || path.upper[dir.size()] != path.separator)
      return std::nullopt;
    int slot = last_slot;
    if (slot >= 0 && archives[slot].archive && archives[slot].name == last_name) {
      ++archives[slot].references;
    } else {
      // Closed (or moved) meanwhile: open it again from the file that was found.
      std::string real_directory = last_real_path.substr(0, last_real_path.size() - 4);
      slot = AcquireArchive(last_name, real_directory);
      if (slot < 0) return std::nullopt;
      last_slot = slot;
    }
    return FoundArchive{slot, path.upper.substr(dir.size() + 1)};
  }

  // Tries every directory on the path, the outermost first.
  std::optional<FoundArchive> SearchArchive(const NormalisedPath& path) {
    const char separator = path.separator;
    const std::size_t last_separator = path.upper.rfind(separator);
    for (std::size_t end = path.upper.find(separator, path.root_size);
         end != std::string::npos && end <= last_separator;
         end = path.upper.find(separator, end + 1)) {
      std::string directory = path.upper.substr(0, end);
      std::string name = directory + std::string(kArchiveExtensions[0]);
      FoundArchive found{-1, path.upper.substr(end + 1)};
      found.slot = AcquireArchive(name, path.real.substr(0, end));
      if (found.slot < 0) continue;
      last_slot = found.slot;
      last_name = std::move(name);
      last_real_path = archives[found.slot].real_path;
      last_directory_upper = std::move(directory);
      return found;
    }
    return std::nullopt;
  }

  std::optional<FoundArchive> FindArchive(const NormalisedPath& path) {
    if (auto reused = ReuseLastArchive(path)) return reused;
    return SearchArchive(path);
  }

  // The file `found.inside` of the archive found, or nullptr. Keeps the
  // reference `found` took only when it returns a stream.
  std::unique_ptr<Stream> OpenArchived(const FoundArchive& found) {
    // Gives the reference back on every way out but success.
    struct Reference {
      State& state;
      int slot;
      ~Reference() {
        if (slot >= 0) state.ReleaseArchive(slot);
      }
    } reference{*this, found.slot};
    const auto& archive = archives[found.slot].archive;
    const LookUpResult entry = archive->LookUp(found.inside);
    if (entry.status != ArchiveStatus::kOk) return nullptr;
    OpenEntryResult opened = OpenEntry(archive, entry.entry, decoders);
    if (opened.status == ArchiveStatus::kNoMemory) Log(kNoMemoryForStream);
    if (opened.status != ArchiveStatus::kOk) return nullptr;
    reference.slot = -1;
    return std::move(opened.stream);
  }
};

FileLayer::FileLayer(LogSink log) : state_(std::make_unique<State>()) {
  state_->log = std::move(log);
}

FileLayer::~FileLayer() {
  for (int i = 0; i < kMaxOpenStreams; ++i) Close(i);
}

int FileLayer::Open(const char* path) {
  State& s = *state_;
  const auto free_slot = std::find_if(s.streams.begin(), s.streams.end(),
                                      [](const StreamSlot& slot) { return !slot.stream; });
  if (free_slot == s.streams.end()) {
    s.Log(kTooManyStreams);
    return -1;
  }
  if (path == nullptr) return -1;
  try {
    auto normalised = NormalisePath(path);
    auto found = normalised ? s.FindArchive(*normalised) : std::nullopt;
    if (found) {
      // The archive stands in for the directory, so the loose file is never
      // tried, even when the archive lacks the file.
      free_slot->stream = s.OpenArchived(*found);
      if (!free_slot->stream) return -1;
      free_slot->archive_slot = found->slot;
    } else {
      // "\\" separates like "/", as it does inside archives. A UTF-8 path
      // holds the byte 0x5C only as that character.
      std::string loose = path;
      std::replace(loose.begin(), loose.end(), '\\', '/');
      free_slot->stream = LooseFile::Open(loose.c_str());
      if (!free_slot->stream) return -1;
    }
  } catch (const std::bad_alloc&) {
    s.Log(kNoMemoryForStream);
    return -1;
  }
  return static_cast<int>(free_slot - s.streams.begin());
}

std::size_t FileLayer::Read(int handle, void* buffer, std::size_t n) {
  Stream* stream = state_->Find(handle);
  if (stream == nullptr || buffer == nullptr) return 0;
  return stream->Read(buffer, n);
}

int FileLayer::Seek(int handle, std::int64_t offset, int origin) {
  Stream* stream = state_->Find(handle);
  return stream == nullptr ? -1 : stream->Seek(offset, origin);
}

std::int64_t FileLayer::Tell(int handle) const {
  const Stream* stream = state_->Find(handle);
  return stream == nullptr ? -1 : stream->Tell();
}

bool FileLayer::AtEnd(int handle) const {
  const Stream* stream = state_->Find(handle);
  return stream != nullptr && stream->AtEnd();
}

int FileLayer::Close(int handle) {
  if (state_->Find(handle) == nullptr) return -1;
  StreamSlot& slot = state_->streams[handle];
  if (slot.archive_slot >= 0) state_->ReleaseArchive(slot.archive_slot);
  slot = StreamSlot{};
  return 0;
}

}  // namespace archive
