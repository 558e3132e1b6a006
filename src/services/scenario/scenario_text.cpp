#include "services/scenario/scenario_text.h"

#include <fmt/format.h>
#include <sys/random.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>

#include <array>
#include <cstdint>

namespace corvane::scenario_detail {

namespace {

bool space_at(std::string_view s, std::size_t i, std::size_t& next) {
  UChar32 c = 0;
  int32_t k = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), k, static_cast<int32_t>(s.size()), c);
  next = static_cast<std::size_t>(k);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t b = 0, next = 0;
  while (b < s.size() && space_at(s, b, next)) b = next;
  // Walk forwards remembering where the last non-space ended: UTF-8 is not read backwards here.
  std::size_t end = b;
  for (std::size_t i = b; i < s.size();) {
    const bool sp = space_at(s, i, next);
    i = next;
    if (!sp) end = i;
  }
  return s.substr(b, end - b);
}

std::string to_lower_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toUTF8String(out);
  return out;
}

std::string uuid_v4() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(tp);
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> t{ns - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), t.hours().count(),
                                t.minutes().count(), t.seconds().count());
  const auto frac = t.subseconds().count();
  if (frac != 0) {
    if (frac % 1000000 == 0) out += fmt::format(".{:03}", frac / 1000000);
    else if (frac % 1000 == 0) out += fmt::format(".{:06}", frac / 1000);
    else out += fmt::format(".{:09}", frac);
  }
  out += "+00:00";
  return out;
}

}  // namespace corvane::scenario_detail
