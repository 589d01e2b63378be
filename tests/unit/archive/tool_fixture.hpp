// Running the janken-archive binary from a test, and small helpers for the
// trees and archives the tool tests work on.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/bytes.hpp"
#include "archive/codepage.hpp"
#include "fixture.hpp"

// AddressSanitizer reserves terabytes of address space and keeps freed memory
// in quarantine, so neither a limit on the address space nor the peak of
// resident memory can tell a bounded program from an unbounded one there.
#if defined(__SANITIZE_ADDRESS__)
#define JANKEN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JANKEN_ADDRESS_SANITIZER 1
#endif
#endif

namespace archive::test {

#ifdef JANKEN_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

#ifdef _WIN32

// The packer built beside these tests (tools/ next to tests/), unless the
// environment points elsewhere.
inline std::string ToolPath() {
  if (const char* env = std::getenv("JANKEN_ARCHIVE_TOOL")) return env;
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path tests = fs::path(std::wstring(self, n)).parent_path();
  return Utf8(tests.parent_path() / "tools" / "janken-archive.exe");
}

// One argument as the C runtime splits a command line again.
inline std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Runs `args` (UTF-8) as a program, collecting its stdout and stderr.
inline ToolRun Run(const std::vector<std::string>& args) {
  std::wstring command;
  for (const auto& a : args)
    command += (command.empty() ? L"" : L" ") + QuoteArgument(U8(a).wstring());
  ToolRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(write_end);
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
      run.output.append(buffer, n);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(read_end);
  return run;
}

inline ToolRun Tool(const std::vector<std::string>& args) {
  std::vector<std::string> command = {ToolPath()};
  command.insert(command.end(), args.begin(), args.end());
  return Run(command);
}

#else

// The build passes the packer's path (and builds it before the tests); the
// environment may point elsewhere.
inline std::string ToolPath() {
  if (const char* env = std::getenv("JANKEN_ARCHIVE_TOOL")) return env;
  return JANKEN_ARCHIVE_TOOL;
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command, collecting its stdout and stderr.
inline ToolRun Shell(std::string command) {
  command += " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    run.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline ToolRun Tool(const std::vector<std::string>& args) {
  std::string command = Quote(ToolPath());
  for (const auto& a : args) command += " " + Quote(a);
  return Shell(command);
}

#endif

inline void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(Utf8(path), ToBytes(text));
}

// Every regular file below `root`, by relative path.
inline std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::u8string generic = fs::relative(e.path(), root).generic_u8string();
    const std::string rel(generic.begin(), generic.end());
    files[rel + (e.is_directory() ? "/" : "")] =
        e.is_directory() ? Bytes{} : ReadBytes(Utf8(e.path()));
  }
  return files;
}

// `archive` with every `from` in its table block replaced by `to` (same
// length): stored names become whatever a hostile archive might hold.
inline Bytes RenamedInTable(const Bytes& archive, const std::string& from, const std::string& to) {
  Bytes plain = Descrambled(archive);
  const std::uint32_t table = ReadLe32(plain.data() + 12);
  for (std::size_t i = table; i + from.size() <= plain.size(); ++i) {
    if (std::equal(from.begin(), from.end(), plain.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(to.begin(), to.end(), plain.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return Scrambled(plain);
}

// Packs one file under a harmless name, then rewrites its stored name in the
// table block to `stored` (same length) to make a hostile archive.
inline Bytes WithStoredName(const std::string& harmless, const std::string& stored,
                            const std::vector<MemoryEntry>& extra = {}) {
  std::vector<MemoryEntry> entries = extra;
  entries.push_back({harmless, "evil", false});
  return RenamedInTable(Pack(entries), harmless.substr(harmless.rfind('/') + 1), stored);
}

// `archive` with the stored name `from` (ASCII) renamed to `to`, code page
// bytes of the same length, in both of its forms and with the parity that
// goes with them: the name a packer would have stored, valid to every lookup.
// Names two codes of one character in a table (CP932's NEC and IBM rows).
inline Bytes WithCodePageName(const Bytes& archive, const std::string& from,
                              const std::string& to) {
  Bytes plain = Descrambled(archive);
  const std::size_t table = ReadLe32(plain.data() + 12);
  const std::size_t words = from.size() / 4 + 1;
  std::string upper = from;
  for (char& c : upper) c = UpperAscii(c);
  const auto key = MakeNameKey(to, CodePageRule::kShiftJis);
  for (std::size_t i = table + 4; i + 8 * words <= plain.size(); ++i) {
    const auto at = plain.begin() + static_cast<std::ptrdiff_t>(i);
    if (ReadLe16(plain.data() + i - 4) != words || !std::equal(upper.begin(), upper.end(), at) ||
        !std::equal(from.begin(), from.end(), at + static_cast<std::ptrdiff_t>(4 * words))) {
      continue;
    }
    std::copy(key->upper.begin(), key->upper.end(), at);
    std::copy(to.begin(), to.end(), at + static_cast<std::ptrdiff_t>(4 * words));
    WriteLe16(plain.data() + i - 2, key->parity);
    return Scrambled(plain);
  }
  ADD_FAILURE() << "no name entry " << from;
  return archive;
}

// Two siblings whose stored names differ but convert to one UTF-8 name, the
// one no lookup finds stored first: files "d/Ⅰ.txt" (IBM's code FA 4A holding
// "ibm", then NEC's 87 54, which iconv gives for "Ⅰ", holding "nec"), or
// folders "≒" (87 90 holding "a.txt" = "hidden", then 81 E0 holding "a.txt" =
// "found").
inline Bytes ConvertedFilePair() {
  return WithCodePageName(Pack({{"d/XX.txt", "ibm", false}, {"d/Ⅰ.txt", "nec", false}}), "XX.txt",
                          "\xFA\x4A.txt");
}
inline Bytes ConvertedFolderPair() {
  return WithCodePageName(Pack({{"YY/a.txt", "hidden", false}, {"≒/a.txt", "found", false}}), "YY",
                          "\x87\x90");
}

// A block of `size` bytes `byte` (zeros by default), written as a packer
// would write it: one literal, then copies of the byte before, `run` (4 to
// 8195) at a time.
inline Bytes ZerosBlock(std::uint32_t size, std::uint8_t byte = 0,
                        std::uint32_t run = kMaxMatchLength) {
  constexpr std::uint8_t kEscape = 0xFF;
  Bytes block;
  block.reserve(kBlockHeaderSize + 1 + (size / run + 1) * 4 + kMinMatchLength);
  block.resize(kBlockHeaderSize);
  std::uint32_t left = size;
  if (left != 0) {
    block.push_back(byte);
    --left;
  }
  while (left >= kMinMatchLength) {
    // m = (length - 4) & 31 in bits 3-7, the extra length byte flagged in
    // bit 2, one distance byte; it stays below the escape byte.
    const std::uint32_t length = std::min(left, run);
    const std::uint32_t code = length - kMinMatchLength;
    for (const std::uint32_t byte :
         {std::uint32_t{kEscape}, ((code & 31) << 3) | 4, code >> 5, 0u}) {
      block.push_back(static_cast<std::uint8_t>(byte));
    }
    left -= length;
  }
  block.resize(block.size() + left, byte);
  std::uint8_t head[kBlockHeaderSize];
  ArchiveBlockHeader{size, static_cast<std::uint32_t>(block.size()), kEscape}.Serialise(head);
  std::copy(std::begin(head), std::end(head), block.begin());
  return block;
}

// An archive of "small.txt" ("hello\n") and "zeros.bin", `size` zero bytes
// (or bytes `byte`) in a block of about size / 2000 bytes (4 / run): a huge
// file in a small archive. The packer writes it with a short zeros.bin, whose block,
// the last thing before the table, is then replaced, so nothing large is ever
// encoded.
inline Bytes ArchiveOfZeros(std::uint32_t size, std::uint8_t byte = 0,
                            std::uint32_t run = kMaxMatchLength) {
  const Bytes packed =
      Pack({{"small.txt", "hello\n", false}, {"zeros.bin", std::string(8196, '\0'), false}});
  Bytes plain = Descrambled(packed);
  const auto header = ArchiveHeader::Parse(plain);
  std::uint32_t block_at = 0, entry_at = 0;
  for (std::uint32_t at = header->table_offset + header->file_table_offset;
       at + ArchiveFileEntry::kSizeWithCompression <= plain.size();
       at += ArchiveFileEntry::kSizeWithCompression) {
    const auto e = ArchiveFileEntry::Parse(std::span(plain).subspan(at), header->version);
    if (e && !e->IsDirectory() && e->size == 8196) {
      block_at = header->data_start + e->data_offset;
      entry_at = at;
      EXPECT_EQ(block_at + e->compressed_size, header->table_offset) << "not the last block";
      break;
    }
  }
  EXPECT_NE(entry_at, 0u) << "no entry of zeros.bin";
  const Bytes block = ZerosBlock(size, byte, run);
  Bytes out(plain.begin(), plain.begin() + block_at);
  out.insert(out.end(), block.begin(), block.end());
  const auto table_at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), plain.begin() + header->table_offset, plain.end());
  WriteLe32(out.data() + ArchiveHeader::kTableOffsetAt, table_at);
  const std::uint32_t entry = table_at + (entry_at - header->table_offset);
  WriteLe32(out.data() + entry + ArchiveFileEntry::kSizeAt, size);
  WriteLe32(out.data() + entry + ArchiveFileEntry::kCompressedSizeAt,
            static_cast<std::uint32_t>(block.size()));
  return Scrambled(out);
}

// An archive `depth` folders deep, "a/a/a/...", with a file "f" holding "x"
// beside each folder.
inline Bytes DeepArchive(int depth) {
  Bytes bytes;
  ArchiveWriter writer({}, [&](std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  });
  const Bytes x = ToBytes("x");
  int parent = ArchiveWriter::kRoot;
  for (int i = 0; i < depth; ++i) {
    EXPECT_TRUE(writer.AddFile(parent, "f", x));
    parent = writer.AddDirectory(parent, "a").value_or(ArchiveWriter::kRoot);
  }
  EXPECT_TRUE(writer.Finish()) << writer.error();
  return bytes;
}

}  // namespace archive::test
