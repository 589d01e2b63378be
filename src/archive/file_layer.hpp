// The asset file layer: every file the platform's loaders open goes through
// here. An archive named after a directory on the file's path (the directory's
// path + ".DXA") stands in for that directory; only when there is none is the
// loose file opened. Streams are small integer handles into a fixed table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "archive/stream.hpp"  // the seek origins

namespace archive {

// Where the layer writes its diagnostics (one line per call, no line end).
using LogSink = std::function<void(std::string_view)>;

// Sizes of the two fixed tables. Archives no stream uses any more stay open
// until their table is full.
inline constexpr int kMaxOpenStreams = 512;
inline constexpr int kMaxOpenArchives = 512;

class FileLayer {
 public:
  explicit FileLayer(LogSink log = {});
  ~FileLayer();
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;

  // Opens `path` (UTF-8, relative to the working directory or absolute, "/"
  // or "\" separators) read-only. Returns a stream handle >= 0, or -1. A file
  // missing from the archive that stands in for its directory fails silently;
  // with every stream slot taken, or no memory for the stream, the failure is
  // logged.
  int Open(const char* path);

  // Reads up to n bytes at the current position; returns the bytes delivered.
  std::size_t Read(int stream, void* buffer, std::size_t n);

  // Moves the position (clamped to 0..size) and clears the at-end flag.
  // Returns 0, or -1 for a bad handle.
  int Seek(int stream, std::int64_t offset, int origin);

  // The current position, or -1 for a bad handle.
  std::int64_t Tell(int stream) const;

  // True once a read was attempted at the end, until the next seek.
  bool AtEnd(int stream) const;

  // Releases the stream. Returns 0, or -1 for a bad handle.
  int Close(int stream);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace archive
