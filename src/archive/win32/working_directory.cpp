// The working directory on Windows, read as UTF-16, for the file layer's paths.
#include "archive/asset_path.hpp"
#include "archive/win32/wide.hpp"

namespace archive {
namespace {

std::string CurrentDirectory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buffer(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, buffer.data());
  if (got == 0 || got >= n) return {};
  buffer.resize(got);
  return win32::Narrow(buffer);
}

}  // namespace

std::optional<NormalisedPath> NormalisePath(std::string_view path) {
  return NormaliseWindowsPath(path, CurrentDirectory());
}

}  // namespace archive
