// The tree pack reads, on Windows: folders are kept by their paths (long ones
// pass MAX_PATH with the "\\?\" prefix) and listed with their entries' file
// identities in one pass; a folder is entered, and a file opened, only after
// the handle shows it is what was listed and not a link (reparse points are
// opened, never followed). A file is opened without sharing writes, so that
// nobody changes it while it is read, and read at explicit offsets.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "archive/win32/wide.hpp"
#include "join_path.hpp"
#include "system.hpp"

namespace tool {
namespace {

using archive::win32::ErrorText;
using archive::win32::Ticks;
using archive::win32::WidePath;

std::string LastError() { return ErrorText(GetLastError()); }

std::uint64_t Quad(const LARGE_INTEGER& value) {
  return static_cast<std::uint64_t>(value.QuadPart);
}

// The reparse test has to come first: a junction carries the directory attribute as well, so 0x410
// (0x400 reparse point, 0x10 directory) must give kLink and would give kFolder if the tests were
// swapped.
DiskKind KindOf(DWORD attributes) {
  // A link (symbolic link, junction, mount point) is not followed.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return DiskKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DiskKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return DiskKind::kOther;
  return DiskKind::kFile;
}

// Appends to `entries` without clearing it. When the listing breaks off midway, the entries read
// so far stay there although the result is false.
bool ListFolder(const std::string& path, std::vector<DiskEntry>* entries, std::string* reason) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE folder = CreateFileW(WidePath(path).c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (folder == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(folder, &info)) {
    *reason = LastError();
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    return false;
  }
  // Names, kinds, sizes, times and file identities in one pass, a buffer at a
  // time.
  alignas(8) static thread_local std::array<unsigned char, 64 * 1024> buffer;
  bool ok = true;
  // Each call goes on where the last one stopped. The loop ends when a call fails, which is also
  // how the normal end arrives, so the error code is looked at afterwards.
  while (GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
    // The records vary in length: NextEntryOffset counts from the start of the current record, and
    // 0 marks the last one in the buffer.
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      // The name has no terminating null and its length is in bytes: 10 bytes are 5 UTF-16 units.
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        DiskEntry entry;
        entry.name = archive::win32::Narrow(name);
        entry.kind = KindOf(e->FileAttributes);
        entry.size = entry.kind == DiskKind::kFile ? Quad(e->EndOfFile) : 0;
        entry.times = {Quad(e->CreationTime), Quad(e->LastAccessTime), Quad(e->LastWriteTime)};
        entry.changed = Quad(e->ChangeTime);
        // A record holds only the file's id, so the volume's serial number comes from the folder's
        // own handle. Together they have the same form as the identity Describe builds, which lets
        // EnterFolder compare the two.
        entry.identity = {info.dwVolumeSerialNumber, Quad(e->FileId)};
        entries->push_back(std::move(entry));
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  // This must be read before CloseHandle, which may set an error of its own.
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    *reason = LastError();
    ok = false;
  }
  CloseHandle(folder);
  return ok;
}

// What the open handle `h` is; false with the reason.
bool Describe(HANDLE h, const std::string& name, DiskEntry* entry, std::string* reason) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  // Two queries are needed because BY_HANDLE_FILE_INFORMATION has no change time; `entry` is left
  // untouched unless both succeed.
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    *reason = LastError();
    return false;
  }
  entry->name = name;
  // A pipe or a console is kOther whatever its attributes say, since KindOf alone would take it
  // for a file.
  entry->kind = GetFileType(h) == FILE_TYPE_DISK ? KindOf(info.dwFileAttributes) : DiskKind::kOther;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. Without the cast, the
  // shift by 32 would be undefined.
  entry->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  entry->times = {Ticks(info.ftCreationTime), Ticks(info.ftLastAccessTime),
                  Ticks(info.ftLastWriteTime)};
  entry->changed = Quad(basic.ChangeTime);
  entry->identity = {info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

// An open file of the tree, read at offsets from any thread.
struct OpenSource {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // As listed, but with the times the handle gave when it was opened: a
  // listing's copy of the times may lag behind the file's own.
  DiskEntry reference;
  // Atomic because Read may fail on several threads at once; the last failure stored is the one
  // Check sees.
  std::atomic<DWORD> read_error{0};
  ~OpenSource() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  // Fills the whole buffer or returns false; a short read just goes round again for the rest. An
  // empty buffer succeeds without touching the file.
  bool Read(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    for (std::size_t got = 0; got < buffer.size();) {
      const std::uint64_t at = offset + got;
      // The offset travels with each call, so threads sharing the handle don't depend on its file
      // position. Offset 0x100000005 is split into OffsetHigh 1 and Offset 5.
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; a 3 GiB buffer takes at
      // least three rounds.
      const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - got, 1u << 30));
      DWORD read = 0;
      if (!ReadFile(handle, buffer.data() + got, want, &read, &where) || read == 0) {
        read_error = read == 0 && GetLastError() == ERROR_SUCCESS ? 0 : GetLastError();
        return false;
      }
      got += read;
    }
    return true;
  }

  std::string Check() const {
    DiskEntry now;
    std::string reason;
    if (!Describe(handle, reference.name, &now, &reason)) return reason;
    // Removed while it was read: it goes when the last handle closes.
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
        (standard.DeletePending || standard.NumberOfLinks == 0)) {
      return "it vanished";
    }
    if (std::string how = HowItChanged(reference, now); !how.empty()) return how;
    const DWORD error = read_error;
    return error != 0 && error != ERROR_HANDLE_EOF ? ErrorText(error) : "";
  }
};

class WindowsInputTree final : public InputTree {
 public:
  explicit WindowsInputTree(std::string source) { folders_.push_back(std::move(source)); }

  bool List(std::uint32_t depth, std::vector<DiskEntry>* entries, std::string* reason) override {
    // Drops the folders left behind since the walk was last at `depth`, where 0 is the source.
    // With "src", "src\a" and "src\a\b" held, depth 1 keeps two and lists "src\a". The minimum
    // keeps resize from adding empty paths.
    folders_.resize(std::min<std::size_t>(folders_.size(), depth + 1));
    return ListFolder(folders_.back(), entries, reason);
  }

  // The path is pushed only after every check has passed, so after a failure the parent is still
  // the last folder and the walk can go on with its next entry.
  bool EnterFolder(std::uint32_t depth, const DiskEntry& folder, std::string* reason) override {
    folders_.resize(std::min<std::size_t>(folders_.size(), depth + 1));
    const std::string path = JoinPath(folders_.back(), folder.name);
    const HANDLE h =
        CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      *reason = LastError();
      return false;
    }
    DiskEntry now;
    const bool described = Describe(h, folder.name, &now, reason);
    CloseHandle(h);
    if (!described) return false;
    if (now.kind != DiskKind::kFolder) {
      *reason = "it is no longer a folder";
      return false;
    }
    // The same name can lead to a different folder if the listed one was moved away and another
    // put there; only the identity tells them apart.
    if (now.identity != folder.identity) {
      *reason = "it was replaced by another folder";
      return false;
    }
    folders_.push_back(path);
    return true;
  }

  std::optional<archive::FileSource> OpenFile(std::uint32_t depth, const DiskEntry& file,
                                              std::string* reason) override {
    folders_.resize(std::min<std::size_t>(folders_.size(), depth + 1));
    // Shared by the two functions handed out below: the handle stays open until the last copy of
    // either is gone, and the early returns close it through the destructor.
    auto open = std::make_shared<OpenSource>();
    open->handle = CreateFileW(WidePath(JoinPath(folders_.back(), file.name)).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (open->handle == INVALID_HANDLE_VALUE) {
      *reason = LastError();
      return std::nullopt;
    }
    DiskEntry now;
    if (!Describe(open->handle, file.name, &now, reason)) return std::nullopt;
    if (now.kind != DiskKind::kFile) {
      *reason = now.kind == DiskKind::kLink ? "it is now a symbolic link"
                                            : "it is no longer a regular file";
      return std::nullopt;
    }
    open->reference = now;
    // Size and identity stay as listed, while the rest comes from the handle. A file replaced or
    // resized between listing and opening is therefore not refused here; the difference shows when
    // Check compares the handle with `reference`.
    open->reference.size = file.size;
    open->reference.identity = file.identity;
    archive::FileSource source;
    source.size = file.size;
    source.read = [open](std::uint64_t offset, std::span<std::uint8_t> buffer) {
      return open->Read(offset, buffer);
    };
    source.check = [open] { return open->Check(); };
    return source;
  }

 private:
  std::vector<std::string> folders_;  // the source, then each folder entered
};

}  // namespace

// Links are followed here, unlike in EnterFolder and OpenFile, so the entry describes what `path`
// leads to. Its name is the whole path as given.
std::optional<DiskEntry> Inspect(const std::string& path, std::string* reason) {
  const HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *reason = LastError();
    return std::nullopt;
  }
  DiskEntry entry;
  const bool described = Describe(h, path, &entry, reason);
  CloseHandle(h);
  if (!described) return std::nullopt;
  return entry;
}

// A link to a folder is accepted as the source: it has the directory attribute itself, and
// ListFolder opens it with links followed.
std::unique_ptr<InputTree> InputTree::Open(const std::string& source, std::string* reason) {
  const DWORD attributes = GetFileAttributesW(WidePath(source).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *reason = attributes == INVALID_FILE_ATTRIBUTES ? LastError() : "not a folder";
    return nullptr;
  }
  return std::make_unique<WindowsInputTree>(source);
}

}  // namespace tool
