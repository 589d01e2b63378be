// Versions, result codes and the per-thread failure message.
#include <string>

#include "archive_api/api.hpp"

namespace archive_api {
namespace {

// Each thread sees its own latest failure, so that threads sharing an archive
// never read each other's message.
thread_local std::string t_message;

}  // namespace

jka_result Fail(jka_result result, std::string message) {
  // Replaces the previous text, which may invalidate a pointer this thread got from
  // jka_error_message. Successful calls do not come here, so an old message stays.
  t_message = std::move(message);
  return result;
}

jka_result ResultOf(archive::ArchiveStatus status) {
  switch (status) {
    case archive::ArchiveStatus::kOk:
      return JKA_OK;
    case archive::ArchiveStatus::kMissing:
      return JKA_ERR_MISSING;
    case archive::ArchiveStatus::kUnreadable:
      return JKA_ERR_UNREADABLE;
    case archive::ArchiveStatus::kNotArchive:
      return JKA_ERR_NOT_ARCHIVE;
    case archive::ArchiveStatus::kDamaged:
      return JKA_ERR_DAMAGED;
    case archive::ArchiveStatus::kNotFound:
      return JKA_ERR_NOT_FOUND;
    case archive::ArchiveStatus::kNoMemory:
      return JKA_ERR_NO_MEMORY;
  }
  // Reached only by a value outside the cases above. With no default label, compilers can warn
  // when a new status lacks its case.
  return JKA_ERR_DAMAGED;
}

jka_result FailWith(archive::ArchiveStatus status, std::string_view what) {
  return Fail(ResultOf(status), std::string(what) + ": " + archive::DescribeStatus(status));
}

std::string CleanPath(std::string_view path) {
  std::string clean;
  std::size_t start = 0;
  // Runs one step past the last character, so that the end closes the final name as a separator
  // would. For "x\yy", i = 1 adds "x" and sets start to 2, then i = 4 adds "yy", giving "x/yy".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // The bound is tested first, since path[path.size()] must not be read.
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    // Fails for an empty name, as between two separators. The names "." and ".." are kept as they
    // are.
    if (i > start) {
      if (!clean.empty()) clean += '/';
      clean.append(path.substr(start, i - start));
    }
    start = i + 1;
  }
  return clean;
}

}  // namespace archive_api

extern "C" {

long jka_version(void) {
  return JKA_MAKE_VERSION(JKA_VERSION_MAJOR, JKA_VERSION_MINOR, JKA_VERSION_PATCH);
}

const char* jka_version_string(void) { return JANKEN_VERSION; }

const char* jka_result_text(jka_result result) {
  switch (result) {
    case JKA_OK:
      return "ok";
    case JKA_ERR_ARGUMENT:
      return "invalid argument";
    case JKA_ERR_MISSING:
      return "no such file";
    case JKA_ERR_UNREADABLE:
      return "cannot be read";
    case JKA_ERR_NOT_ARCHIVE:
      return "not an archive";
    case JKA_ERR_DAMAGED:
      return "damaged archive";
    case JKA_ERR_NOT_FOUND:
      return "not found in the archive";
    case JKA_ERR_NO_MEMORY:
      return "out of memory";
    case JKA_ERR_REFUSED:
      return "refused by the writer";
    case JKA_ERR_WRITE:
      return "cannot write the archive";
    case JKA_ERR_STATE:
      return "not possible in this state";
  }
  // C callers can pass any integer, so an unlisted value still gets a text.
  return "unknown result";
}

// The text belongs to the thread and holds until its next failure. It is empty before the first
// one, and means something only right after a call that failed.
const char* jka_error_message(void) { return archive_api::t_message.c_str(); }

}  // extern "C"
