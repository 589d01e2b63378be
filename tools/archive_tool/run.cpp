// janken-archive: packs a folder into an asset archive; lists, tests, reads,
// extracts and mounts one. Each command lives in a file of its own; each
// system's main() (posix/, win32/) hands the arguments here in UTF-8.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"

namespace tool {
namespace {

// What a command printed may still sit in stdout's buffer, and a write that
// failed on the way (stdout closed, a full disk) only marks the stream: a
// command that succeeded fails when its output did not get out, with a
// message on stderr.
int WithOutputWritten(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return status;
  if (status != kExitOk) return status;  // the command has said what went wrong
  Error("cannot write to standard output" + (flushed || errno == 0 ? "" : ": " + ErrnoText()));
  return kExitFailure;
}

int RunCommand(std::vector<std::string> args) {
  if (args.empty()) return Usage("no command given");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "-h" || command == "--help" || command == "help") {
    return PrintHelp(args.empty() ? "" : args.front());
  }
  // Only as the first argument: after 'pack', --version takes the archive version.
  if (command == "-V" || command == "--version") {
    std::puts("janken-archive " JANKEN_VERSION);
    return kExitOk;
  }
  if (command == "pack") return PackCommand(args);
  if (command == "list") return ListCommand(args);
  if (command == "test") return TestCommand(args);
  if (command == "cat") return CatCommand(args);
  if (command == "extract") return ExtractCommand(args);
  if (command == "mount") return MountCommand(args);
  return Usage("unknown command '" + command + "'");
}

}  // namespace

int Run(std::vector<std::string> args) { return WithOutputWritten(RunCommand(std::move(args))); }

}  // namespace tool
