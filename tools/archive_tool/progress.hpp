// A progress line on stderr for long commands: files and bytes done, speed and
// time left, redrawn at most ten times a second. Nothing at all when stderr is
// not a terminal, so logs and pipes stay clean.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

class Progress {
 public:
  // `verb` starts the line ("packing"); the totals are what 100% means.
  Progress(std::string verb, std::size_t total_files, std::uint64_t total_bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts one more file (or part of one) done.
  void Add(std::size_t files, std::uint64_t bytes);
  // Clears the line, so that a message or the summary starts on a clean line.
  void Clear();

  // The line as drawn, for a given moment; public for tests.
  static std::string Line(const std::string& verb, std::size_t files, std::size_t total_files,
                          std::uint64_t bytes, std::uint64_t total_bytes, double seconds);

 private:
  void Draw(bool force);

  bool enabled_;
  std::string verb_;
  std::size_t total_files_;
  std::uint64_t total_bytes_;
  std::size_t files_ = 0;
  std::uint64_t bytes_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace tool
