// What the C API's files share: the handles behind the opaque types, the
// thread's failure message, and the guard that keeps C++ exceptions from
// crossing into C.
#pragma once

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "archive/reader.hpp"
#include "janken/archive.h"

struct jka_archive {
  std::shared_ptr<const archive::AssetArchive> archive;
};

struct jka_file {
  std::shared_ptr<const archive::AssetArchive> archive;
  archive::ArchiveFileEntry entry;
  std::unique_ptr<archive::ArchiveStream> stream;
};

namespace archive_api {

// Records `message` as this thread's latest failure and returns `result`.
jka_result Fail(jka_result result, std::string message);

jka_result ResultOf(archive::ArchiveStatus status);

// Fails with the result of `status` and "WHAT: DESCRIPTION".
jka_result FailWith(archive::ArchiveStatus status, std::string_view what);

// Runs `body`, turning an exception into a failure: std::bad_alloc, and any
// other refusal of a resource (a thread the writer cannot start), are
// JKA_ERR_NO_MEMORY. Nothing the library throws on purpose gets here.
template <typename Body>
jka_result Guarded(const char* call, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(JKA_ERR_NO_MEMORY, std::string(call) + ": out of memory");
  } catch (const std::exception& e) {
    return Fail(JKA_ERR_NO_MEMORY, std::string(call) + ": " + e.what());
  } catch (...) {
    return Fail(JKA_ERR_NO_MEMORY, std::string(call) + ": out of resources");
  }
}

// A path inside an archive with empty names dropped and "/" between the rest:
// "\\a//b/" becomes "a/b".
std::string CleanPath(std::string_view path);

}  // namespace archive_api
