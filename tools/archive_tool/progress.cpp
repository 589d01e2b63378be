/*
 * Accumulates files and bytes through Add, which redraws one stderr line in place whenever the
 * interval since the last drawing has passed. The text comes from Line, which depends only on its
 * arguments, while Draw holds the clock, the throttle and the output. Clear erases the line but
 * keeps the counts, so a later Add can show it again.
 */
#include "progress.hpp"

#include <cstdio>

#include "cli.hpp"
#include "system.hpp"

namespace tool {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(100);  // at most 10 updates a second
constexpr int kBarWidth = 20;

std::string Size(std::uint64_t bytes) {
  char text[32];
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (mib >= 1024.0) {
    std::snprintf(text, sizeof text, "%.2f GiB", mib / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", mib);
  }
  return text;
}

std::string Duration(double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 becomes 60 and prints as 1:00, not
  // 0:60.
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

// last_ is computed from start_, so start_ must stay declared before it in the class.
Progress::Progress(std::string verb, std::size_t total_files, std::uint64_t total_bytes)
    : enabled_(MessageStream() == stderr && StandardErrorIsTerminal()),
      verb_(std::move(verb)),
      total_files_(total_files),
      total_bytes_(total_bytes),
      start_(std::chrono::steady_clock::now()),
      last_(start_ - kInterval) {}  // the first step is shown at once

Progress::~Progress() { Clear(); }

void Progress::Add(std::size_t files, std::uint64_t bytes) {
  files_ += files;
  bytes_ += bytes;
  Draw(false);
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void Progress::Draw(bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_ < kInterval) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::string line = Line(verb_, files_, total_files_, bytes_, total_bytes_, seconds);
  // The erase comes after the text, removing the tail of a longer previous line.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

std::string Progress::Line(const std::string& verb, std::size_t files, std::size_t total_files,
                           std::uint64_t bytes, std::uint64_t total_bytes, double seconds) {
  // Without bytes to count, progress goes by files; with neither, it is complete, which avoids
  // dividing by zero.
  const double fraction = total_bytes == 0
                              ? (total_files == 0 ? 1.0 : static_cast<double>(files) / total_files)
                              : static_cast<double>(bytes) / static_cast<double>(total_bytes);
  // Truncates: 0.99 gives 19 of 20 cells.
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(kBarWidth), '-');
  for (int i = 0; i < filled && i < kBarWidth; ++i) bar[static_cast<std::size_t>(i)] = '#';
  const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
  std::string left = "--:--";
  // The bytes comparison keeps the unsigned subtraction below from wrapping. With 30 of 120 bytes
  // done in 10 seconds, 90 remain at 3 a second: 0:30.
  if (bytes > 0 && seconds > 0.5 && total_bytes >= bytes) {
    left =
        Duration(static_cast<double>(total_bytes - bytes) / (static_cast<double>(bytes) / seconds));
  }
  char text[256];
  std::snprintf(text, sizeof text, "%s [%s] %zu/%zu files, %s/%s, %.1f MB/s, %s left", verb.c_str(),
                bar.c_str(), files, total_files, Size(bytes).c_str(), Size(total_bytes).c_str(),
                speed, left.c_str());
  return text;
}

}  // namespace tool
