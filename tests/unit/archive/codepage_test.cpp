// Name keys and code pages: upper-casing touches ASCII letters only, never the
// second byte of a two-byte character.
#include "archive/codepage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace archive::test {
namespace {

TEST(NameKey, KeepsTheSecondByteOfATwoByteCharacter) {
  const auto sjis = ConvertFromUtf8("パー.png", "CP932");
  ASSERT_TRUE(sjis);
  ASSERT_EQ(*sjis, std::string("\x83\x70\x81\x5B.png"));  // 0x70 is the letter p
  const auto key = MakeNameKey(*sjis, CodePageRule::kShiftJis);
  ASSERT_TRUE(key);
  const Bytes expected = {0x83, 0x70, 0x81, 0x5B, '.', 'P', 'N', 'G', 0, 0, 0, 0};
  EXPECT_EQ(key->upper, expected);
  EXPECT_EQ(key->words, 3);
  unsigned sum = 0;
  for (auto b : expected) sum += b;
  EXPECT_EQ(key->parity, sum);
}

TEST(NameKey, WordCountLeavesAtLeastOneZeroByte) {
  const std::pair<std::string, int> cases[] = {
      {"", 1}, {"abc", 1}, {"abcd", 2}, {"abcdefg", 2}, {"abcdefgh", 3}};
  for (const auto& [name, words] : cases) {
    const auto key = MakeNameKey(name, CodePageRule::kShiftJis);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->words, words) << name;
    EXPECT_EQ(key->upper.size(), 4u * words) << name;
  }
  EXPECT_FALSE(MakeNameKey(std::string(4 * 0xFFFF, 'a'), CodePageRule::kShiftJis));
}

TEST(NameKey, LeadBytesFollowTheCodePageRule) {
  // 0xA4 begins a two-byte character in the any-high-byte rule only.
  const std::string name =
      "\xA4"
      "a"
      "b";
  const auto sjis = MakeNameKey(name, CodePageRule::kShiftJis);
  const auto high = MakeNameKey(name, CodePageRule::kAnyHighByte);
  EXPECT_EQ(sjis->upper[1], 'A');
  EXPECT_EQ(high->upper[1], 'a');
  EXPECT_EQ(high->upper[2], 'B');
}

TEST(CodePage, RulesAndCharsetsByVersionAndCodePage) {
  struct Case {
    std::uint16_t version;
    std::uint32_t code_page;
    CodePageRule rule;
    const char* charset;
  };
  const Case cases[] = {
      {4, 932, CodePageRule::kShiftJis, "CP932"},
      {4, 936, CodePageRule::kAnyHighByte, "CP936"},
      {4, 949, CodePageRule::kAnyHighByte, "CP949"},
      {4, 950, CodePageRule::kAnyHighByte, "CP950"},
      {3, 936, CodePageRule::kShiftJis, "CP932"},
      {0, 0, CodePageRule::kShiftJis, "CP932"},
      // Other labels name their own charset, with 932's character rule.
      {4, 1252, CodePageRule::kShiftJis, "CP1252"},
      {4, 1251, CodePageRule::kShiftJis, "CP1251"},
      {4, 65001, CodePageRule::kShiftJis, "UTF-8"},
      {3, 1252, CodePageRule::kShiftJis, "CP932"},
      // A label iconv does not know falls back to 932.
      {4, 54321, CodePageRule::kShiftJis, "CP932"},
      {4, 0, CodePageRule::kShiftJis, "CP932"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuleForCodePage(c.version, c.code_page), c.rule) << c.version << "/" << c.code_page;
    EXPECT_STREQ(CharsetForCodePage(c.version, c.code_page), c.charset);
    EXPECT_EQ(IsKnownCodePage(c.version, c.code_page),
              c.version < 4 || c.code_page == 932 || std::string(c.charset) != "CP932")
        << c.version << "/" << c.code_page;
  }
  EXPECT_FALSE(ConvertFromUtf8("\xF0\x9F\x99\x82", "CP932")) << "an emoji has no CP932 code";
  EXPECT_FALSE(ConvertFromUtf8("\xFF", "CP932")) << "invalid UTF-8";
}

}  // namespace
// Where glibc's iconv and Windows' tables part, measured over every code: the
// single bytes Windows alone reads, and the characters iconv alone writes
// (one way: they read back as another character). Both systems must give
// exactly these results, so that an archive holds the same bytes whichever
// packer made it and a lookup finds the same entry.
TEST(CodePage, Cp932AgreesOnEverySystemWhereTheirTablesDiffer) {
  const CodePageConverter to_utf8("CP932", "UTF-8");
  for (const char* windows_only : {"\x80", "\xA0", "\xFD", "\xFE", "\xFF"}) {
    EXPECT_FALSE(to_utf8.Convert(windows_only)) << std::hex << +windows_only[0];
  }
  const CodePageConverter from_utf8("UTF-8", "CP932");
  for (const char* unwritable : {"\xC2\x80", "\xEF\xA3\xB0", "\xEF\xA3\xB3"}) {
    EXPECT_FALSE(from_utf8.Convert(unwritable)) << unwritable;
  }
  const std::pair<const char*, const char*> one_way[] = {
      {"\xC2\xA2", "\x81\x91"},      // U+00A2 cent sign
      {"\xC2\xA3", "\x81\x92"},      // U+00A3 pound sign
      {"\xC2\xA5", "\x5C"},          // U+00A5 yen sign
      {"\xC2\xAC", "\x81\xCA"},      // U+00AC not sign
      {"\xE2\x80\x94", "\x81\x5C"},  // U+2014 em dash
      {"\xE2\x80\x96", "\x81\x61"},  // U+2016 double vertical line
      {"\xE2\x80\xBE", "\x7E"},      // U+203E overline
      {"\xE2\x88\x92", "\x81\x7C"},  // U+2212 minus sign
      {"\xE3\x80\x9C", "\x81\x60"},  // U+301C wave dash
  };
  for (const auto& [utf8, cp932] : one_way) {
    EXPECT_EQ(from_utf8.Convert(utf8), std::optional<std::string>(cp932)) << utf8;
    EXPECT_NE(to_utf8.Convert(cp932), std::optional<std::string>(utf8)) << "one way only";
  }
}

// The whole CP932 table both ways, as one FNV-1a hash: every one-byte code,
// every two-byte code, and every character of the Basic Multilingual Plane.
// The same figure on POSIX and under Windows means the same conversions.
TEST(CodePage, Cp932TableIsTheSameOnEverySystem) {
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](const std::optional<std::string>& text) {
    auto mix = [&hash](unsigned char c) { hash = (hash ^ c) * 1099511628211ull; };
    if (text) {
      for (unsigned char c : *text) mix(c);
    }
    mix(text ? 1 : 2);  // ends each result, and tells a refusal
  };
  const CodePageConverter to_utf8("CP932", "UTF-8");
  for (int lead = 0; lead < 256; ++lead) {
    add(to_utf8.Convert(std::string(1, static_cast<char>(lead))));
    if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))) continue;
    for (int trail = 0; trail < 256; ++trail) {
      add(to_utf8.Convert(std::string{static_cast<char>(lead), static_cast<char>(trail)}));
    }
  }
  const CodePageConverter from_utf8("UTF-8", "CP932");
  for (std::uint32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    char utf8[3];
    std::size_t n = 0;
    if (c < 0x80) {
      utf8[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      utf8[n++] = static_cast<char>(0xC0 | (c >> 6));
      utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8[n++] = static_cast<char>(0xE0 | (c >> 12));
      utf8[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    add(from_utf8.Convert(std::string_view(utf8, n)));
  }
  EXPECT_EQ(hash, 7085956030540584647ull) << "as glibc's iconv gives it";
}

}  // namespace archive::test
