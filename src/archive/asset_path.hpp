// Asset paths resolved against the working directory, as the file layer needs
// them for its archive search.
//
// A resolved path has two spellings of equal length with the separators in the
// same places: `real`, as the caller and the working directory spell it (used
// to open candidate archive files), and `upper`, the same with ASCII a-z
// upper-cased (used to identify archives and compare directory prefixes).
// Bytes of 0x80 and above are never touched, so every byte of a UTF-8
// character survives upper-casing. Both start with "/" and use "/" between
// components, with no "." or ".." left and no trailing separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace archive {

struct NormalisedPath {
  std::string real;
  std::string upper;
};

// ASCII a-z to A-Z; every other byte is copied unchanged.
std::string UpperCaseAscii(std::string_view text);

// Resolves `path` ("/" or "\" separators; absolute when it starts with one)
// against `working_directory` (absolute). "." components are dropped, ".."
// removes the previous component but never goes above the root, empty
// components are dropped. Returns nothing when a relative path meets a
// working directory that is not absolute.
std::optional<NormalisedPath> NormalisePath(std::string_view path,
                                            std::string_view working_directory);

// The same against the process's current working directory, read now.
std::optional<NormalisedPath> NormalisePath(std::string_view path);

}  // namespace archive
