// The --help texts: each reads like a section of a manual page (synopsis,
// description, options, exit status), so a man page can be made from them.
#include <algorithm>
#include <string>

#include "archive/levels.hpp"
#include "cli.hpp"

namespace tool {
namespace {

// Shown for an empty command name and for "help". The command list is kept by hand: a new command
// needs a line here, a text of its own and a branch in HelpText. The exit statuses are written as
// digits in each text, so they must follow kExitOk, kExitFailure and kExitUsage.
constexpr const char* kOverview =
    "Usage: janken-archive COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Packs a folder into a janken asset archive (.DXA), and lists, tests, reads,\n"
    "extracts or mounts one.\n"
    "\n"
    "Commands:\n"
    "  pack [OPTIONS] DIR ARCHIVE     pack everything below DIR into ARCHIVE\n"
    "  list [--long] ARCHIVE          print every entry of ARCHIVE\n"
    "  test ARCHIVE                   read and decode every entry, report damage\n"
    "  cat ARCHIVE PATH               write one file's bytes to standard output\n"
    "  extract ARCHIVE DIR [PATH...]  write the entries (or only PATHs) below DIR\n"
    "  mount ARCHIVE DIR              show ARCHIVE as a read-only folder at DIR\n"
    "\n"
    "'janken-archive COMMAND --help' describes one command.\n"
    "\n"
    "  -h, --help       show this help\n"
    "  -V, --version    show the program's version (as the first argument)\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed (also when what a\n"
    "command prints cannot be written: standard output closed or full), 2 for a\n"
    "usage error.\n";

// Only the first part of the pack help: it stops inside the option list, and HelpText appends the
// levels' options and kPackAfterLevels. It must therefore end in a newline with no blank line
// after it. Option texts begin after 19 characters, the column that PackLevelOptions pads to. The
// changes that fail a pack are worded like the checks in HowItChanged, which also tells when a
// file was replaced by another.
constexpr const char* kPack =
    "Usage: janken-archive pack [OPTIONS] DIR ARCHIVE\n"
    "\n"
    "Packs every file and folder below DIR into ARCHIVE. The names are checked\n"
    "first: when any cannot be stored (two siblings equal when ASCII case is\n"
    "ignored, a character the code page lacks, a name too long) every such path\n"
    "is listed with its reason and nothing is written. So is every symbolic link\n"
    "below DIR, which pack does not follow (DIR itself may be one), and every\n"
    "file that is neither a regular file nor a folder. A file that changes while\n"
    "pack reads it (its size, last write or last change time differs from when\n"
    "the tree was scanned) fails the pack. ARCHIVE is written under a temporary\n"
    "name beside it and renamed when complete; a failed or interrupted pack\n"
    "leaves any older ARCHIVE as it was. ARCHIVE must be a regular file or not\n"
    "exist: a folder, device, FIFO or socket there is refused; through a symbolic\n"
    "link, the regular file it leads to is replaced and the link stays. A file\n"
    "that does not get smaller is stored as it is; so, but at --best, is one\n"
    "whose bytes are spread evenly and whose first 256 KiB save nothing (already\n"
    "compressed or random data).\n"
    "On a terminal a progress line shows files, bytes, speed and time left.\n"
    "\n"
    "Options:\n"
    "  -j N             compress with N threads (default: every core); the\n"
    "                   archive is the same for every N\n";
// Here come the levels' options, from their table (PackLevelOptions).
constexpr const char* kPackAfterLevels =
    "  --no-compress    store every file as it is\n"
    "  --version N      archive version 0 to 4 (default 4); 0 and 1 never compress\n"
    "  --codepage N     code page of the names, version 4 only (default 932;\n"
    "                   names are written in that code page, 65001 is UTF-8;\n"
    "                   a code page this system cannot convert to is written\n"
    "                   as 932, with a warning)\n"
    "  --alternate-key  scramble with the alternate key\n"
    "  -h, --help       show this help\n"
    "\n"
    "Environment:\n"
    "  SOURCE_DATE_EPOCH  seconds since 1970: every stored time becomes the\n"
    "                   file's last write time, no later than this, so that\n"
    "                   one tree gives the same archive at every run and on\n"
    "                   every system\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed, 2 for a usage error.\n";

// The backslash before xNN is doubled so that the reader sees \xNN; a single one would start a
// hexadecimal escape in the literal.
constexpr const char* kList =
    "Usage: janken-archive list [--long] ARCHIVE\n"
    "\n"
    "Prints every entry of ARCHIVE, each folder before its contents: the path,\n"
    "the size and the stored size, separated by tabs; a folder's path ends in\n"
    "'/'. Names are shown in UTF-8; control characters, backslashes and bytes\n"
    "that do not convert are shown as \\xNN, and so are all the bytes of two\n"
    "names in one folder that give one UTF-8 name.\n"
    "\n"
    "Options:\n"
    "  -l, --long       aligned columns: size, stored size, ratio, last write\n"
    "                   time (local), path\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 on success, 1 when the archive cannot be read or is\n"
    "damaged, 2 for a usage error.\n";

// Status 1 covers both ways TestCommand fails: OpenIndex could not read the table, or at least one
// entry was counted as damaged. Duplicates belong to the second, even when their bytes would
// decode.
constexpr const char* kTest =
    "Usage: janken-archive test ARCHIVE\n"
    "\n"
    "Reads and decodes every entry of ARCHIVE and prints each damaged one with\n"
    "the reason, including two entries of the same name in one folder (ASCII\n"
    "case aside, once in UTF-8). On a terminal a progress line shows files,\n"
    "bytes, speed and time left.\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 when every entry is sound, 1 when any is damaged or the\n"
    "archive cannot be read, 2 for a usage error.\n";

// Bytes already written cannot be taken back, which is why damage found late cuts the output short
// instead of preventing it; a caller has to look at the exit status. The 32 MiB limit is also
// stated in the mount text, so the two must be changed together.
constexpr const char* kCat =
    "Usage: janken-archive cat ARCHIVE PATH\n"
    "\n"
    "Writes the bytes of the file PATH inside ARCHIVE to standard output. PATH\n"
    "is looked up as the game looks it up: '/' or '\\' between names, ASCII\n"
    "letters in either case, the first match in each folder. The file is\n"
    "written as it is decoded, in bounded memory whatever its size; a damaged\n"
    "file of more than 32 MiB ends the output where the damage is found.\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 on success, 1 when PATH is not in ARCHIVE, is damaged or\n"
    "cannot be written, 2 for a usage error.\n";

// The promise that no partial file is left under its name rests on the order in
// Extractor::WriteFile: copy, then Finish only if the copy succeeded, then release the file, which
// removes what a failure left. A PATH that is not in the archive ends the command with status 1
// before DIR is opened, so nothing is written even for the other PATHs.
constexpr const char* kExtract =
    "Usage: janken-archive extract ARCHIVE DIR [PATH...]\n"
    "\n"
    "Writes the entries of ARCHIVE below DIR, which is made when missing. With\n"
    "PATHs, only those files and folders (with everything below them) are\n"
    "written; each PATH is looked up as by 'cat'. An existing file is replaced,\n"
    "never written through: a link in its place is replaced by the file. Each\n"
    "file is written beside its name under a hidden one (.janken-archive-XXXXXX)\n"
    "and renamed once whole: a damaged entry, a full disk or a killed extract\n"
    "never leaves part of a file under its name, nor replaces what was there;\n"
    "the next extract into that folder removes what a killed one left.\n"
    "Names that could leave DIR or hold control characters are refused; of two\n"
    "entries of one name in one folder (once in UTF-8) only the one a lookup\n"
    "finds is written, as 'cat' and 'mount' show it.\n"
    "On a terminal a progress line shows files, bytes, speed and time left.\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 when every entry was written, 1 otherwise, 2 for a usage\n"
    "error.\n";

// HelpText picks this text by name alone, with no regard to the build, so it is also shown where
// MountCommand can only say that mounting is not available.
constexpr const char* kMount =
    "Usage: janken-archive mount [OPTIONS] ARCHIVE DIR\n"
    "\n"
    "Shows ARCHIVE as a read-only file system at the folder DIR (FUSE), with\n"
    "names in UTF-8 and sizes and times from the entries; DIR must be a folder.\n"
    "A damaged entry reads as an I/O error; a file of more than 32 MiB is read\n"
    "through once, at its first open, to check it. Files are decoded as they\n"
    "are read, in bounded memory however many are open, and requests are\n"
    "served side by side. Of two entries whose names give one UTF-8 name the\n"
    "one a lookup finds is shown; each entry left out is named on standard\n"
    "error. Runs until unmounted with 'fusermount3 -u DIR' or interrupted\n"
    "(Ctrl-C).\n"
    "\n"
    "Options:\n"
    "  -d, --debug      print every file system request\n"
    "  -h, --help       show this help\n"
    "\n"
    "Exit status: 0 after a clean unmount, 1 when ARCHIVE cannot be read or DIR\n"
    "cannot be mounted, 2 for a usage error.\n";

// "  --fast           quick compression, at some cost in size" for each level
// with an option of its own, then --level with every level's name.
std::string PackLevelOptions() {
  // The option is taken by value because it is padded in place; the caller's text and the level
  // table stay as they are.
  const auto line = [](std::string option, const std::string& text) {
    // Pads to 17 characters, which with the two leading spaces puts the text in the column of the
    // handwritten options: "--fast" gets 11 spaces, "--level NAME" gets 5. An option of 17
    // characters or more gets one space and pushes its text to the right, so the two never touch
    // and the resize never cuts. The explicit type lets max compare a size with a plain int.
    option.resize(std::max<std::size_t>(option.size() + 1, 17), ' ');
    return "  " + option + text + "\n";
  };
  // One pass fills both: lines takes the levels that have an option of their own, names takes
  // every level for the closing --level line.
  std::string lines;
  std::string names;
  for (std::size_t i = 0; i < archive::kLevelCount; ++i) {
    const archive::LevelRow& row = archive::kLevelRows[i];
    // An empty option string, not a null pointer, marks a level that can be chosen only through
    // --level.
    if (*row.option != '\0') lines += line(row.option, row.summary);
    // The separator goes before each name but the first: three levels read "a, b or c", two "a or
    // b". The test for the first comes before the one for the last, so a single level gets no " or
    // ".
    names += std::string(i == 0 ? "" : i + 1 == archive::kLevelCount ? " or " : ", ") + row.name;
  }
  // The names stay on one line however many there are; nothing wraps them, so a longer level table
  // makes a longer line.
  return lines + line("--level NAME", "compress at the level NAME: " + names);
}

}  // namespace

// The pointer stays valid until the program ends, as it leads to a literal or to the static string
// below, and the caller must not free it. Names are compared exactly, so "Pack" is unknown.
const char* HelpText(std::string_view command) {
  if (command.empty() || command == "help") return kOverview;
  if (command == "pack") {
    // Built at the first request and kept, since a plain local string would be gone when its
    // pointer reached the caller. The language makes this initialization happen once even with
    // several threads. The first part is wrapped in std::string because two C strings cannot be
    // joined with +.
    static const std::string pack = std::string(kPack) + PackLevelOptions() + kPackAfterLevels;
    return pack.c_str();
  }
  if (command == "list") return kList;
  if (command == "test") return kTest;
  if (command == "cat") return kCat;
  if (command == "extract") return kExtract;
  if (command == "mount") return kMount;
  // An unknown command gives null rather than an empty text, so a caller has to test the result
  // before printing it.
  return nullptr;
}

}  // namespace tool
