/*
 * Narrows the monotonic clock to a non-negative int for the game.
 */
#include "platform/backend.hpp"
#include "platform/platform.hpp"

namespace platform {

// Wraps to 0 after 2147483647 ms, so differences can turn negative.
int ReadClock(int /*unused*/) { return static_cast<int>(monotonic_ms() & 0x7FFFFFFF); }

}  // namespace platform
