// Asset paths resolved against the working directory, as the file layer needs
// them for its archive search.
//
// A resolved path has two spellings of equal length with the separators in the
// same places: `real`, as the caller and the working directory spell it (used
// to open candidate archive files), and `upper`, the same with ASCII a-z
// upper-cased (used to identify archives and compare directory prefixes).
// Bytes of 0x80 and above are never touched, so every byte of a UTF-8
// character survives upper-casing. No "." or ".." is left, and there is no
// trailing separator but the root's own.
//
// The rules are the system's: on POSIX a path starts at "/" and "/" separates;
// on Windows a path starts at a drive ("C:\") or, for a network path, at "\\",
// and "\" separates. Both rule sets are plain text work, compiled everywhere
// so that each can be tested everywhere; NormalisePath(path) applies the one
// of the system the program runs on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace archive {

struct NormalisedPath {
  std::string real;
  std::string upper;
  char separator = '/';
  // The root's length: 1 for "/", 3 for "C:\", 2 for the "\\" of a network
  // path. The outermost directory that can stand for an archive ends at the
  // first separator after it.
  std::size_t root_size = 1;
};

// ASCII a-z to A-Z; every other byte is copied unchanged.
std::string UpperCaseAscii(std::string_view text);

// POSIX: resolves `path` ("/" or "\" separators; absolute when it starts with
// one) against `working_directory` (absolute, "/" only: a POSIX name may hold
// a backslash). "." components are dropped, ".." removes the previous
// component but never goes above the root, empty components are dropped.
// Nothing when a relative path meets a working directory that is not absolute.
std::optional<NormalisedPath> NormalisePosixPath(std::string_view path,
                                                 std::string_view working_directory);

// Windows: "/" and "\" both separate, in the path and the working directory
// ("C:\dir" or "\\server\share\dir"). A path that begins with a drive letter
// and ":" starts at that drive's root (the letter upper-cased); one that
// begins with one separator starts at the working directory's drive (for a
// network working directory, its "\\server\share"); one that begins with two
// is a network path and starts at "\\"; any other starts at the working
// directory. ".." never removes the drive. Nothing when a path needs a
// working directory that is neither of the two absolute forms.
std::optional<NormalisedPath> NormaliseWindowsPath(std::string_view path,
                                                   std::string_view working_directory);

// The system's rules against the process's working directory, read now.
std::optional<NormalisedPath> NormalisePath(std::string_view path);

}  // namespace archive
