#include "core/text.h"
#include "core/text_helpers.h"

#include <gtest/gtest.h>

namespace corvane {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  x y\t\r\n", "x y"},
      {"\u00A0\u3000\u2028x\u202F\u0085", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {" \xFF ", "\xFF"},                  // an invalid byte is kept, never trimmed
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(Text, SplitKeepsEmptyPiecesAndSplitWhitespaceDropsThem) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split("a;;b", ";"), (V{"a", "", "b"}));
  EXPECT_EQ(split("", ";"), (V{""}));
  EXPECT_EQ(split("a, b, c", ", "), (V{"a", "b", "c"}));
  EXPECT_EQ(split_whitespace("  order\u00A0 invoice\tpay \n"), (V{"order", "invoice", "pay"}));
  EXPECT_TRUE(split_whitespace(" \u3000 ").empty());
}

TEST(Text, LowerCasingIsFullUnicode) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Orders-API", "orders-api"},
      {"ÄÖÜ ÉCOLE", "äöü école"},
      {"İstanbul", "i\u0307stanbul"},  // full mapping: one letter becomes two code points
      {"ΟΔΟΣ", "οδος"},                // final sigma
      {"C:\\Program Files\\Ünïcode", "c:\\program files\\ünïcode"},
      {"A\xFF", "a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;
  EXPECT_EQ(to_lower_ascii("ÄBC"), "Äbc");
}

TEST(Text, AsciiCaseInsensitiveCompare) {
  EXPECT_TRUE(iequals_ascii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(iequals_ascii("Ä", "ä"));
  EXPECT_FALSE(iequals_ascii("abc", "abcd"));
}

TEST(Text, RuntimeTemplatesReportBadTemplates) {
  EXPECT_EQ(format_runtime("{} and {}", 1, "x").value(), "1 and x");
  EXPECT_FALSE(format_runtime("{", 1).has_value());
  EXPECT_FALSE(format_runtime("{} {}", 1).has_value());
  EXPECT_EQ(format("[{}] {}", "12:00:00", "ok"), "[12:00:00] ok");
}

TEST(Text, ReplaceAll) {
  EXPECT_EQ(replace_all("2025-01-02T03:04:05", "T", " "), "2025-01-02 03:04:05");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(Text, UpperCasingAndContains) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"abc-1", "ABC-1"}, {"straße", "STRASSE"}, {"äx", "ÄX"}, {"", ""}, {"a\xFF", "A\uFFFD"}};
  for (const auto& c : cases) EXPECT_EQ(to_upper_unicode(c.in), c.out) << c.in;
  EXPECT_TRUE(contains("a/__mock__/b", "/__mock__/"));
  EXPECT_TRUE(contains("abc", ""));
  EXPECT_FALSE(contains("ab", "abc"));
}


TEST(Text, TruncateCharsCountsCharactersNotBytes) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},    // exactly n: whole
      {"abcd", 3, "abc…"},  // one more: cut and marked
      {"äöüß", 2, "äö…"},   // two-byte characters count once
      {"€€", 2, "€€"},      // three-byte characters
      {"😀😀😀", 1, "😀…"},     // four-byte characters
      {"", 0, ""},
      {"x", 0, "…"},
      {std::string("a\xff"
                   "bc"),
       2, std::string("a\xff…")},  // an ill-formed byte is one character
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in, c.n), c.out) << c.in << " / " << c.n;
}

TEST(Text, RemoveStringFromListDropsEveryEqualElementAndKeepsOrder) {
  std::vector<std::string> list = {"dev", "qa", "dev", "Dev", "prod"};
  remove_string_from_list(list, "dev");
  EXPECT_EQ(list, (std::vector<std::string>{"qa", "Dev", "prod"}));
  remove_string_from_list(list, "none");
  EXPECT_EQ(list, (std::vector<std::string>{"qa", "Dev", "prod"}));
}

}  // namespace corvane
