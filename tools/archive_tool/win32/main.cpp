// janken-archive's entry point on Windows: the arguments arrive as UTF-16
// (wmain) whatever the system's code page and go on in UTF-8; the console
// shows UTF-8, and standard output and error carry bytes as they are (no
// CR LF translation), the same bytes as on POSIX when they are redirected.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/win32/wide.hpp"
#include "cli.hpp"
#include "commands.hpp"

namespace tool {

int MountCommand(const std::vector<std::string>&) {
  Error(
      "mount is not available on Windows: it needs FUSE, which only the Linux build has; "
      "use 'extract' or 'cat' instead");
  return kExitFailure;
}

}  // namespace tool

namespace {

// The console's code page is the console's, not the program's: give it back.
class ConsoleOutputInUtf8 {
 public:
  ConsoleOutputInUtf8() : previous_(GetConsoleOutputCP()) {
    if (previous_ != 0) SetConsoleOutputCP(CP_UTF8);
  }
  ~ConsoleOutputInUtf8() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (previous_ != 0) SetConsoleOutputCP(previous_);
  }

 private:
  UINT previous_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const ConsoleOutputInUtf8 utf8;
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(archive::win32::Narrow(argv[i]));
  return tool::Run(std::move(args));
}
