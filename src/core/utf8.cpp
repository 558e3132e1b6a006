#include "core/utf8.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/text.h"

namespace corvane {

Utf8Step utf8_next(std::string_view s, std::size_t pos) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(pos);
  if (c < 0x80) return {c, 1};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {std::nullopt, 1};
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) return {std::nullopt, i - pos};
    const unsigned char x = b(i);
    const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (x < l || x > h) return {std::nullopt, i - pos};
    cp = (cp << 6) | (x & 0x3F);
  }
  return {cp, need + 1};
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto step = utf8_next(bytes, i);
    if (!step.cp) return false;
    i += step.len;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy valid runs whole; only ill-formed spots cost a decode step.
    std::size_t start = i;
    Utf8Step step{};
    while (i < bytes.size()) {
      step = utf8_next(bytes, i);
      if (!step.cp) break;
      i += step.len;
    }
    out.append(bytes.substr(start, i - start));
    if (i < bytes.size()) {
      append_utf8(out, kReplacementChar);
      i += step.len;
    }
  }
  return out;
}

std::optional<std::string> charset_of_content_type(std::string_view ct) {
  // Parameters follow the media type, separated by ";".
  auto parts = split(ct, ";");
  for (std::size_t k = 1; k < parts.size(); ++k) {
    auto p = trim(parts[k]);
    auto eq = p.find('=');
    if (eq == std::string_view::npos) continue;
    if (!iequals_ascii(trim(p.substr(0, eq)), "charset")) continue;
    auto v = trim(p.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.empty()) return std::nullopt;
    return std::string(v);
  }
  return std::nullopt;
}

namespace {

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < bytes.size()) {
        char16_t v = unit(i + 2);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(out, kReplacementChar);  // lone high surrogate
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacementChar);  // lone low surrogate
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacementChar);  // an odd byte at the end
  return out;
}

// windows-1252 as browsers decode it: 0x80–0x9F are the typographic characters where
// defined, the C1 control of the same number elsewhere; the rest is ISO 8859-1.
std::string decode_windows_1252(std::string_view bytes) {
  static constexpr std::array<char16_t, 32> high = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    append_utf8(out, c >= 0x80 && c <= 0x9F ? high[c - 0x80] : c);
  }
  return out;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::optional<std::string> decode_with_icu(std::string_view bytes, const std::string& charset) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(charset.c_str(), &err));
  if (U_FAILURE(err) || !conv) return std::nullopt;
  // The default callback substitutes U+FFFD for bytes the converter can't map.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    units.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    ucnv_resetToUnicode(conv.get());
    n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  std::string utf16le;
  utf16le.reserve(static_cast<std::size_t>(n) * 2);
  for (int32_t k = 0; k < n; ++k) {
    utf16le.push_back(static_cast<char>(units[k] & 0xFF));
    utf16le.push_back(static_cast<char>(units[k] >> 8));
  }
  return decode_utf16(utf16le, false);
}

}  // namespace

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);

  const std::string name = to_lower_ascii(trim(charset));
  if (name.empty() || name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8") {
    return decode_utf8_lossy(bytes);
  }
  if (name == "utf-16le" || name == "utf-16") return decode_utf16(bytes, false);
  if (name == "utf-16be") return decode_utf16(bytes, true);
  static constexpr std::string_view latin[] = {"windows-1252", "cp1252",         "x-cp1252", "iso-8859-1", "iso8859-1",
                                               "iso_8859-1",   "iso88591",       "latin1",   "l1",         "us-ascii",
                                               "ascii",        "ansi_x3.4-1968", "cp819",    "ibm819",     "iso-ir-100",
                                               "csisolatin1",  "iso_8859-1:1987"};
  if (std::find(std::begin(latin), std::end(latin), name) != std::end(latin)) return decode_windows_1252(bytes);
  if (auto text = decode_with_icu(bytes, name)) return *text;
  return decode_utf8_lossy(bytes);
}

}  // namespace corvane
