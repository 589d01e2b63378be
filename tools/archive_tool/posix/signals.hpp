// Removes the one temporary file a command is writing when the program is
// ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT, then dies of that signal as
// usual.
#pragma once

#include <string>

namespace tool {

// Holds those signals back while it lives: create the file and
// call RemoveOnSignal under one, so that no signal falls between the two.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  unsigned long long saved_[16];  // the previous sigset_t
};

// Starts watching `name` inside the folder `dir_fd` (AT_FDCWD for a path);
// replaces whatever was watched before.
void RemoveOnSignal(int dir_fd, const std::string& name);
// Stops watching (the file was renamed into place or removed).
void KeepOnSignal();

}  // namespace tool
