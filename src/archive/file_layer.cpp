#include "archive/file_layer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

namespace archive {
namespace {

// A loose file on disk, read with pread so the position is ours.
struct LooseFile {
  int fd = -1;
  std::int64_t size = 0;
};

struct Stream {
  LooseFile loose;
  std::int64_t position = 0;
  bool at_end = false;
};

}  // namespace

struct FileLayer::State {
  LogSink log;
  std::array<std::optional<Stream>, kMaxOpenStreams> streams;

  Stream* Find(int handle) {
    if (handle < 0 || handle >= kMaxOpenStreams || !streams[handle]) return nullptr;
    return &*streams[handle];
  }
  void Log(std::string_view line) const {
    if (log) log(line);
  }
};

FileLayer::FileLayer(LogSink log) : state_(std::make_unique<State>()) {
  state_->log = std::move(log);
}

FileLayer::~FileLayer() {
  for (int i = 0; i < kMaxOpenStreams; ++i) Close(i);
}

int FileLayer::Open(const char* path) {
  auto free_slot = std::find_if(state_->streams.begin(), state_->streams.end(),
                                [](const auto& s) { return !s.has_value(); });
  if (free_slot == state_->streams.end()) {
    state_->Log("同時に開けるファイルの数が限界を超えました");
    return -1;
  }
  if (path == nullptr) return -1;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  free_slot->emplace(Stream{LooseFile{fd, static_cast<std::int64_t>(st.st_size)}, 0, false});
  return static_cast<int>(free_slot - state_->streams.begin());
}

std::size_t FileLayer::Read(int handle, void* buffer, std::size_t n) {
  Stream* s = state_->Find(handle);
  if (s == nullptr || buffer == nullptr) return 0;
  if (s->at_end) return 0;
  if (s->position >= s->loose.size) {
    s->at_end = true;
    return 0;
  }
  std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n),
                                                       s->loose.size - s->position));
  std::size_t got = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (got < want) {
    ssize_t r = ::pread(s->loose.fd, out + got, want - got, s->position + got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  s->position += static_cast<std::int64_t>(got);
  s->at_end = false;
  return got;
}

int FileLayer::Seek(int handle, std::int64_t offset, int origin) {
  Stream* s = state_->Find(handle);
  if (s == nullptr) return -1;
  std::int64_t base = origin == kSeekCur ? s->position : origin == kSeekEnd ? s->loose.size : 0;
  std::int64_t target = base;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : s->loose.size;
  s->position = std::clamp<std::int64_t>(target, 0, s->loose.size);
  s->at_end = false;
  return 0;
}

std::int64_t FileLayer::Tell(int handle) const {
  Stream* s = state_->Find(handle);
  return s == nullptr ? -1 : s->position;
}

bool FileLayer::AtEnd(int handle) const {
  Stream* s = state_->Find(handle);
  return s != nullptr && s->at_end;
}

int FileLayer::Close(int handle) {
  Stream* s = state_->Find(handle);
  if (s == nullptr) return -1;
  ::close(s->loose.fd);
  state_->streams[handle].reset();
  return 0;
}

}  // namespace archive
