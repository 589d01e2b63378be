// Code pages of archive names. Paths reach the archive in UTF-8 and are
// converted to the archive's code page before they are compared; the code page
// also says which bytes begin a two-byte character. The conversion itself is
// the system's (iconv in posix/, the Windows code page functions in win32/);
// both give the same bytes for every name a packer stores.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

enum class CodePageRule {
  kShiftJis,     // 0x81-0x9F and 0xE0-0xFC begin a two-byte character
  kAnyHighByte,  // every byte from 0x80 begins a two-byte character
};

// The rule and charset of an archive's names. Versions before 4 carry no
// code page and always use 932. The rule is 932's for every code page but 936,
// 949 and 950. The charset is the labelled code page's as iconv names it
// (CP1252, CP1251..., UTF-8 for 65001); a label iconv does not know falls back
// to CP932, which IsKnownCodePage tells, so that the caller can say so.
CodePageRule RuleForCodePage(std::uint16_t version, std::uint32_t code_page);
// Whether `byte` begins a two-byte character under `rule`.
bool IsLeadByte(std::uint8_t byte, CodePageRule rule);
const char* CharsetForCodePage(std::uint16_t version, std::uint32_t code_page);
bool IsKnownCodePage(std::uint16_t version, std::uint32_t code_page);

// Converts text from one charset ("UTF-8", "CP932"...) to another, set up once
// for every call. Convert gives nullopt when a character has no counterpart,
// the input is not valid in its encoding or a charset is unknown here.
class CodePageConverter {
 public:
  CodePageConverter(const char* from, const char* to);
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  std::optional<std::string> Convert(std::string_view in) const;

 private:
  struct System;  // the system's converter
  std::unique_ptr<System> system_;
};

// Whether the system converts between `charset` and UTF-8 (the system part).
bool SystemConvertsCharset(const char* charset);

// Converts between UTF-8 and `charset` once; see CodePageConverter.
std::optional<std::string> ConvertFromUtf8(std::string_view utf8, const char* charset);
std::optional<std::string> ConvertToUtf8(std::string_view bytes, const char* charset);

// The comparison key of one name: ASCII a-z upper-cased, two-byte characters
// copied whole, zero-filled to 4 * words bytes; parity is the 16-bit byte sum.
struct NameKey {
  std::uint16_t words = 0;
  std::uint16_t parity = 0;
  std::vector<std::uint8_t> upper;  // 4 * words bytes
};

// nullopt when the name is too long for a 16-bit word count.
std::optional<NameKey> MakeNameKey(std::string_view name, CodePageRule rule);

}  // namespace archive
