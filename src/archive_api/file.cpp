// Files inside an archive: opened as streams, or read whole into memory.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "archive_api/api.hpp"

using archive_api::Fail;
using archive_api::Guarded;

namespace archive_api {
namespace {

// Opens `entry` of `archive` into a new handle at position 0.
jka_result OpenHandle(std::shared_ptr<const archive::AssetArchive> archive,
                      const archive::ArchiveFileEntry& entry, const std::string& shown,
                      jka_file** file) {
  // The archive is passed here before it is moved into the handle below; the other order would
  // hand over an empty pointer.
  auto opened = archive::OpenEntry(archive, entry);
  if (opened.status != archive::ArchiveStatus::kOk) {
    // *file is not touched on failure, so it stays the null that the callers stored.
    return FailWith(opened.status, "\"" + shown + "\"");
  }
  *file = new jka_file{std::move(archive), entry, std::move(opened.stream)};
  return JKA_OK;
}

}  // namespace
}  // namespace archive_api

extern "C" {

jka_result jka_file_open(const jka_archive* archive, const char* path, jka_file** file) {
  if (file != nullptr) *file = nullptr;
  if (archive == nullptr || path == nullptr || file == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_file_open: a null argument");
  }
  return Guarded("jka_file_open", [&] {
    const std::string clean = archive_api::CleanPath(path);
    // Uses LookUp where jka_stat_path uses LookUpEntry. The PhysicsFS archiver relies on the
    // difference: not found here, yet found there, means a folder.
    const auto found = archive->archive->LookUp(clean);
    if (found.status != archive::ArchiveStatus::kOk) {
      return archive_api::FailWith(found.status, "\"" + clean + "\"");
    }
    return archive_api::OpenHandle(archive->archive, found.entry, clean, file);
  });
}

jka_result jka_file_duplicate(const jka_file* file, jka_file** copy) {
  if (copy != nullptr) *copy = nullptr;
  if (file == nullptr || copy == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_file_duplicate: a null argument");
  }
  return Guarded("jka_file_duplicate", [&] {
    // Opens the remembered entry again, without a path lookup, so the copy has a stream of its own
    // and works after jka_close. The handle keeps no path, hence "copy" in the message.
    const jka_result opened = archive_api::OpenHandle(file->archive, file->entry, "copy", copy);
    // Only after success, as *copy is null otherwise. An original at position 100 gives a copy
    // that starts at 100.
    if (opened == JKA_OK) (*copy)->stream->Seek(file->stream->Tell(), archive::kSeekSet);
    return opened;
  });
}

size_t jka_file_read(jka_file* file, void* buffer, size_t size) {
  // Returns 0 without recording a failure, so jka_error_message may still hold an older one. A
  // null buffer is accepted when size is 0.
  if (file == nullptr || (buffer == nullptr && size != 0)) return 0;
  return file->stream->Read(buffer, size);
}

jka_result jka_file_seek(jka_file* file, int64_t offset, int origin) {
  if (file == nullptr ||
      (origin != JKA_SEEK_SET && origin != JKA_SEEK_CUR && origin != JKA_SEEK_END)) {
    return Fail(JKA_ERR_ARGUMENT, "jka_file_seek: no file, or an unknown origin");
  }
  // The origin goes on unchanged, so the JKA_SEEK_ values must equal the archive layer's own.
  // Where the stream ended up is not reported; jka_file_tell shows it.
  file->stream->Seek(offset, origin);
  return JKA_OK;
}

int64_t jka_file_tell(const jka_file* file) { return file != nullptr ? file->stream->Tell() : -1; }

// A null handle gives 0, the same as an empty file.
uint64_t jka_file_size(const jka_file* file) { return file != nullptr ? file->stream->size() : 0; }

int jka_file_eof(const jka_file* file) { return file != nullptr && file->stream->AtEnd() ? 1 : 0; }

// The stream is the handle's last member, so it is destroyed first, while the handle still holds
// its share of the archive.
void jka_file_close(jka_file* file) { delete file; }

jka_result jka_read_file(const jka_archive* archive, const char* path, void** data, size_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (archive == nullptr || path == nullptr || data == nullptr || size == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_read_file: a null argument");
  }
  return Guarded("jka_read_file", [&] {
    const std::string clean = archive_api::CleanPath(path);
    const archive::AssetArchive& a = *archive->archive;
    const auto found = a.LookUp(clean);
    if (found.status != archive::ArchiveStatus::kOk) {
      return archive_api::FailWith(found.status, "\"" + clean + "\"");
    }
    const std::uint64_t expected = found.entry.size;
    // Equality is refused too, because one byte more is allocated: with a 32-bit size_t,
    // 4294967295 + 1 would wrap to 0.
    if (expected >= std::numeric_limits<size_t>::max()) {
      return Fail(JKA_ERR_NO_MEMORY, "\"" + clean + "\": too large for this machine");
    }
    // The memory is taken when the first piece comes: by then the reader has
    // checked that the file's size is one the archive can hold.
    std::unique_ptr<std::uint8_t, decltype(&std::free)> bytes(nullptr, &std::free);
    const auto take_memory = [&] {
      // The extra byte holds the closing 0, and keeps malloc from being asked for 0 bytes, which
      // may return null.
      bytes.reset(static_cast<std::uint8_t*>(std::malloc(static_cast<size_t>(expected) + 1)));
      return bytes != nullptr;
    };
    std::uint64_t filled = 0;
    bool no_memory = false;
    // The decoder hands the content on in pieces, so only the result is held whole.
    const auto read =
        archive::ReadEntryContent(a, found.entry, [&](std::span<const std::uint8_t> piece) {
          // `filled` never exceeds `expected`, so the subtraction cannot wrap. With 10 expected
          // and 8 filled, a piece of 3 is refused before anything is copied.
          if (piece.size() > expected - filled) return false;
          if (!bytes && !take_memory()) {
            no_memory = true;
            return false;
          }
          std::memcpy(bytes.get() + filled, piece.data(), piece.size());
          filled += piece.size();
          return true;
        });
    // An empty file may bring no piece, so its memory is taken here and the caller still gets a
    // pointer it can free. `no_memory` is tested before the status, so that our own refusal is not
    // reported as the reader's failure.
    if (no_memory || (read.status == archive::ArchiveStatus::kOk && !bytes && !take_memory())) {
      return Fail(JKA_ERR_NO_MEMORY, "\"" + clean + "\": out of memory");
    }
    if (read.status != archive::ArchiveStatus::kOk) {
      return archive_api::FailWith(read.status, "\"" + clean + "\"");
    }
    // A read can end with kOk and still fall short, say 7 bytes of 10; the rest of the block would
    // be uninitialised.
    if (filled != expected) {
      return Fail(JKA_ERR_UNREADABLE, "\"" + clean + "\": the archive ends inside the file");
    }
    // Lets text be used as a C string; *size does not count this byte.
    bytes.get()[expected] = 0;
    *data = bytes.release();
    *size = static_cast<size_t>(expected);
    return JKA_OK;
  });
}

// Must stay the counterpart of the malloc in jka_read_file; `delete` would not match it.
void jka_free(void* data) { std::free(data); }

}  // extern "C"
