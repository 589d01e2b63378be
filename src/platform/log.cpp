/*
 * Keeps one process-wide log file that opening replaces and closing clears; formatted writes pass
 * through the plain line writer, which drops text while no file is open.
 */
#include "platform/log.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/backend.hpp"

namespace platform {
namespace {

struct LogFile {
  std::FILE* file = nullptr;
  std::int64_t created_ms = 0;
};

LogFile& log_file() {
  static LogFile log;
  return log;
}

}  // namespace

bool log_open(const char* path) {
  log_close();
  std::remove(path);
  LogFile& log = log_file();
  // Binary mode keeps the explicit CR LF from being translated.
  log.file = std::fopen(path, "wb");
  log.created_ms = monotonic_ms();
  return log.file != nullptr;
}

void log_line(std::string_view text, int nesting) {
  LogFile& log = log_file();
  if (log.file == nullptr) return;
  std::string line = std::to_string(monotonic_ms() - log.created_ms) + ":";
  // A negative nesting would become a huge count in the cast, so it counts as 0.
  line.append(static_cast<std::size_t>(nesting > 0 ? nesting : 0), '\t');
  line.append(text);
  line.append("\r\n");
  std::fwrite(line.data(), 1, line.size(), log.file);
  // Flushed per line so that the log survives a crash or a kill.
  std::fflush(log.file);
}

void log_format(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  // Longer results are cut to 2047 bytes plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  log_line(buffer);
}

void log_close() {
  LogFile& log = log_file();
  if (log.file != nullptr) std::fclose(log.file);
  // Null makes later writes and a second close do nothing.
  log.file = nullptr;
}

}  // namespace platform
