/*
 * Converts between UTF-8 and UTF-16, and builds the path and error helpers on those conversions.
 * The conversions and the full path each take two calls, one without a buffer for the length and
 * one that fills the string.
 */
#include "archive/win32/wide.hpp"

#include <algorithm>

namespace archive::win32 {

std::wstring Widen(std::string_view utf8) {
  // The system call fails on a length of 0, so empty text is answered without it.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring WidePath(std::string_view path) {
  std::wstring wide = Widen(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  // Below this length every form of path works as it is; beyond it only an
  // absolute one with the prefix does (which then takes no "." or "..").
  constexpr std::size_t kShortEnough = 240;
  if (wide.size() < kShortEnough || wide.starts_with(L"\\\\?\\")) return wide;
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // The first count includes the terminating null and the second does not, so success gives got <
  // n; a larger result means the path outgrew the buffer between the calls.
  if (got == 0 || got >= n) return wide;
  full.resize(got);
  // "\\server\share\f" becomes "\\?\UNC\server\share\f", while "C:\a" just gets the prefix:
  // "\\?\C:\a".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n != 0 ? std::wstring(text, n) : std::wstring();
  // FormatMessageW allocated this buffer, so it is released once its text has been copied.
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L'.' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(error);
  return Narrow(message);
}

}  // namespace archive::win32
