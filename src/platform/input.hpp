// The keyboard: a snapshot of the keys TestKey knows, taken from SDL's
// keyboard state (which is current once events have been pumped).
#pragma once

namespace platform {

// True when the snapshot is older than the current millisecond.
bool keys_stale();

// Takes a new snapshot; pump events first.
void refresh_keys();

// 1 while the key with that scan code was down in the snapshot, else 0.
int key_down(int scan_code);

// Forgets the snapshot.
void input_reset();

}  // namespace platform
