// The monotonic millisecond clock every timed part of the platform uses.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of CLOCK_MONOTONIC, unmasked.
std::int64_t monotonic_ms();

}  // namespace platform
