// Archives whose bytes are not a file of their own: in the caller's memory,
// or behind the caller's read callbacks. Both are streams to the reader, as a
// file on disk is.
#include <algorithm>
#include <mutex>
#include <string>

#include "archive/memory_stream.hpp"
#include "archive_api/api.hpp"

namespace archive_api {
namespace {

// The caller's callbacks as a stream. Reads are serialised, so that a source
// never sees two at once however many threads read the archive; the source is
// closed with the stream only once the archive has taken it.
class SourceStream final : public archive::Stream {
 public:
  SourceStream(const jka_source& source, std::uint64_t size) : Stream(size), source_(source) {}
  ~SourceStream() override {
    if (adopted_ && source_.close != nullptr) source_.close(source_.user);
  }
  void Adopt() { adopted_ = true; }

 private:
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    const std::lock_guard lock(mutex_);
    // A callback that claims more than it was asked for gets no more trust.
    return std::min(source_.read_at(source_.user, offset, out, n), n);
  }

  jka_source source_;
  std::mutex mutex_;
  bool adopted_ = false;
};

jka_result Opened(archive::OpenArchiveResult opened, const std::string& name,
                  jka_archive** archive) {
  if (opened.status != archive::ArchiveStatus::kOk) {
    return FailWith(opened.status, "cannot open " + name);
  }
  *archive = new jka_archive{std::move(opened.archive)};
  return JKA_OK;
}

}  // namespace
}  // namespace archive_api

using archive_api::Fail;
using archive_api::Guarded;

extern "C" {

jka_result jka_open_memory(const void* data, size_t size, jka_archive** archive) {
  if (archive != nullptr) *archive = nullptr;
  if ((data == nullptr && size != 0) || archive == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_open_memory: a null argument");
  }
  return Guarded("jka_open_memory", [&] {
    const std::span bytes(static_cast<const std::uint8_t*>(data), size);
    return archive_api::Opened(
        archive::OpenArchive(std::make_unique<archive::MemoryStream>(bytes), "memory"),
        "the archive in memory", archive);
  });
}

jka_result jka_open_source(const jka_source* source, const char* name, jka_archive** archive) {
  if (archive != nullptr) *archive = nullptr;
  if (source == nullptr || source->read_at == nullptr || source->size == nullptr ||
      archive == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_open_source: no source, read_at or size");
  }
  return Guarded("jka_open_source", [&] {
    // Appended piece by piece: a quote + std::string + quote trips a false
    // -Wrestrict in GCC 12 at -O3 (GCC bug 105329).
    std::string shown = "\"";
    shown.append(name != nullptr ? name : "source").append("\"");
    const std::int64_t size = source->size(source->user);
    if (size < 0) return Fail(JKA_ERR_UNREADABLE, "cannot open " + shown + ": its size is unknown");
    auto stream = std::make_unique<archive_api::SourceStream>(*source, size);
    archive_api::SourceStream* adopted = stream.get();
    const jka_result result = archive_api::Opened(
        archive::OpenArchive(std::move(stream), name != nullptr ? name : "source"), shown, archive);
    if (result == JKA_OK) adopted->Adopt();
    return result;
  });
}

}  // extern "C"
