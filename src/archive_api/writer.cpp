// Writing archives: the settings, the entries, and where the bytes go (a
// temporary file beside the target, renamed when finished, or the caller's
// sink).
#include "archive/writer.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "archive/file_io.hpp"
#include "archive/levels.hpp"
#include "archive_api/api.hpp"

// A writer takes settings until its ArchiveWriter is made, then entries, and ends up finished or
// failed. Neither end can be left: Ready and Setting refuse further work, and only
// jka_writer_close remains.
struct jka_writer {
  archive::WriterOptions options;
  std::unique_ptr<archive::ArchiveWriter> writer;  // made at the first entry
  // Output: a file renamed to `target` when finished, or the caller's sink.
  std::string target;
  // Empty when the output is a sink, which is how the destructor and jka_writer_finish tell the
  // two kinds apart.
  std::string temporary;
  std::fstream file;
  // Zeroed, so a null write_at sends WriteAt to the file.
  jka_sink sink{};
  // What went wrong, for the result code: the writer only keeps a message.
  bool write_failed = false;
  std::atomic<bool> read_failed = false;  // files are read on the writer's threads
  // Set on the first failure of the archive itself and never cleared. Refused arguments do not set
  // it.
  bool failed = false;
  // Set only after the rename, so that the destructor removes the temporary file in every earlier
  // state.
  bool finished = false;

  ~jka_writer() {
    writer.reset();  // its threads stop before the output goes
    if (file.is_open()) file.close();
    if (!temporary.empty() && !finished) {
      // The error_code form does not throw on a file system error, which in a destructor would end
      // the program.
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
    }
    // The sink is closed here, whether the archive was finished or abandoned; jka_writer_finish
    // leaves it open.
    if (sink.close != nullptr) sink.close(sink.user);
  }
};

namespace archive_api {
namespace {

bool WriteAt(jka_writer* w, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  bool ok;
  if (w->sink.write_at != nullptr) {
    ok = w->sink.write_at(w->sink.user, offset, bytes.data(), bytes.size()) != 0;
  } else {
    // Each piece carries its own offset, so the output must allow going back to earlier positions.
    w->file.seekp(static_cast<std::streamoff>(offset));
    w->file.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    // A failed stream keeps its error state, so every later write through it fails as well.
    ok = w->file.good();
  }
  // Noted before false goes back to the ArchiveWriter, so that Failed can answer JKA_ERR_WRITE.
  if (!ok) w->write_failed = true;
  return ok;
}

// A name beside `target` that nothing else uses, created empty.
std::optional<std::string> CreateTemporary(const std::string& target) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    // Eight hex digits: 42 gives ".0000002a.part", 14 characters and well within the buffer. The
    // name extends the target's, so both lie in the same folder and the final rename need not
    // cross file systems.
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    const std::string name = target + suffix;
    // "x": fail when the name is taken, rather than write over someone's file.
    if (std::FILE* f = std::fopen(name.c_str(), "wbx")) {
      std::fclose(f);
      return name;
    }
  }
  // Also the result when the folder is missing or closed to writing; all 16 attempts are then
  // spent.
  return std::nullopt;
}

// The writer is made when the first entry comes, with the settings made so far.
jka_result Ready(jka_writer* w, const char* call) {
  if (w->failed) {
    return Fail(JKA_ERR_STATE, std::string(call) + ": the writer failed earlier: " +
                                   (w->writer ? w->writer->error() : std::string("")));
  }
  if (w->finished) return Fail(JKA_ERR_STATE, std::string(call) + ": the archive is finished");
  // Making the writer is what ends the time for settings. The callback keeps a plain pointer to
  // `w`, which holds because `w` owns the writer and destroys it first. If making it throws,
  // `failed` stays false and a later call tries again.
  if (!w->writer) {
    w->writer = std::make_unique<archive::ArchiveWriter>(
        w->options, [w](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
          return WriteAt(w, offset, bytes);
        });
  }
  return JKA_OK;
}

// The writer's first failure, by what caused it.
jka_result Failed(jka_writer* w, const std::string& path) {
  w->failed = true;
  // A failed write outranks a failed read, and with neither flag set the writer itself refused the
  // entry. As files are read on other threads, a read failure may surface during a later call, so
  // the path in the message need not be the file that caused it.
  const jka_result result = w->write_failed  ? JKA_ERR_WRITE
                            : w->read_failed ? JKA_ERR_UNREADABLE
                                             : JKA_ERR_REFUSED;
  return Fail(result, "\"" + path + "\": " + w->writer->error());
}

// Before the first entry only: afterwards the archive is under way.
jka_result Setting(jka_writer* w, const char* call) {
  if (w == nullptr) return Fail(JKA_ERR_ARGUMENT, std::string(call) + ": no writer");
  // An add call makes the writer before it checks its path, so even one refused for an empty path
  // closes the settings.
  if (w->writer || w->failed || w->finished) {
    return Fail(JKA_ERR_STATE, std::string(call) + ": only before the first entry");
  }
  return JKA_OK;
}

// The parent folder of `clean` (made as needed) and the last name.
std::optional<int> ParentOf(jka_writer* w, const std::string& clean, std::string* name) {
  // "a/b/c.txt" splits into the folder "a/b" and the name "c.txt"; "c.txt" alone goes with the
  // folder "". Callers refuse an empty `clean` first, and CleanPath leaves no slash at the end, so
  // the name is never empty.
  const std::size_t slash = clean.rfind('/');
  *name = slash == std::string::npos ? clean : clean.substr(slash + 1);
  return w->writer->DirectoryOf(slash == std::string::npos ? "" : clean.substr(0, slash));
}

archive::EntryTimes TimesOf(const char* disk_path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(disk_path, error);
  // Unknown times do not stop the file from being added; it gets default ones.
  if (error) return {};
  const auto since_1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
  // Rounds down, not towards zero, so the remainder is never negative: half a second before 1970
  // becomes -1 second and 500000000 nanoseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_1970);
  const std::uint64_t time = archive::ToFileTime(
      seconds.count(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970 - seconds).count());
  // The last write time stands in for all three.
  return {time, time, time};
}

}  // namespace
}  // namespace archive_api

using archive_api::Fail;
using archive_api::Guarded;

extern "C" {

jka_result jka_writer_open(const char* path, jka_writer** writer) {
  if (writer != nullptr) *writer = nullptr;
  if (path == nullptr || writer == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_writer_open: a null argument");
  }
  return Guarded("jka_writer_open", [&] {
    auto w = std::make_unique<jka_writer>();
    w->target = path;
    // Created now, so a folder that cannot be written fails here and not after the work is done.
    // The target itself is left alone until jka_writer_finish.
    auto temporary = archive_api::CreateTemporary(w->target);
    if (!temporary) {
      return Fail(JKA_ERR_WRITE, "cannot create a file beside \"" + w->target + "\"");
    }
    // Stored before the file is opened, so that if opening fails, the destructor removes the empty
    // file.
    w->temporary = std::move(*temporary);
    w->file.open(w->temporary, std::ios::in | std::ios::out | std::ios::binary);
    if (!w->file.is_open()) {
      return Fail(JKA_ERR_WRITE, "cannot write \"" + w->temporary + "\"");
    }
    *writer = w.release();
    return JKA_OK;
  });
}

jka_result jka_writer_open_sink(const jka_sink* sink, jka_writer** writer) {
  if (writer != nullptr) *writer = nullptr;
  if (sink == nullptr || sink->write_at == nullptr || writer == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_writer_open_sink: no sink, or no write_at");
  }
  return Guarded("jka_writer_open_sink", [&] {
    auto w = std::make_unique<jka_writer>();
    // Copies the callbacks, not what `user` points to, which must last until jka_writer_close. A
    // call that fails never closes the sink, so it remains the caller's.
    w->sink = *sink;
    *writer = w.release();
    return JKA_OK;
  });
}

jka_result jka_writer_set_level(jka_writer* writer, const char* level) {
  if (jka_result r = archive_api::Setting(writer, "jka_writer_set_level"); r != JKA_OK) return r;
  const auto found = archive::LevelNamed(level == nullptr ? "default" : level);
  if (!found) {
    return Fail(JKA_ERR_ARGUMENT, "jka_writer_set_level: no level \"" + std::string(level) + "\"");
  }
  // Reached only with a known name; an unknown one keeps the earlier level and leaves the writer
  // usable.
  writer->options.level = *found;
  return JKA_OK;
}

jka_result jka_writer_set_jobs(jka_writer* writer, int jobs) {
  if (jka_result r = archive_api::Setting(writer, "jka_writer_set_jobs"); r != JKA_OK) return r;
  // 0 is refused and does not mean an automatic choice.
  if (jobs < 1 || jobs > 256) return Fail(JKA_ERR_ARGUMENT, "jka_writer_set_jobs: 1 to 256");
  writer->options.jobs = jobs;
  return JKA_OK;
}

jka_result jka_writer_set_code_page(jka_writer* writer, uint32_t code_page) {
  if (jka_result r = archive_api::Setting(writer, "jka_writer_set_code_page"); r != JKA_OK) {
    return r;
  }
  // Stored without a check, so JKA_OK does not say that the writer can use this code page.
  writer->options.code_page = code_page;
  return JKA_OK;
}

jka_result jka_writer_set_version(jka_writer* writer, unsigned version) {
  if (jka_result r = archive_api::Setting(writer, "jka_writer_set_version"); r != JKA_OK) return r;
  // Tested before the cast to 16 bits, which would turn 65537 into 1. The message spells out the
  // upper bound, so it has to change along with kMaxVersion.
  if (version > archive::kMaxVersion) {
    return Fail(JKA_ERR_ARGUMENT, "jka_writer_set_version: 0 to 4");
  }
  writer->options.version = static_cast<std::uint16_t>(version);
  return JKA_OK;
}

jka_result jka_writer_set_compress(jka_writer* writer, int compress) {
  if (jka_result r = archive_api::Setting(writer, "jka_writer_set_compress"); r != JKA_OK) return r;
  writer->options.compress = compress != 0;
  return JKA_OK;
}

jka_result jka_writer_set_key(jka_writer* writer, int key) {
  if (jka_result r = archive_api::Setting(writer, "jka_writer_set_key"); r != JKA_OK) return r;
  // The option is only a bool, so without this check any unknown key would count as the default.
  if (key != JKA_KEY_DEFAULT && key != JKA_KEY_ALTERNATE) {
    return Fail(JKA_ERR_ARGUMENT, "jka_writer_set_key: JKA_KEY_DEFAULT or JKA_KEY_ALTERNATE");
  }
  writer->options.alternate_key = key == JKA_KEY_ALTERNATE;
  return JKA_OK;
}

jka_result jka_writer_add_directory(jka_writer* writer, const char* path) {
  if (writer == nullptr || path == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_writer_add_directory: a null argument");
  }
  return Guarded("jka_writer_add_directory", [&] {
    if (jka_result r = archive_api::Ready(writer, "jka_writer_add_directory"); r != JKA_OK) {
      return r;
    }
    const std::string clean = archive_api::CleanPath(path);
    // "/" ends up here as well, since it cleans to nothing. The writer is not marked as failed and
    // accepts further entries.
    if (clean.empty()) return Fail(JKA_ERR_ARGUMENT, "jka_writer_add_directory: an empty path");
    std::string name;
    const auto parent = archive_api::ParentOf(writer, clean, &name);
    // Unlike a refused argument, a failure from here on is final for the writer.
    if (!parent || !writer->writer->AddDirectory(*parent, name)) {
      return archive_api::Failed(writer, clean);
    }
    return JKA_OK;
  });
}

jka_result jka_writer_add_memory(jka_writer* writer, const char* path, const void* data,
                                 size_t size) {
  // Null data with size 0 is allowed and adds an empty file.
  if (writer == nullptr || path == nullptr || (data == nullptr && size != 0)) {
    return Fail(JKA_ERR_ARGUMENT, "jka_writer_add_memory: a null argument");
  }
  return Guarded("jka_writer_add_memory", [&] {
    if (jka_result r = archive_api::Ready(writer, "jka_writer_add_memory"); r != JKA_OK) return r;
    const std::string clean = archive_api::CleanPath(path);
    if (clean.empty()) return Fail(JKA_ERR_ARGUMENT, "jka_writer_add_memory: an empty path");
    std::string name;
    const auto parent = archive_api::ParentOf(writer, clean, &name);
    const std::span bytes(static_cast<const std::uint8_t*>(data), size);
    if (!parent || !writer->writer->AddFile(*parent, name, bytes)) {
      return archive_api::Failed(writer, clean);
    }
    return JKA_OK;
  });
}

jka_result jka_writer_add_file(jka_writer* writer, const char* path, const char* disk_path) {
  if (writer == nullptr || path == nullptr || disk_path == nullptr) {
    return Fail(JKA_ERR_ARGUMENT, "jka_writer_add_file: a null argument");
  }
  return Guarded("jka_writer_add_file", [&] {
    if (jka_result r = archive_api::Ready(writer, "jka_writer_add_file"); r != JKA_OK) return r;
    const std::string clean = archive_api::CleanPath(path);
    if (clean.empty()) return Fail(JKA_ERR_ARGUMENT, "jka_writer_add_file: an empty path");
    // Shared, because the writer's threads may still read the file after this call has returned.
    auto file = std::make_shared<archive::SystemFile>();
    std::string reason;
    const auto opened = archive::SystemFile::Open(disk_path, file.get(), &reason);
    if (opened != archive::FileOpenStatus::kOk) {
      // The writer has not seen it: nothing is lost, the writer goes on.
      return Fail(
          opened == archive::FileOpenStatus::kMissing ? JKA_ERR_MISSING : JKA_ERR_UNREADABLE,
          "cannot read \"" + std::string(disk_path) + "\": " + reason);
    }
    archive::FileSource source = archive::SourceOfFile(std::move(file));
    // Wraps the source's own read so that a failure leaves a mark for Failed, while the result
    // passes through unchanged. The old function is moved into the capture before the wrapper
    // takes its place.
    source.read = [read = std::move(source.read), writer](std::uint64_t offset,
                                                          std::span<std::uint8_t> buffer) {
      const bool whole = read(offset, buffer);
      if (!whole) writer->read_failed = true;
      return whole;
    };
    std::string name;
    const auto parent = archive_api::ParentOf(writer, clean, &name);
    if (!parent || !writer->writer->AddFile(*parent, name, std::move(source),
                                            archive_api::TimesOf(disk_path))) {
      return archive_api::Failed(writer, clean);
    }
    return JKA_OK;
  });
}

jka_result jka_writer_finish(jka_writer* writer) {
  if (writer == nullptr) return Fail(JKA_ERR_ARGUMENT, "jka_writer_finish: no writer");
  return Guarded("jka_writer_finish", [&] {
    // Makes the writer if nothing was added, so finishing without entries still goes through
    // Finish(). A second finish is refused with JKA_ERR_STATE.
    if (jka_result r = archive_api::Ready(writer, "jka_writer_finish"); r != JKA_OK) return r;
    if (!writer->writer->Finish()) return archive_api::Failed(writer, "the archive");
    if (!writer->temporary.empty()) {
      // Closing flushes what is still buffered, and that can fail on a full disk, so the stream is
      // tested after it and before the rename.
      writer->file.close();
      if (!writer->file) {
        writer->failed = true;
        return Fail(JKA_ERR_WRITE, "cannot write \"" + writer->temporary + "\"");
      }
      std::error_code error;
      // Until this step an existing target keeps its old content. If the rename fails, `finished`
      // stays false and closing the writer removes the temporary file.
      std::filesystem::rename(writer->temporary, writer->target, error);
      if (error) {
        writer->failed = true;
        return Fail(JKA_ERR_WRITE,
                    "cannot rename to \"" + writer->target + "\": " + error.message());
      }
    }
    writer->finished = true;
    return JKA_OK;
  });
}

// Without a successful finish, this discards the temporary file; a sink keeps whatever was already
// written to it. Null is allowed.
void jka_writer_close(jka_writer* writer) { delete writer; }

}  // extern "C"
