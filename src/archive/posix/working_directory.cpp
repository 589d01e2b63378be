// The working directory on POSIX, for the file layer's paths.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "archive/asset_path.hpp"

namespace archive {
namespace {

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<NormalisedPath> NormalisePath(std::string_view path) {
  return NormalisePosixPath(path, CurrentDirectory());
}

}  // namespace archive
