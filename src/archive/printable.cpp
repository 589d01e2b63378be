/*
 * Renders arbitrary bytes as text that a message can show, and tests names for control characters.
 * Printable steps through its input one UTF-8 sequence at a time: SequenceLength sizes the
 * sequence, IsControl may still refuse it, and AppendHex writes out what was refused. Both public
 * printing functions run through it and differ only in whether a backslash is escaped.
 */
#include "archive/printable.hpp"

#include <cstddef>

namespace archive {
namespace {

void AppendHex(std::string* out, unsigned char c) {
  static const char kDigits[] = "0123456789ABCDEF";
  *out += "\\x";
  *out += kDigits[c >> 4];
  *out += kDigits[c & 15];
}

bool IsControl(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F.
  return c < 0x20 || c == 0x7F ||
         (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(text[i + 1]) <= 0x9F);
}

// The length of the well-formed UTF-8 sequence at text[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's bounds
  // C0 and C1 could only begin overlong forms and 80 to BF are continuation bytes, so they end in
  // the 0 below.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
  }
  return n;
}

std::string Printable(std::string_view text, bool escape_backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = SequenceLength(text, i);
    // Escaping the backslash keeps the output unambiguous: a literal \x0A in a name shows as
    // \x5Cx0A, unlike a real newline.
    if (n == 0 || IsControl(text, i) || (c == '\\' && escape_backslash)) {
      for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
        AppendHex(&out, static_cast<unsigned char>(text[i + k]));
      }
      // A bad byte is skipped alone, so a valid character after it survives: FF 41 becomes \xFFA.
      i += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string PrintableName(std::string_view name) { return Printable(name, true); }

std::string PrintablePath(std::string_view path) { return Printable(path, false); }

bool HoldsControl(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsControl(name, i)) return true;
  }
  return false;
}

}  // namespace archive
