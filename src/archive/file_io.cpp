#include "archive/file_io.hpp"

#include <new>

namespace archive {

SystemFile::SystemFile(SystemFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_), written_(other.written_) {
  other.handle_ = kClosed;
}

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    size_ = other.size_;
    written_ = other.written_;
    other.handle_ = kClosed;
  }
  return *this;
}

SystemFile::~SystemFile() { Close(); }

std::unique_ptr<LooseFile> LooseFile::Open(const char* path, FileOpenStatus* status) {
  SystemFile file;
  const FileOpenStatus opened = SystemFile::Open(path, &file);
  if (status != nullptr) *status = opened;
  if (opened != FileOpenStatus::kOk) return nullptr;
  // On bad_alloc the file closes as `file` goes.
  return std::unique_ptr<LooseFile>(new LooseFile(std::move(file)));
}

std::size_t LooseFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  if (changed_.load(std::memory_order_relaxed)) return 0;
  const std::size_t got = file_.ReadAt(offset, out, n);
  // Asked after the read: a write that the read may have seen has changed
  // the file's time by then.
  if (file_.Changed()) {
    changed_.store(true, std::memory_order_relaxed);
    return 0;
  }
  return got;
}

}  // namespace archive
