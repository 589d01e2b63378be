// mount in a build made without FUSE (JANKEN_MOUNT=OFF): the command says so.
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"

namespace tool {

int MountCommand(const std::vector<std::string>&) {
  Error(
      "mount is not available: this janken-archive was built without FUSE (JANKEN_MOUNT=OFF); "
      "use 'extract' or 'cat' instead");
  return kExitFailure;
}

}  // namespace tool
