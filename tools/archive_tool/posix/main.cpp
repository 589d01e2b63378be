// janken-archive's entry point on POSIX: arguments are UTF-8 already.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "commands.hpp"

int main(int argc, char** argv) {
  // A standard stream closed by the caller ("2>&-") would be the next file
  // opened: the archive being written would take the listing. Each is held
  // by /dev/null opened the other way, so a write to a closed stdout still
  // fails (EBADF) and is reported.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
        ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) < 0) {
      return 1;
    }
  }
  return tool::Run(std::vector<std::string>(argv + 1, argv + argc));
}
