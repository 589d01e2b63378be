// The archive layer's one seam to the system's files. SystemFile is a
// read-only regular file of fixed size, read at offsets so that no position is
// shared between its readers; posix/ and win32/ each implement it. Paths are
// UTF-8 on every system. LooseFile, a loose file on disk as a stream, is built
// on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/stream.hpp"

namespace archive {

enum class FileOpenStatus {
  kOk,
  kMissing,     // no such file (or a folder on the way is missing)
  kUnreadable,  // it exists but cannot be opened or examined
  kNotRegular,  // a folder, a device, a pipe...
};

class SystemFile {
 public:
  SystemFile() = default;
  ~SystemFile();
  SystemFile(SystemFile&& other) noexcept;
  SystemFile& operator=(SystemFile&& other) noexcept;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  // Opens the regular file at `path` (UTF-8) for reading; opening never waits
  // (a pipe does not block until a writer comes). Others may read the file
  // meanwhile. `reason` gets the system's words for a failure.
  static FileOpenStatus Open(const std::string& path, SystemFile* file,
                             std::string* reason = nullptr);

  bool is_open() const { return handle_ != kClosed; }
  // The size when the file was opened.
  std::uint64_t size() const { return size_; }
  // Whether the file's size or last write time is no longer what it was when
  // it was opened: it was written to, cut or grown since (an archive
  // overwritten in place). Renaming or removing it changes neither: the
  // bytes are still the ones opened. True when the system cannot tell.
  bool Changed() const;
  // Reads n bytes at `offset`, retrying short reads and interruptions; returns
  // the bytes read (fewer at the end of the file or on an error). Safe to call
  // from several threads at once.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;

 private:
  static constexpr std::intptr_t kClosed = -1;
  void Close();

  std::intptr_t handle_ = kClosed;  // the system's descriptor or handle
  std::uint64_t size_ = 0;
  std::uint64_t written_ = 0;  // the last write time when opened, in the system's units
};

// A loose file as a stream. Its size is taken when it is opened; a file that
// shrinks later delivers what is still there. Once the file has changed since
// it was opened, every read delivers nothing, so that a reader (a clip that
// plays on, an archive's table) never mixes in bytes that were not there when
// it began; the read that meets the change delivers nothing either, as its
// bytes may be the new ones.
class LooseFile final : public Stream {
 public:
  // nullptr when `path` cannot be opened or is not a regular file, with the
  // reason in `status` when it is given; throws std::bad_alloc, with nothing
  // left open, when there is no memory for it.
  static std::unique_ptr<LooseFile> Open(const char* path, FileOpenStatus* status = nullptr);

 private:
  explicit LooseFile(SystemFile file) : Stream(file.size()), file_(std::move(file)) {}
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;

  SystemFile file_;
  std::atomic<bool> changed_{false};  // read from any number of threads
};

}  // namespace archive
