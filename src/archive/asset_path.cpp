#include "archive/asset_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace archive {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Applies the components of `text` to `parts`. Asset paths may use "\" as well
// as "/"; the working directory comes from the system, where only "/" separates
// (a Linux name may hold a backslash). In UTF-8 no byte of a multi-byte
// character is below 0x80, so a separator byte is always a separator.
void AppendComponents(std::string_view text, bool backslash_separates,
                      std::vector<std::string_view>& parts) {
  auto separates = [backslash_separates](char c) {
    return c == '/' || (backslash_separates && c == '\\');
  };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separates(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !separates(text[i])) ++i;
    std::string_view part = text.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
}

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

std::string UpperCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<NormalisedPath> NormalisePath(std::string_view path,
                                            std::string_view working_directory) {
  std::vector<std::string_view> parts;
  if (path.empty() || !IsSeparator(path.front())) {
    if (working_directory.empty() || working_directory.front() != '/') return std::nullopt;
    AppendComponents(working_directory, false, parts);
  }
  AppendComponents(path, true, parts);

  NormalisedPath out;
  for (std::string_view part : parts) {
    out.real += '/';
    out.real += part;
  }
  if (out.real.empty()) out.real.push_back('/');  // the root itself
  out.upper = UpperCaseAscii(out.real);
  return out;
}

std::optional<NormalisedPath> NormalisePath(std::string_view path) {
  return NormalisePath(path, CurrentDirectory());
}

}  // namespace archive
