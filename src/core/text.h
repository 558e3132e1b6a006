#pragma once
// Text helpers: "{}" templates, Unicode white-space trimming, splitting and case folding.
//
// Templates: use fmt::format("[{}] {}", a, b) directly when the template is written in
// the code (checked at compile time). A template that is data (read from a file or a
// setting) goes through format_runtime, which reports a malformed template as an error
// instead of throwing.
#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

using fmt::format;

// Fills a template that is data. A malformed template or too few arguments give the
// formatter's error text.
template <class... Args>
std::expected<std::string, std::string> format_runtime(std::string_view tmpl, Args&&... args) {
  try {
    return fmt::vformat(tmpl, fmt::make_format_args(args...));
  } catch (const fmt::format_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// True for the code points that Unicode gives the White_Space property (tabs, line
// breaks, blanks, no-break spaces, the ideographic space and the like).
bool is_unicode_space(char32_t c);

// `s` without leading and trailing Unicode white space. Invalid UTF-8 is never white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Splits at every occurrence of `sep` (not empty); empty pieces are kept, so
// split("a;;b", ";") gives {"a", "", "b"} and split("", ";") gives {""}.
std::vector<std::string_view> split(std::string_view s, std::string_view sep);

// Splits at runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_whitespace(std::string_view s);

// Full Unicode lower-casing (ICU, root locale): "ÄBC" → "äbc", "İ" → "i̇", final sigma
// handled. Invalid UTF-8 becomes U+FFFD first.
std::string to_lower_unicode(std::string_view s);

// Full Unicode upper-casing, the same way: "straße" → "STRASSE".
std::string to_upper_unicode(std::string_view s);

// Lower-cases the ASCII letters A–Z only; every other byte is kept.
std::string to_lower_ascii(std::string_view s);

// Equal when the texts differ only in the letter case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

// True when `needle` occurs in `hay` (the empty needle occurs everywhere).
inline bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace corvane
