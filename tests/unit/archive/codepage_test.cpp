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
}  // namespace archive::test
