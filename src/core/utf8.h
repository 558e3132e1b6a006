#pragma once
// UTF-8 checks, lossy decoding and decoding of bytes in a named character set.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One step of UTF-8 decoding at `pos`: the code point and the number of bytes it took.
// For an ill-formed sequence `cp` is empty and `len` is the length of its maximal
// subpart (at least 1): the bytes that one U+FFFD stands for in lossy decoding.
struct Utf8Step {
  std::optional<char32_t> cp;
  std::size_t len;
};
Utf8Step utf8_next(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of `cp` (a surrogate or a value above U+10FFFF becomes U+FFFD).
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (one per
// maximal subpart, as Unicode recommends and as WHATWG decoders do). Valid input comes
// back unchanged, a byte-order mark included.
std::string decode_utf8_lossy(std::string_view bytes);

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1" gives
// "ISO-8859-1"), unquoted; none when the value names none.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// Decodes `bytes` to UTF-8 text. A leading byte-order mark (UTF-8, UTF-16LE, UTF-16BE)
// decides the encoding and is removed; otherwise `charset` does (matched without regard
// to case; "iso-8859-1", "latin1" and "us-ascii" read as windows-1252, as browsers do;
// other names go to ICU's converters). An empty or unknown charset reads as UTF-8.
// Undecodable bytes become U+FFFD; the call never fails.
std::string decode_charset(std::string_view bytes, std::string_view charset);

}  // namespace corvane
