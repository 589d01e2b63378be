#include "archive/codepage.hpp"

#include <map>
#include <mutex>
#include <string>

#include "archive/bytes.hpp"
#include "archive/format.hpp"

namespace archive {

CodePageRule RuleForCodePage(std::uint16_t version, std::uint32_t code_page) {
  if (version < kFirstCodePageVersion) return CodePageRule::kShiftJis;
  switch (code_page) {
    case 936:
    case 949:
    case 950:
      return CodePageRule::kAnyHighByte;
    default:
      return CodePageRule::kShiftJis;
  }
}

// The charset name of a code page label: "CP<n>", and UTF-8 for 65001; empty
// when the system cannot convert it. Names are kept for the process's life, so the
// pointers handed out stay valid.
const char* LabelledCharset(std::uint32_t code_page) {
  static std::mutex lock;
  static std::map<std::uint32_t, std::string> known;
  std::lock_guard<std::mutex> guard(lock);
  auto [at, added] = known.try_emplace(code_page);
  if (added) {
    std::string name = code_page == 65001 ? "UTF-8" : "CP" + std::to_string(code_page);
    if (SystemConvertsCharset(name.c_str())) at->second = std::move(name);
  }
  return at->second.c_str();
}

const char* CharsetForCodePage(std::uint16_t version, std::uint32_t code_page) {
  if (version < kFirstCodePageVersion) return "CP932";
  const char* charset = LabelledCharset(code_page);
  return charset[0] != '\0' ? charset : "CP932";
}

bool IsKnownCodePage(std::uint16_t version, std::uint32_t code_page) {
  return version < kFirstCodePageVersion || LabelledCharset(code_page)[0] != '\0';
}

bool IsLeadByte(std::uint8_t byte, CodePageRule rule) {
  if (rule == CodePageRule::kAnyHighByte) return byte >= 0x80;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::optional<std::string> ConvertFromUtf8(std::string_view utf8, const char* charset) {
  return CodePageConverter("UTF-8", charset).Convert(utf8);
}

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const char* charset) {
  return CodePageConverter(charset, "UTF-8").Convert(bytes);
}

std::optional<NameKey> MakeNameKey(std::string_view name, CodePageRule rule) {
  const std::size_t words = name.size() / 4 + 1;
  if (words > 0xFFFF) return std::nullopt;
  NameKey key;
  key.words = static_cast<std::uint16_t>(words);
  key.upper.assign(words * 4, 0);
  unsigned parity = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto b = static_cast<std::uint8_t>(name[i]);
    if (IsLeadByte(b, rule) && i + 1 < name.size()) {
      // Both bytes of a two-byte character stay as they are: the second one
      // may well look like an ASCII letter (0x83 0x70 is "パ").
      const auto second = static_cast<std::uint8_t>(name[i + 1]);
      key.upper[i] = b;
      key.upper[i + 1] = second;
      parity += b + second;
      ++i;
      continue;
    }
    b = UpperAscii(b);
    key.upper[i] = b;
    parity += b;
  }
  key.parity = static_cast<std::uint16_t>(parity & 0xFFFF);
  return key;
}

}  // namespace archive
