// The monotonic millisecond clock every timed part of the platform uses.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the system's monotonic clock, unmasked (the system's part).
std::int64_t monotonic_ms();

}  // namespace platform
