#include "core/utf8.h"

#include <gtest/gtest.h>

namespace corvane {

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  const std::string R = "\uFFFD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"€ 😀 é", "€ 😀 é"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a BOM is valid text and kept
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
      {"\xE0\x80\xAF", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE2\x82", R},                      // truncated at the end: one replacement
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98x", R + "x"},
      {"\xFF\xFE", R + R},
      {"a\x80", "a" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, CharsetOfContentType) {
  EXPECT_EQ(charset_of_content_type("text/html; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(charset_of_content_type("text/plain;Charset=\"utf-16\""), "utf-16");
  EXPECT_EQ(charset_of_content_type("text/plain; format=flowed; charset = latin1 "), "latin1");
  EXPECT_EQ(charset_of_content_type("application/json"), std::nullopt);
  EXPECT_EQ(charset_of_content_type("text/plain; charset="), std::nullopt);
}

TEST(Utf8, DecodeByCharsetWithByteOrderMark) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes, charset, text;
  } cases[] = {
      {"caf\xE9", "ISO-8859-1", "café"},
      {"caf\xE9", "latin1", "café"},
      {"\x80 \x9F", "windows-1252", "€ Ÿ"},
      {"\x80", "iso-8859-1", "€"},  // read as windows-1252, as browsers do
      {"\x81", "windows-1252", "\u0081"},
      {"caf\xC3\xA9", "", "café"},
      {"caf\xC3\xA9", "UTF-8", "café"},
      {"a\xFF"
       "b",
       "utf-8", "a\uFFFDb"},
      {"a\xFF"
       "b",
       "x-no-such-charset", "a\uFFFDb"},  // unknown: UTF-8
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "iso-8859-1", "café"},  // the BOM wins over the label
      {"\xFF\xFEh\0\xE9\0"s, "", "hé"},
      {"\xFE\xFF\0h\0\xE9"s, "iso-8859-1", "hé"},
      {"h\0\xE9\0"s, "UTF-16LE", "hé"},
      {"\0h\0\xE9"s, "utf-16be", "hé"},
      {"\xFF\xFE=\xD8\0\xDE"s, "", "😀"},      // surrogate pair
      {"\xFF\xFE\0\xD8h\0"s, "", "\uFFFDh"},  // lone high surrogate
      {"\xFF\xFEh\0i"s, "", "h\uFFFD"},       // odd final byte
      {"\xB1", "ISO-8859-2", "ą"},            // through ICU
      {"\x82\xA0", "Shift_JIS", "あ"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_charset(c.bytes, c.charset), c.text) << c.charset << " " << c.bytes;
}

}  // namespace corvane
