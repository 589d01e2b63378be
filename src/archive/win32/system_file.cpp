// SystemFile on Windows: a handle opened by its wide path, read with ReadFile
// at an explicit offset.
#include <algorithm>

#include "archive/file_io.hpp"
#include "archive/win32/wide.hpp"

namespace archive {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The last write time in 100 ns ticks.
std::uint64_t WriteTime(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
         info.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

FileOpenStatus SystemFile::Open(const std::string& path, SystemFile* file, std::string* reason) {
  // Readers may share the file, and it may be renamed or removed while open
  // (as on POSIX); nobody may write to it meanwhile.
  const HANDLE h =
      CreateFileW(win32::WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (reason != nullptr) *reason = win32::ErrorText(error);
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
                         error == ERROR_BAD_NET_NAME || error == ERROR_DIRECTORY;
    if (missing) return FileOpenStatus::kMissing;
    // A folder cannot be opened this way at all: say what it is.
    const DWORD attributes = GetFileAttributesW(win32::WidePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return FileOpenStatus::kNotRegular;
    return FileOpenStatus::kUnreadable;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (reason != nullptr) *reason = "not a regular file";
    CloseHandle(h);
    return FileOpenStatus::kNotRegular;
  }
  file->Close();
  file->handle_ = reinterpret_cast<std::intptr_t>(h);
  file->size_ = SizeOf(info);
  file->written_ = WriteTime(info);
  return FileOpenStatus::kOk;
}

// Nobody may write to the file while it is open here (it is opened without
// write sharing), but the answer costs little.
bool SystemFile::Changed() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(AsHandle(handle_), &info)) return true;
  return SizeOf(info) != size_ || WriteTime(info) != written_;
}

void SystemFile::Close() {
  if (handle_ != kClosed) CloseHandle(AsHandle(handle_));
  handle_ = kClosed;
}

std::size_t SystemFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    const std::uint64_t at = offset + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(AsHandle(handle_), out + got, want, &read, &where) || read == 0) break;
    got += read;
  }
  return got;
}

}  // namespace archive
