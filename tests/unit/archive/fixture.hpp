// Small helpers shared by the archive tests: a temporary folder, files, and
// archives made by our own writer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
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

// Paths in the tests are UTF-8, as in the program. A std::filesystem::path
// made from a narrow string takes the system's code page on Windows, so names
// go through these two whenever they cross into or out of a path.
inline std::filesystem::path U8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A new folder of its own below `parent` (the system's temporary folder when
// empty), whose name starts with `prefix`.
inline std::filesystem::path MakeTempDir(const std::string& prefix,
                                         std::filesystem::path parent = {}) {
  if (parent.empty()) parent = std::filesystem::temp_directory_path();
  auto seed = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const auto dir = parent / (prefix + std::to_string(seed >> 40));
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) return dir;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

class TempDir {
 public:
  TempDir() : path_(MakeTempDir("janken-archive-")) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return Utf8(path_ / U8(name)); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(U8(path).parent_path());
  std::ofstream out(U8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(U8(path), std::ios::binary);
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
