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

// Runs a shell command, collecting its stdout and stderr.
inline ToolRun Shell(std::string command) {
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

inline ToolRun Tool(const std::vector<std::string>& args) {
  std::string command = Quote(ToolPath());
  for (const auto& a : args) command += " " + Quote(a);
  return Shell(command);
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

// `archive` with every `from` in its table block replaced by `to` (same
// length): stored names become whatever a hostile archive might hold.
inline Bytes RenamedInTable(const Bytes& archive, const std::string& from, const std::string& to) {
  Bytes plain = Descrambled(archive);
  const std::uint32_t table = LoadU32(plain.data() + 12);
  for (std::size_t i = table; i + from.size() <= plain.size(); ++i) {
    if (std::equal(from.begin(), from.end(), plain.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(to.begin(), to.end(), plain.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return Scrambled(plain);
}

// Packs one file under a harmless name, then rewrites its stored name in the
// table block to `stored` (same length) to make a hostile archive.
inline Bytes WithStoredName(const std::string& harmless, const std::string& stored,
                            const std::vector<MemoryEntry>& extra = {}) {
  std::vector<MemoryEntry> entries = extra;
  entries.push_back({harmless, "evil", false});
  return RenamedInTable(Pack(entries), harmless.substr(harmless.rfind('/') + 1), stored);
}

// An archive `depth` folders deep, "a/a/a/...", with a file "f" holding "x"
// beside each folder.
inline Bytes DeepArchive(int depth) {
  Bytes bytes;
  ArchiveWriter writer({}, [&](std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  });
  const Bytes x = ToBytes("x");
  int parent = ArchiveWriter::kRoot;
  for (int i = 0; i < depth; ++i) {
    EXPECT_TRUE(writer.AddFile(parent, "f", x));
    parent = writer.AddDirectory(parent, "a").value_or(ArchiveWriter::kRoot);
  }
  EXPECT_TRUE(writer.Finish()) << writer.error();
  return bytes;
}

}  // namespace archive::test
