// The chain of open folders from the top of a tree (pack's source, extract's
// target) down to the folder being read or written, followed in depth-first
// order. Each step down opens one folder relative to its parent (never
// through a symbolic link); going back up opens ".." only where the fd was
// closed to stay under the open-file limit, and checks it is the same folder.
// So the work is linear in the entries however deep they nest, and no path is
// ever resolved from the root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace tool {

class FolderStack {
 public:
  explicit FolderStack(int root_fd);  // takes ownership
  ~FolderStack();
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;

  // The open folder at `depth` (0 is the target) once every deeper one is
  // left; -1 with errno set when it cannot be reopened.
  int At(std::uint32_t depth);
  // Enters `fd`, a folder inside the one at the top.
  void Push(int fd);

 private:
  struct Level {
    int fd;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Level> levels_;
  std::size_t lowest_open_ = 1;  // levels 1 .. lowest_open_ - 1 are closed
};

}  // namespace tool
