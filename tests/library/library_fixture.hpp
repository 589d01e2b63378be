// What the C API's tests share: handles that close themselves, archives made
// by the janken-archive packer from a tree of files, and a folder's listing.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "janken/archive.h"
#include "unit/archive/tool_fixture.hpp"

namespace library_test {

using archive::test::Bytes;
using archive::test::TempDir;
namespace fs = std::filesystem;

struct CloseArchive {
  void operator()(jka_archive* a) const { jka_close(a); }
};
struct CloseFile {
  void operator()(jka_file* f) const { jka_file_close(f); }
};
struct CloseWriter {
  void operator()(jka_writer* w) const { jka_writer_close(w); }
};
using Archive = std::unique_ptr<jka_archive, CloseArchive>;
using File = std::unique_ptr<jka_file, CloseFile>;
using Writer = std::unique_ptr<jka_writer, CloseWriter>;

inline Archive OpenArchive(const std::string& path) {
  jka_archive* a = nullptr;
  EXPECT_EQ(jka_open(path.c_str(), &a), JKA_OK) << jka_error_message();
  return Archive(a);
}

inline File OpenFile(const jka_archive* a, const std::string& path) {
  jka_file* f = nullptr;
  EXPECT_EQ(jka_file_open(a, path.c_str(), &f), JKA_OK) << path << ": " << jka_error_message();
  return File(f);
}

// The whole content through jka_read_file, or nullopt with the result in `result`.
inline std::optional<std::string> ReadWhole(const jka_archive* a, const std::string& path,
                                            jka_result* result = nullptr) {
  void* data = nullptr;
  size_t size = 0;
  const jka_result r = jka_read_file(a, path.c_str(), &data, &size);
  if (result != nullptr) *result = r;
  if (r != JKA_OK) return std::nullopt;
  std::string content(static_cast<const char*>(data), size);
  EXPECT_EQ(static_cast<const char*>(data)[size], '\0');
  jka_free(data);
  return content;
}

// Reads a file handle to its end in pieces of `chunk` bytes.
inline std::string ReadStream(jka_file* f, std::size_t chunk = 7) {
  std::string out;
  std::string buffer(chunk, '\0');
  while (std::size_t got = jka_file_read(f, buffer.data(), chunk)) out.append(buffer, 0, got);
  return out;
}

// Writes `files` (relative path -> content) below `dir`/tree and packs the tree
// with the packer into `dir`/`name`; `options` go before the operands.
inline std::string PackTree(const TempDir& dir, const std::map<std::string, std::string>& files,
                            const std::string& name = "a.DXA",
                            const std::vector<std::string>& options = {}) {
  const fs::path tree = dir.path() / ("tree-" + name);
  for (const auto& [path, content] : files) archive::test::WriteText(tree / path, content);
  const std::string archive = dir / name;
  std::vector<std::string> args = {"pack"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(tree.string());
  args.push_back(archive);
  const auto run = archive::test::Tool(args);
  EXPECT_EQ(run.status, 0) << run.output;
  return archive;
}

struct Listed {
  std::string name;
  bool directory;
  bool operator==(const Listed&) const = default;
  friend void PrintTo(const Listed& l, std::ostream* os) {
    *os << l.name << (l.directory ? "/" : "");
  }
};

inline std::vector<Listed> List(const jka_archive* a, const std::string& path,
                                jka_result* result = nullptr) {
  std::vector<Listed> listed;
  const jka_result r = jka_enumerate(
      a, path.c_str(),
      [](void* user, const char* name, const jka_stat* stat) {
        static_cast<std::vector<Listed>*>(user)->push_back({name, stat->is_directory != 0});
        return 0;
      },
      &listed);
  if (result != nullptr) *result = r;
  return listed;
}

}  // namespace library_test
