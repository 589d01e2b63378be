// Code-page conversion on Windows: through UTF-16 with MultiByteToWideChar and
// WideCharToMultiByte, strictly (no best-fit characters, no invalid input).
//
// Archives must come out byte for byte as the POSIX packer writes them, whose
// conversion is glibc's iconv. For code page 932 the two agree on every
// character but these, measured over every one- and two-byte code and every
// UTF-16 unit: Windows reads the single bytes 0x80, 0xA0 and 0xFD-0xFF as
// U+0080 and U+F8F0-U+F8F3, which iconv refuses; and iconv writes nine
// characters one way only (U+00A5 as 0x5C, U+301C as 0x81 0x60...), which the
// strict Windows conversion refuses. Both are made to behave as iconv does, so
// that names are stored, refused and looked up alike on both systems.
#include "archive/codepage.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "archive/win32/wide.hpp"

namespace archive {

struct CodePageConverter::System {
  UINT from;  // 0 when the charset is unknown
  UINT to;
};

namespace {

constexpr UINT kUtf8 = CP_UTF8;

// "UTF-8" or "CP<n>" as a code page number; 0 when neither.
UINT CodePageOf(const char* charset) {
  const std::string_view name(charset);
  if (name == "UTF-8") return kUtf8;
  if (!name.starts_with("CP") || name.size() < 3 || name.size() > 7) return 0;
  UINT n = 0;
  for (char c : name.substr(2)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<UINT>(c - '0');
  }
  // 0-3 and 42 name the system's own code pages, 65000 is UTF-7: none is a
  // fixed charset.
  if (n <= 3 || n == 42 || n == 65000 || !IsValidCodePage(n)) return 0;
  return n;
}

// iconv's one-way CP932 characters, each with the character it is written as.
constexpr std::array<std::pair<wchar_t, wchar_t>, 9> kOneWay932 = {{
    {0x00A2, 0xFFE0},  // cent sign -> 0x81 0x91
    {0x00A3, 0xFFE1},  // pound sign -> 0x81 0x92
    {0x00A5, 0x005C},  // yen sign -> 0x5C
    {0x00AC, 0xFFE2},  // not sign -> 0x81 0xCA
    {0x2014, 0x2015},  // em dash -> 0x81 0x5C
    {0x2016, 0x2225},  // double vertical line -> 0x81 0x61
    {0x203E, 0x007E},  // overline -> 0x7E
    {0x2212, 0xFF0D},  // minus sign -> 0x81 0x7C
    {0x301C, 0xFF5E},  // wave dash -> 0x81 0x60
}};

// Characters Windows reads from single CP932 bytes that iconv refuses.
bool WindowsOnly932(wchar_t c) { return c == 0x0080 || (c >= 0xF8F0 && c <= 0xF8F3); }

std::optional<std::wstring> ToWide(std::string_view in, UINT code_page) {
  if (in.empty()) return std::wstring();
  const int size = static_cast<int>(in.size());
  const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), size, out.data(), n);
  if (code_page == 932 && std::any_of(out.begin(), out.end(), WindowsOnly932)) return std::nullopt;
  return out;
}

std::optional<std::string> FromWide(std::wstring wide, UINT code_page) {
  if (wide.empty()) return std::string();
  if (code_page == 932) {
    if (std::any_of(wide.begin(), wide.end(), WindowsOnly932)) return std::nullopt;
    for (wchar_t& c : wide) {
      for (const auto& [from, to] : kOneWay932) {
        if (c == from) c = to;
      }
    }
  }
  const int size = static_cast<int>(wide.size());
  // UTF-8 takes no best-fit flag and reports no default character.
  const bool utf8 = code_page == kUtf8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used = utf8 ? nullptr : &used_default;
  const int n = WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, used);
  if (n <= 0 || used_default) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), size, out.data(), n, nullptr, used);
  if (used_default) return std::nullopt;
  return out;
}

}  // namespace

CodePageConverter::CodePageConverter(const char* from, const char* to)
    : system_(std::make_unique<System>(System{CodePageOf(from), CodePageOf(to)})) {}

CodePageConverter::~CodePageConverter() = default;

std::optional<std::string> CodePageConverter::Convert(std::string_view in) const {
  if (system_->from == 0 || system_->to == 0) return std::nullopt;
  const auto wide = ToWide(in, system_->from);
  if (!wide) return std::nullopt;
  return FromWide(*wide, system_->to);
}

bool SystemConvertsCharset(const char* charset) { return CodePageOf(charset) != 0; }

}  // namespace archive
