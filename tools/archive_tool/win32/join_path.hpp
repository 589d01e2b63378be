// Paths on Windows, where folders are kept by their full paths rather than
// opened from their parents.
#pragma once

#include <string>

namespace tool {

// `name` inside the folder `folder`, with one separator between them.
inline std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + "\\" + name;
}

}  // namespace tool
