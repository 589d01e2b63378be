// Small helpers shared by the archive tests: a temporary folder, files, and
// archives made by our own writer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/format.hpp"
#include "archive/key.hpp"
#include "archive/writer.hpp"

namespace archive::test {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "janken-archive-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Pack(const std::vector<MemoryEntry>& entries, const WriterOptions& options = {}) {
  std::string error;
  auto bytes = PackInMemory(entries, options, &error);
  if (!bytes) ADD_FAILURE() << "packing failed: " << error;
  return bytes.value_or(Bytes{});
}

// Text that compresses well, with repeats at short and long distances.
inline std::string Compressible(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i)
    s += "line " + std::to_string(i % 50) + " グーチョキパー\n";
  s.resize(n);
  return s;
}

// Bytes that do not compress.
inline std::string Noise(std::size_t n, std::uint32_t seed = 1) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// Plain (descrambled) view of an archive, for tests that edit fields.
inline Bytes Descrambled(Bytes bytes, const ArchiveKey& key = kArchiveKey) {
  ScrambleBytes(bytes, 0, key);
  return bytes;
}
inline Bytes Scrambled(Bytes bytes, const ArchiveKey& key = kArchiveKey) {
  ScrambleBytes(bytes, 0, key);
  return bytes;
}

}  // namespace archive::test
