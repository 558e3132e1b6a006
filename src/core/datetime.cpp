#include "core/datetime.h"

#include <locale.h>
#include <time.h>

#include <fmt/format.h>

#include <string>

namespace corvane {
namespace chr = std::chrono;

namespace {

// The C locale, so that %a and %b give English names even after the window toolkit
// has switched the process to the user's locale.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

std::string format_tm(std::string_view pattern, const std::tm& tm) {
  if (pattern.empty()) return {};
  const std::string pat(pattern);
  std::string out(64 + pat.size() * 4, '\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::size_t n = strftime_l(out.data(), out.size(), pat.c_str(), &tm, c_locale());
    if (n > 0) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 4);  // 0 means too small (or an empty result)
  }
  return {};
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string format_local_time(std::string_view pattern, TimePoint tp) {
  std::time_t t = static_cast<std::time_t>(chr::floor<chr::seconds>(tp).time_since_epoch().count());
  std::tm tm{};
  localtime_r(&t, &tm);
  return format_tm(pattern, tm);
}

std::string format_utc_time(std::string_view pattern, TimePoint tp) {
  auto secs = chr::floor<chr::seconds>(tp);
  std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return format_tm(pattern, tm);
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  std::size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t first = i;
    long long scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == first) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset_minutes = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                chr::day{static_cast<unsigned>(day)}};
  // A leap second (:60) is the instant just past :59.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  auto tp = chr::sys_days{ymd} + chr::hours{hour} + chr::minutes{minute} + chr::seconds{second} -
            chr::minutes{offset_minutes};
  // An instant the clock's nanoseconds can't hold is refused, never wrapped into another.
  constexpr auto earliest = chr::time_point_cast<chr::seconds>(TimePoint::min()) + chr::seconds{1};
  constexpr auto latest = chr::time_point_cast<chr::seconds>(TimePoint::max()) - chr::seconds{1};
  if (tp < earliest || tp > latest) return std::nullopt;
  return chr::time_point_cast<TimePoint::duration>(tp + chr::nanoseconds{nanos});
}

std::string format_rfc3339_utc(TimePoint tp) {
  const auto ns = chr::time_point_cast<chr::nanoseconds>(tp);
  const auto days = chr::floor<chr::days>(ns);
  const chr::year_month_day ymd{days};
  const chr::hh_mm_ss<chr::nanoseconds> hms{ns - days};
  const long long frac = (hms.subseconds()).count();
  std::string fraction;
  if (frac != 0) {
    if (frac % 1000000 == 0) {
      fraction = fmt::format(".{:03}", frac / 1000000);
    } else if (frac % 1000 == 0) {
      fraction = fmt::format(".{:06}", frac / 1000);
    } else {
      fraction = fmt::format(".{:09}", frac);
    }
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), fraction);
}

}  // namespace corvane
