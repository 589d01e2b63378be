// The millisecond clock on POSIX systems: CLOCK_MONOTONIC.
#include "platform/clock.hpp"

#include <time.h>

namespace platform {

std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
