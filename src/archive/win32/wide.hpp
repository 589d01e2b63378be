// UTF-8 inside the program, UTF-16 at every call into Windows: the
// conversions, the path form the wide file functions take, and the system's
// words for an error. Shared by the archive layer's and the packer's Windows
// code; nothing outside a win32/ folder includes it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace archive::win32 {

// Exact conversions; invalid input becomes U+FFFD, as the system does.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// `path` (UTF-8, "/" or "\" between names) as the wide file functions take
// it: backslashes only, and a long one made absolute with the "\\?\" prefix
// so that it may pass MAX_PATH.
std::wstring WidePath(std::string_view path);

// The system's message for an error code (GetLastError), in UTF-8, one line.
std::string ErrorText(DWORD error);

// FILETIME as one 64-bit count of 100 ns ticks since 1601, and back.
inline unsigned long long Ticks(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline FILETIME FileTime(unsigned long long ticks) {
  return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace archive::win32
