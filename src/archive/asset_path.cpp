#include "archive/asset_path.hpp"

#include <algorithm>
#include <vector>

#include "archive/bytes.hpp"

namespace archive {
namespace {

using Parts = std::vector<std::string_view>;

// Applies the components of `text` to `parts`, which keeps its first `fixed`
// components (a drive) whatever ".." says. In UTF-8 no byte of a multi-byte
// character is below 0x80, so a separator byte is always a separator.
void AppendComponents(std::string_view text, bool backslash_separates, std::size_t fixed,
                      Parts& parts) {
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
      if (parts.size() > fixed) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
}

// `root` followed by the parts, `separator` between them.
NormalisedPath Join(std::string root, const Parts& parts, std::size_t first, char separator) {
  NormalisedPath out;
  out.separator = separator;
  out.real = std::move(root);
  out.root_size = out.real.size();
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) out.real += separator;
    out.real += parts[i];
  }
  out.upper = UpperCaseAscii(out.real);
  return out;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool StartsWithDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

bool StartsNetwork(std::string_view path) {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// A Windows working directory as its root and parts: "C:" and the folders, or
// "" for a network one, whose first two parts are its server and share. The
// system may hand it out with the "\\?\" prefix of long paths.
bool SplitWindowsDirectory(std::string_view dir, std::string* drive, Parts* parts) {
  if (dir.starts_with("\\\\?\\UNC\\")) {
    dir.remove_prefix(8);
    AppendComponents(dir, true, 0, *parts);
    drive->clear();
    return true;
  }
  if (dir.starts_with("\\\\?\\")) dir.remove_prefix(4);
  if (StartsWithDrive(dir)) {
    *drive = {static_cast<char>(dir[0] & ~0x20), ':'};
    AppendComponents(dir.substr(2), true, 0, *parts);
    return true;
  }
  if (StartsNetwork(dir)) {
    drive->clear();
    AppendComponents(dir.substr(2), true, 0, *parts);
    return true;
  }
  return false;
}

}  // namespace

std::string UpperCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::optional<NormalisedPath> NormalisePosixPath(std::string_view path,
                                                 std::string_view working_directory) {
  Parts parts;
  if (path.empty() || !IsSeparator(path.front())) {
    if (working_directory.empty() || working_directory.front() != '/') return std::nullopt;
    AppendComponents(working_directory, false, 0, parts);
  }
  AppendComponents(path, true, 0, parts);
  return Join("/", parts, 0, '/');
}

std::optional<NormalisedPath> NormaliseWindowsPath(std::string_view path,
                                                   std::string_view working_directory) {
  std::string drive;  // "C:", or "" for a network path
  Parts parts;
  if (StartsWithDrive(path)) {
    drive = {static_cast<char>(path[0] & ~0x20), ':'};
    path.remove_prefix(2);
  } else if (StartsNetwork(path)) {
    path.remove_prefix(2);
  } else {
    Parts directory;
    if (!SplitWindowsDirectory(working_directory, &drive, &directory)) return std::nullopt;
    const bool from_drive = !path.empty() && IsSeparator(path.front());
    // The drive of a network working directory is its server and share.
    const std::size_t keep = from_drive ? (drive.empty() ? 2 : 0) : directory.size();
    parts.assign(directory.begin(),
                 directory.begin() + static_cast<std::ptrdiff_t>(std::min(keep, directory.size())));
  }
  AppendComponents(path, true, 0, parts);
  return Join(drive.empty() ? "\\\\" : drive + "\\", parts, 0, '\\');
}

}  // namespace archive
