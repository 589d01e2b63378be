// What every command of janken-archive shares: exit statuses, one-line error
// messages, command-line parsing and the --help texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Where messages go: stderr, or nowhere when a fuzzer drives the commands.
void SetMessageStream(std::FILE* stream);
std::FILE* MessageStream();

// "janken-archive: MESSAGE" on one line.
void Error(const std::string& message);
// The same, plus a hint at --help; returns kExitUsage.
int Usage(const std::string& message);

std::string ErrnoText();
std::string ErrnoText(int error);

// A decimal number no greater than `max`.
std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long max);

// Options and operands of one command. Flags are listed by the caller; an
// option that takes a value ("-j N", "--version N", also "-jN") consumes it.
struct ParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for a flag)
  std::vector<std::string> operands;
  bool help = false;
  std::string error;  // a usage error, or ""
};
ParsedArgs ParseArgs(const std::vector<std::string>& args,
                     const std::vector<std::string_view>& flags,
                     const std::vector<std::string_view>& valued);

// The help text of `command` ("" for the overview), or nullptr for an unknown
// command. Each is plain text laid out like a manual page section.
const char* HelpText(std::string_view command);
int PrintHelp(std::string_view command);

}  // namespace tool
