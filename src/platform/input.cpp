// The keyboard snapshot: taken from the system's key state (which is current
// once events have been pumped), at most once per millisecond.
#include "platform/input.hpp"

#include <array>
#include <cstdint>

#include "platform/backend.hpp"

namespace platform {
namespace {

struct Snapshot {
  std::int64_t taken_ms = -1;
  std::array<bool, kHighestScanCode + 1> down{};
};

Snapshot& snapshot() {
  static Snapshot s;
  return s;
}

}  // namespace

bool keys_stale() { return monotonic_ms() != snapshot().taken_ms; }

void refresh_keys() {
  Snapshot& s = snapshot();
  for (int code = 1; code <= kHighestScanCode; ++code) {
    s.down[static_cast<std::size_t>(code)] = system_key_down(code);
  }
  s.taken_ms = monotonic_ms();
}

int key_down(int scan_code) {
  const Snapshot& s = snapshot();
  if (scan_code < 0 || static_cast<std::size_t>(scan_code) >= s.down.size()) return 0;
  return s.down[static_cast<std::size_t>(scan_code)] ? 1 : 0;
}

void input_reset() { snapshot() = Snapshot{}; }

}  // namespace platform
