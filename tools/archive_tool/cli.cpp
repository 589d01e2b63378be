/*
 * Turns a command's arguments into options and operands, and gives commands one way to report
 * errors. Error and Usage write to the stream MessageStream picks, stderr unless SetMessageStream
 * has set another, while help goes to stdout. ParseArgs prints nothing: it records the first
 * problem in its result for the caller to pass to Usage.
 */
#include "cli.hpp"

#include <cerrno>
#include <cstring>

namespace tool {
namespace {

std::FILE* g_messages = nullptr;  // nullptr: stderr

bool Listed(const std::vector<std::string_view>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

void SetMessageStream(std::FILE* stream) { g_messages = stream; }
std::FILE* MessageStream() { return g_messages != nullptr ? g_messages : stderr; }

void Error(const std::string& message) {
  std::fprintf(MessageStream(), "janken-archive: %s\n", message.c_str());
}

int Usage(const std::string& message) {
  std::fprintf(MessageStream(), "janken-archive: %s\nTry 'janken-archive --help'.\n",
               message.c_str());
  return kExitUsage;
}

std::string ErrnoText() { return ErrnoText(errno); }
std::string ErrnoText(int error) { return std::strerror(error); }

std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long max) {
  // Leading zeros count towards the ten characters; signs and spaces are refused below.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args,
                     const std::vector<std::string_view>& flags,
                     const std::vector<std::string_view>& valued) {
  ParsedArgs parsed;
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (operands_only || a == "-" || a.empty() || a[0] != '-') {
      parsed.operands.push_back(a);
    } else if (a == "--") {
      operands_only = true;
    } else if (a == "-h" || a == "--help") {
      // Parsing goes on, so a later bad option can set error too; callers test help first.
      parsed.help = true;
    } else if (Listed(flags, a)) {
      parsed.options.emplace_back(a, "");
    } else if (Listed(valued, a)) {
      // The next argument is taken whatever it looks like: with "-j" valued, "-j --help" gives the
      // value "--help" and leaves help unset.
      if (i + 1 == args.size()) {
        parsed.error = a + " needs a value";
        return parsed;
      }
      parsed.options.emplace_back(a, args[++i]);
    } else if (a.size() > 2 && a[1] != '-' && Listed(valued, a.substr(0, 2))) {
      parsed.options.emplace_back(a.substr(0, 2), a.substr(2));  // -j4
    } else {
      parsed.error = "unknown option '" + a + "'";
      return parsed;
    }
  }
  return parsed;
}

int PrintHelp(std::string_view command) {
  const char* text = HelpText(command);
  if (text == nullptr) return Usage("unknown command '" + std::string(command) + "'");
  std::fputs(text, stdout);
  return kExitOk;
}

}  // namespace tool
