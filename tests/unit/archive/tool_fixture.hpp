// Running the janken-archive binary from a test, and small helpers for the
// trees and archives the tool tests work on.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace archive::test {

namespace fs = std::filesystem;

// The build passes the packer's path (and builds it before the tests); the
// environment may point elsewhere.
inline std::string ToolPath() {
  if (const char* env = std::getenv("JANKEN_ARCHIVE_TOOL")) return env;
  return JANKEN_ARCHIVE_TOOL;
}

struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline ToolRun Tool(const std::vector<std::string>& args) {
  std::string command = Quote(ToolPath());
  for (const auto& a : args) command += " " + Quote(a);
  command += " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    run.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path.string(), ToBytes(text));
}

// Every regular file below `root`, by relative path.
inline std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    files[rel + (e.is_directory() ? "/" : "")] =
        e.is_directory() ? Bytes{} : ReadBytes(e.path().string());
  }
  return files;
}

}  // namespace archive::test
