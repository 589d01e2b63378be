// The platform's diagnostic log: one file, one line per call. Each line is the
// milliseconds since the log was created and a colon, one tab per nesting
// level, the text and CR LF, all UTF-8. When the file cannot be created the
// log is simply off and every write is dropped.
#pragma once

#include <string_view>

namespace platform {

// Deletes `path` and creates it anew. Returns false when it cannot be created.
bool log_open(const char* path);

// Appends one line. Safe to call when the log is not open.
void log_line(std::string_view text, int nesting = 0);

// printf-style convenience over log_line (bounded to 2048 bytes).
void log_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

void log_close();

}  // namespace platform
