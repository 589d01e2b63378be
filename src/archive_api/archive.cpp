// Opening archives, looking paths up and listing folders.
#include <string>
#include <vector>

#include "archive/codepage.hpp"
#include "archive_api/api.hpp"

namespace archive_api {
namespace {

// Folders report 0 for both sizes, since their size fields are not content a caller could read.
// For a file of 1000 bytes packed into 400, size is 1000 and stored_size 400; kept uncompressed,
// both are 1000, because compressed_size is read only when IsCompressed() says so.
jka_stat StatOf(const archive::ArchiveFileEntry& entry) {
  jka_stat stat{};
  stat.is_directory = entry.IsDirectory() ? 1 : 0;
  stat.is_compressed = entry.IsCompressed() ? 1 : 0;
  stat.attributes = entry.attributes;
  stat.size = entry.IsDirectory() ? 0 : entry.size;
  stat.stored_size = entry.IsDirectory()    ? 0
                     : entry.IsCompressed() ? entry.compressed_size
                                            : entry.size;
  stat.creation_time = entry.creation_time;
  stat.last_access_time = entry.last_access_time;
  stat.last_write_time = entry.last_write_time;
  return stat;
}

// A name no path can reach: it would split, vanish or climb.
bool Addressable(const std::string& name) {
  // The set's length is spelled out because the literal holds a NUL, which would otherwise end it
  // after the backslash. CleanPath splits at both slashes, and a C string ends at the NUL, so
  // "a/b" as one name would be looked up as b inside a.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace
}  // namespace archive_api

using archive_api::Fail;
using archive_api::Guarded;

extern "C" {

jka_result jka_open(const char* path, jka_archive** archive) {
  // Cleared before the other checks, so each later failure leaves the caller with null.
  if (archive != nullptr) *archive = nullptr;
  if (path == nullptr || archive == nullptr)
    return Fail(JKA_ERR_ARGUMENT, "jka_open: a null argument");
  return Guarded("jka_open", [&] {
    auto opened = archive::OpenArchive(path);
    if (opened.status != archive::ArchiveStatus::kOk) {
      return archive_api::FailWith(opened.status, "cannot open \"" + std::string(path) + "\"");
    }
    *archive = new jka_archive{std::move(opened.archive)};
    return JKA_OK;
  });
}

// Drops only this handle's share of the archive. Each open jka_file holds its own, so files may
// outlive the handle.
void jka_close(jka_archive* archive) { delete archive; }

// A null handle gives 0, which is also a version jka_writer_set_version accepts, so 0 alone does
// not tell the two apart.
unsigned jka_archive_version(const jka_archive* archive) {
  return archive != nullptr ? archive->archive->header().version : 0;
}

uint32_t jka_archive_code_page(const jka_archive* archive) {
  return archive != nullptr ? archive->archive->header().code_page : 0;
}

// *stat is written only on success; on failure it keeps what the caller had in it.
jka_result jka_stat_path(const jka_archive* archive, const char* path, jka_stat* stat) {
  if (archive == nullptr || path == nullptr || stat == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_stat_path: a null argument");
  }
  return Guarded("jka_stat_path", [&] {
    const std::string clean = archive_api::CleanPath(path);
    const auto found = archive->archive->LookUpEntry(clean);
    if (found.status != archive::ArchiveStatus::kOk) {
      return archive_api::FailWith(found.status, "\"" + clean + "\"");
    }
    *stat = archive_api::StatOf(found.entry);
    return JKA_OK;
  });
}

jka_result jka_enumerate(const jka_archive* archive, const char* path, jka_enumerate_fn callback,
                         void* user) {
  if (archive == nullptr || path == nullptr || callback == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_enumerate: a null argument");
  }
  return Guarded("jka_enumerate", [&] {
    const archive::AssetArchive& a = *archive->archive;
    const std::string clean = archive_api::CleanPath(path);
    const auto found = a.LookUpEntry(clean);
    if (found.status != archive::ArchiveStatus::kOk) {
      return archive_api::FailWith(found.status, "\"" + clean + "\"");
    }
    // A path that names a file is a failure, not an empty listing.
    if (!found.entry.IsDirectory()) {
      return Fail(JKA_ERR_NOT_FOUND, "\"" + clean + "\": not a folder");
    }
    std::vector<archive::ArchiveFileEntry> entries;
    // The whole folder is collected before the first callback runs, so a damaged listing fails
    // without any callback.
    const auto listed = a.ListDirectory(found.entry.data_offset, &entries);
    if (listed != archive::ArchiveStatus::kOk) {
      return archive_api::FailWith(listed, "\"" + clean + "\"");
    }
    const char* charset = archive::CharsetForCodePage(a.header().version, a.header().code_page);
    const archive::CodePageConverter to_utf8(charset, "UTF-8");
    const archive::CodePageConverter back("UTF-8", charset);
    for (const archive::ArchiveFileEntry& entry : entries) {
      const auto stored = a.StoredName(entry);
      // Ends the listing with a failure, though the callback may already have had earlier entries.
      if (!stored) return Fail(JKA_ERR_DAMAGED, "\"" + clean + "\": a name out of bounds");
      // A name that does not convert is skipped silently, so JKA_OK can come with fewer names than
      // the folder has entries.
      const auto name = to_utf8.Convert(*stored);
      // A name whose UTF-8 form converts back to other bytes (a code page
      // with two codes for one character) would be looked up as those.
      if (!name || !archive_api::Addressable(*name) || back.Convert(*name) != *stored) continue;
      const jka_stat stat = archive_api::StatOf(entry);
      // The name and the stat live only for this call, so the callback must copy what it keeps.
      // Stopping early still returns JKA_OK; a caller that cares why it stopped records that
      // through `user`.
      if (callback(user, name->c_str(), &stat) != 0) break;
    }
    return JKA_OK;
  });
}

}  // extern "C"
