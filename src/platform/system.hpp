// The life cycle's system part: what the running platform needs from the
// operating system around its window. lifecycle.cpp calls these in its
// start-up and shutdown order; each backend provides them.
#pragma once

#include <string>

namespace platform {

enum class InstanceLock {
  kTaken,          // this copy may run (with `problem` set, it runs without the check)
  kHeldElsewhere,  // another copy runs: this one must not start (reported to the user)
};

// Takes the single-instance lock named after the window class "D123987X"
// without waiting. A lock that cannot be taken for another reason is not a
// running copy: `problem` then says why, and the copy runs.
InstanceLock take_instance_lock(std::string& problem);
void release_instance_lock();

// The working directory, and going back to it at shutdown.
std::string current_directory();
bool change_directory(const std::string& directory);

// One line for the person who started the game (stderr, or what the system
// has instead); the log is for later.
void tell_user(const std::string& text);

// Starts the system's window and event machinery: 0; kNoDisplay (said to the
// user and logged) when there is nothing to show a window on; -1 otherwise.
int system_start();
// Stops it; safe after a start that failed or never happened.
void system_stop();

}  // namespace platform
