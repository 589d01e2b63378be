// The millisecond clock on Windows: the performance counter, which runs from
// the system's start, never goes back and does not depend on the timer
// resolution (the shared code masks it to 31 bits for the game).
#include <windows.h>

#include "platform/backend.hpp"

namespace platform {

std::int64_t monotonic_ms() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // In two parts, so that the product cannot overflow however long it runs.
  const std::int64_t count = now.QuadPart;
  return count / frequency * 1000 + count % frequency * 1000 / frequency;
}

}  // namespace platform
