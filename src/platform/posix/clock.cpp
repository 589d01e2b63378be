// The millisecond clock on POSIX systems: CLOCK_MONOTONIC, which runs from
// the system's start and never goes back.
#include <time.h>
#include <unistd.h>

#include "platform/backend.hpp"

#if !defined(_POSIX_MONOTONIC_CLOCK) || _POSIX_MONOTONIC_CLOCK < 0
#error "the game's clock needs CLOCK_MONOTONIC"
#endif

namespace platform {

std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
