#include "core/text.h"
#include "core/text_helpers.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "core/utf8.h"

namespace corvane {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto step = utf8_next(s, i);
    if (!step.cp || !is_unicode_space(*step.cp)) break;
    i += step.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward and remember where the last non-space ended: UTF-8 can't be decoded
  // backwards safely when it may be ill-formed.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto step = utf8_next(s, i);
    i += step.len;
    if (!step.cp || !is_unicode_space(*step.cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) {
    out.push_back(s);
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    auto step = utf8_next(s, i);
    bool space = step.cp && is_unicode_space(*step.cp);
    if (space && word != std::string_view::npos) {
      out.push_back(s.substr(word, i - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = i;
    }
    i += step.len;
  }
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

namespace {
struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
}  // namespace

namespace {

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The text mapped by ICU (root locale); invalid UTF-8 becomes U+FFFD first.
std::string map_case(std::string_view s, CaseMapFn fn) {
  const std::string src = is_valid_utf8(s) ? std::string(s) : decode_utf8_lossy(s);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &err));
  if (U_FAILURE(err)) return src;
  std::string out(src.size() + 16, '\0');
  int32_t n =
      fn(map.get(), out.data(), static_cast<int32_t>(out.size()), src.data(), static_cast<int32_t>(src.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    err = U_ZERO_ERROR;
    n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), src.data(), static_cast<int32_t>(src.size()), &err);
  }
  if (U_FAILURE(err)) return src;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool is_ascii(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii &= static_cast<unsigned char>(c) < 0x80;
  return ascii;
}

}  // namespace

std::string to_lower_unicode(std::string_view s) {
  // ASCII needs no tables, and most texts lower-cased here (names, paths) are ASCII.
  if (is_ascii(s)) return to_lower_ascii(s);
  return map_case(s, ucasemap_utf8ToLower);
}

std::string to_upper_unicode(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return map_case(s, ucasemap_utf8ToUpper);
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string truncate_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < s.size(); ++count) {
    if (count == n) return std::string(s.substr(0, pos)) + "…";
    pos += utf8_next(s, pos).len;
  }
  return std::string(s);
}

void remove_string_from_list(std::vector<std::string>& list, std::string_view text) {
  std::erase_if(list, [&](const std::string& e) { return e == text; });
}

}  // namespace corvane
