// The packer's seams on Windows (the tree it reads is in input_tree.cpp):
// every call takes a wide path (UTF-8 inside the program, UTF-16 here), so
// any name works on any system code page. The archive is a new file renamed
// over the target; extraction goes folder by folder, refusing links in place
// of folders; the console takes UTF-8 and the progress line's escape
// sequences.
#include "system.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>

#include "archive/bytes.hpp"
#include "archive/printable.hpp"
#include "archive/win32/wide.hpp"
#include "console_signals.hpp"
#include "join_path.hpp"

namespace tool {
namespace {

using archive::win32::ErrorText;
using archive::win32::FileTime;
using archive::win32::WidePath;

std::string LastError() { return ErrorText(GetLastError()); }

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(WidePath(path).c_str()); }

// Marks an open file (opened with DELETE access) to be removed when its last
// handle closes (`remove`), or takes the mark back. However the program ends
// (a console event, TerminateProcess, a signal under Wine that no console
// handler sees, a crash), the system closes its handles, so a half-written
// file marked so never outlives it.
bool RemoveWhenClosed(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------

struct NewArchiveFile::System {
  std::string target;
  std::wstring place;  // what the new file is renamed to
  std::wstring path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD write_error = 0;
  bool committed = false;
  std::string reason;
  FileIdentity identity;
};

namespace {

// Six letters or digits, different at every call and in every process.
std::wstring UniqueSuffix(unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::uint64_t seed = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                       GetTickCount64() ^ (std::uint64_t{counter++} << 16) ^ attempt;
  static constexpr wchar_t kDigits[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring suffix;
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    suffix += kDigits[(seed >> 33) % 62];
  }
  return suffix;
}

// The file an archive is written to in place of `target`: `target` itself
// when nothing or a regular file is there, the regular file a symbolic link
// there leads to (the link stays), or nullopt with the reason for anything
// else (a folder, a device such as NUL), which a rename would destroy or fail
// on.
std::optional<std::wstring> ArchivePlace(const std::string& target, std::string* reason) {
  const std::wstring wide = WidePath(target);
  const DWORD own = GetFileAttributesW(wide.c_str());
  const bool link = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Opened, links followed, to see what is there.
  const HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (!link && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return wide;
    *reason = link ? "it is a symbolic link that leads to no file (" + ErrorText(error) + ")"
                   : ErrorText(error);
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  std::wstring place = wide;
  if (disk && link) {
    const DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
    place.assign(n, L'\0');
    const DWORD got = GetFinalPathNameByHandleW(h, place.data(), n, FILE_NAME_NORMALIZED);
    place.resize(got < n ? got : 0);
  }
  CloseHandle(h);
  if (!disk) {
    *reason = std::string(link ? "it is a symbolic link to " : "it is ") +
              ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a folder" : "a device") +
              ", not " + (link ? "to " : "") + "a regular file";
    return std::nullopt;
  }
  if (place.empty()) {
    *reason = "cannot follow the symbolic link: " + LastError();
    return std::nullopt;
  }
  return place;
}

}  // namespace

NewArchiveFile::NewArchiveFile(const std::string& target) : system_(std::make_unique<System>()) {
  System& s = *system_;
  s.target = target;
  const auto place = ArchivePlace(target, &s.reason);
  if (!place) return;
  s.place = *place;
  const std::wstring base = s.place + L".";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Appended, not added: "a + b" here trips a false -Wrestrict in GCC 12.
    s.path = base;
    s.path.append(UniqueSuffix(attempt));
    const win32::InterruptsHeld held;  // until the new file is watched
    // FILE_SHARE_DELETE lets the interruption handler remove it while open.
    s.handle = CreateFileW(s.path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.handle != INVALID_HANDLE_VALUE) {
      RemoveWhenClosed(s.handle, true);
      win32::RemoveOnInterrupt(s.path);
      break;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (s.handle == INVALID_HANDLE_VALUE) {
    s.reason = LastError();
  } else if (GetFileInformationByHandle(s.handle, &info)) {
    s.identity = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }
}

NewArchiveFile::~NewArchiveFile() {
  System& s = *system_;
  if (s.handle != INVALID_HANDLE_VALUE) CloseHandle(s.handle);
  if (!s.committed && s.reason.empty()) DeleteFileW(s.path.c_str());
  win32::KeepOnInterrupt();
}

bool NewArchiveFile::created() const { return system_->reason.empty(); }
const std::string& NewArchiveFile::reason() const { return system_->reason; }
FileIdentity NewArchiveFile::identity() const { return system_->identity; }

bool NewArchiveFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  System& s = *system_;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(s.handle, bytes.data() + done, want, &written, &where) || written == 0) {
      s.write_error = written == 0 && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError();
      return false;
    }
    done += written;
  }
  return true;
}

std::string NewArchiveFile::WriteError() const {
  return system_->write_error == 0 ? "" : ErrorText(system_->write_error);
}

bool NewArchiveFile::Commit(std::string* message) {
  System& s = *system_;
  // Kept once it is whole: the mark goes before the handle closes.
  const bool flushed = FlushFileBuffers(s.handle) != 0 && RemoveWhenClosed(s.handle, false);
  const DWORD flush_error = GetLastError();
  CloseHandle(s.handle);
  s.handle = INVALID_HANDLE_VALUE;
  if (!flushed) {
    *message = "cannot write " + archive::PrintablePath(s.target) + ": " + ErrorText(flush_error);
    return false;
  }
  if (!MoveFileExW(s.path.c_str(), s.place.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *message = "cannot rename " + archive::PrintablePath(archive::win32::Narrow(s.path)) + " to " +
               archive::PrintablePath(s.target) + ": " + LastError();
    return false;
  }
  s.committed = true;
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// The bytes go to `written`, a hidden name beside `path`, which takes its
// place only once complete: a failed or killed extract never leaves a part
// of a file under its real name, and a file that was there stays as it was.
class WindowsOutputFile final : public OutputFile {
 public:
  WindowsOutputFile(HANDLE handle, std::wstring written, std::wstring path)
      : handle_(handle), written_(std::move(written)), path_(std::move(path)) {}
  ~WindowsOutputFile() override {
    if (!finished_) {
      if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
      DeleteFileW(written_.c_str());
    }
    win32::KeepOnInterrupt();
  }

  bool Write(std::span<const std::uint8_t> bytes, std::string* message) override {
    for (std::size_t done = 0; done < bytes.size();) {
      const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data() + done, want, &written, nullptr) || written == 0) {
        *message = "cannot write the file: " + LastError();
        return false;
      }
      done += written;
    }
    return true;
  }

  bool Finish(const archive::EntryTimes& times, std::string* message) override {
    if (times.last_write != 0) {
      const FILETIME creation = FileTime(times.creation);
      const FILETIME access = FileTime(times.last_access);
      const FILETIME write = FileTime(times.last_write);
      SetFileTime(handle_, times.creation != 0 ? &creation : nullptr, &access, &write);
    }
    // Kept once it is whole: the mark goes before the handle closes.
    const bool kept = RemoveWhenClosed(handle_, false);
    const DWORD keep_error = GetLastError();
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    if (!kept || !closed) {
      *message = "cannot write the file: " + (kept ? LastError() : ErrorText(keep_error));
      return false;
    }
    // A read-only file is replaced as any other; a link is replaced, not
    // followed.
    const DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      SetFileAttributesW(path_.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(written_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      *message = "cannot replace it: " + LastError();
      return false;
    }
    finished_ = true;
    return true;
  }

 private:
  HANDLE handle_;
  std::wstring written_;
  std::wstring path_;
  bool finished_ = false;
};

// Windows has no folder descriptors to work from: each folder is kept by its
// path, and a name is only ever created or entered after checking that what
// is there is a real folder, not a link to one.
class WindowsOutputTree final : public OutputTree {
 public:
  explicit WindowsOutputTree(std::string target) { folders_.push_back(std::move(target)); }

  bool EnterFolder(std::uint32_t depth, const std::string& name, std::string* message) override {
    folders_.resize(std::min<std::size_t>(folders_.size(), depth + 1));
    const std::string path = JoinPath(folders_.back(), name);
    if (!CreateDirectoryW(WidePath(path).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      *message = "cannot create the folder: " + LastError();
      return false;
    }
    if (!IsRealFolder(AttributesOf(path))) {
      *message = "exists and is not a folder";
      return false;
    }
    folders_.push_back(path);
    return true;
  }

  std::unique_ptr<OutputFile> MakeFile(std::uint32_t depth, const std::string& name,
                                       std::string* message) override {
    folders_.resize(std::min<std::size_t>(folders_.size(), depth + 1));
    const std::wstring path = WidePath(JoinPath(folders_.back(), name));
    const win32::InterruptsHeld held;  // until the new file is watched
    auto create = [&](const std::wstring& at) {
      // A link at the name is not followed: CREATE_NEW fails on it as on any
      // name that exists.
      const HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h != INVALID_HANDLE_VALUE) RemoveWhenClosed(h, true);
      return h;
    };
    if (IsRealFolder(GetFileAttributesW(path.c_str()))) {
      *message = "cannot replace it: it is a folder";
      return nullptr;
    }
    // Written beside it, under a hidden name of its own, and renamed by Finish.
    std::wstring written;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      written = WidePath(JoinPath(
          folders_.back(), ".janken-archive-" + archive::win32::Narrow(UniqueSuffix(attempt))));
      h = create(written);
      if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
      *message = "cannot create the file: " + LastError();
      return nullptr;
    }
    win32::RemoveOnInterrupt(written);
    return std::make_unique<WindowsOutputFile>(h, written, path);
  }

 private:
  std::vector<std::string> folders_;  // the target, then each folder entered
};

}  // namespace

std::unique_ptr<OutputTree> OutputTree::Open(const std::string& target, std::string* message) {
  if (!CreateDirectoryW(WidePath(target).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    *message = "cannot create " + archive::PrintablePath(target) + ": " + LastError();
    return nullptr;
  }
  const DWORD attributes = AttributesOf(target);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *message = archive::PrintablePath(target) + ": cannot open the folder: " +
               (attributes == INVALID_FILE_ATTRIBUTES ? LastError() : "not a folder");
    return nullptr;
  }
  return std::make_unique<WindowsOutputTree>(target);
}

std::string SystemRefusesName(const std::string& name) {
  if (name.find_first_of("<>:\"|?*") != std::string::npos)
    return "Windows does not allow the characters < > : \" | ? * in names";
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "Windows drops a dot or space at the end of a name";
  // The devices' names, alone or before an extension, in any case.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = archive::UpperAscii(c);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (stem == device) return "Windows keeps the name " + stem + " for a device";
  }
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
      stem[3] <= '9') {
    return "Windows keeps the name " + stem + " for a device";
  }
  return "";
}

// ---------------------------------------------------------------------------

bool WriteStandardOutput(const std::uint8_t* data, std::size_t n, std::string* reason) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (n > 0) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(out, data, want, &written, nullptr) || written == 0) {
      *reason = LastError();
      return false;
    }
    data += written;
    n -= written;
  }
  return true;
}

bool StandardErrorIsTerminal() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(err, &mode)) return false;
  // The progress line moves the cursor with escape sequences.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool LocalTime(std::int64_t seconds, std::tm* out) {
  const auto t = static_cast<std::time_t>(seconds);
  return localtime_s(out, &t) == 0;
}

}  // namespace tool
