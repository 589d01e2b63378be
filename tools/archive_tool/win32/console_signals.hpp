// Removes the one half-written file when the console ends the program: Ctrl+C,
// Ctrl+Break, the console window closed, logoff or shutdown. The system runs
// the handler on a thread of its own; with a file to remove, the handler
// removes it and ends the process with STATUS_CONTROL_C_EXIT.
#pragma once

#include <string>

namespace tool::win32 {

// Holds the handler back while it lives: create the file and call
// RemoveOnInterrupt under one, so that no interruption falls between the two.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// Starts watching the file at `path` (as the wide file functions take it);
// replaces whatever was watched before. The file must be open with
// FILE_SHARE_DELETE, so that the handler can remove it while it is open.
void RemoveOnInterrupt(const std::wstring& path);
// Stops watching (the file was renamed into place or removed).
void KeepOnInterrupt();

}  // namespace tool::win32
