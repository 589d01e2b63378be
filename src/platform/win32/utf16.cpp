/*
 * Converts between UTF-8 and UTF-16 with two system calls each way: one to count the units, one to
 * fill a string of that size.
 */
#include "platform/win32/utf16.hpp"

#include <windows.h>

namespace platform::win32 {

std::wstring widen(std::string_view utf8) {
  // The system calls reject a length of 0.
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  // The explicit length means no terminator is counted. A failed count gives an empty string.
  std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), count);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
  if (count > 0) {
    // For CP_UTF8 the last two arguments must be null.
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), count, nullptr, nullptr);
  }
  return utf8;
}

}  // namespace platform::win32
