// The commands of janken-archive. Each takes the arguments after its name and
// returns the exit status.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/reader.hpp"
#include "index.hpp"

namespace tool {

int PackCommand(const std::vector<std::string>& args);
int ListCommand(const std::vector<std::string>& args);
int TestCommand(const std::vector<std::string>& args);
int CatCommand(const std::vector<std::string>& args);
int ExtractCommand(const std::vector<std::string>& args);
// FUSE on POSIX when built with it (JANKEN_MOUNT); on Windows, and in a
// POSIX build without FUSE, it says it is not available.
int MountCommand(const std::vector<std::string>& args);

// The whole program: the command and its arguments (UTF-8) to the exit status.
int Run(std::vector<std::string> args);

// Opens `path` and reads its table into `index`; reports why not.
bool OpenIndex(const std::string& path, ArchiveIndex* index);

}  // namespace tool
