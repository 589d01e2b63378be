// The keyboard: a snapshot of the keys TestKey knows (scan codes 1..11: Esc
// and the main-row digits 1..9, 0), refreshed at most once per millisecond
// from the backend's system_key_down.
#pragma once

namespace platform {

// The highest scan code the snapshot holds.
inline constexpr int kHighestScanCode = 11;

// True when the snapshot is older than the current millisecond.
bool keys_stale();

// Takes a new snapshot; pump events first.
void refresh_keys();

// 1 while the key with that scan code was down in the snapshot, else 0.
int key_down(int scan_code);

// Forgets the snapshot.
void input_reset();

}  // namespace platform
