#include "services/liquid/dates.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace corvane::liquid {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, the range of a .NET date.
constexpr std::time_t kFirstSecond = -62135596800;
constexpr std::time_t kLastSecond = 253402300799;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// 1-based month of a full or three-letter English month name ("Sept" too).
int month_of(std::string_view word) {
  const std::string w = lower(word);
  if (w.size() < 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    const std::string m = lower(kMonths[i]);
    if (w == m || w == m.substr(0, 3) || (i == 8 && w == "sept")) return int(i) + 1;
  }
  return 0;
}

bool is_weekday(std::string_view word) {
  const std::string w = lower(word);
  if (w.size() < 3) return false;
  for (auto d : kDays) {
    const std::string l = lower(d);
    if (w == l || w == l.substr(0, 3)) return true;
  }
  return false;
}

bool days_valid(int y, int m, int d) {
  static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kLen[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::optional<ParsedTime> make_time(int Y, int M, int D, int h, int m, int s, long off, bool zoned) {
  if (!days_valid(Y, M, D) || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
  // Days from the civil date, valid for the whole proleptic Gregorian range.
  const int y = M <= 2 ? Y - 1 : Y;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = unsigned((153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = (long long)era * 146097 + (long long)doe - 719468;
  return ParsedTime{std::time_t(days * 86400 + h * 3600 + m * 60 + s - off), off, zoned};
}

// The ISO 8601 forms: 2016-03-14, 2016-03-14T10:00[:00[.123]][Z|±hh:mm|±hhmm], a blank for T.
std::optional<ParsedTime> parse_iso(const std::string& s) {
  int Y = 0, M = 0, D = 0, h = 0, m = 0, sec = 0, used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &Y, &M, &D, &used) != 3 || used != 10) return std::nullopt;
  size_t p = size_t(used);
  long off = 0;
  bool zoned = false;
  if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) {
    int u2 = 0;
    if (std::sscanf(s.c_str() + p + 1, "%2d:%2d%n", &h, &m, &u2) != 2) return std::nullopt;
    p += 1 + size_t(u2);
    if (p < s.size() && s[p] == ':') {
      int u3 = 0;
      if (std::sscanf(s.c_str() + p + 1, "%2d%n", &sec, &u3) != 1) return std::nullopt;
      p += 1 + size_t(u3);
      if (p < s.size() && s[p] == '.') {
        ++p;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
      }
    }
    while (p < s.size() && s[p] == ' ') ++p;
    if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
      ++p;
      zoned = true;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
      int oh = 0, om = 0, u4 = 0;
      const char* q = s.c_str() + p + 1;
      if (std::sscanf(q, "%2d:%2d%n", &oh, &om, &u4) == 2 || std::sscanf(q, "%2d%2d%n", &oh, &om, &u4) == 2) {
        if (oh > 14 || om > 59) return std::nullopt;
        off = (oh * 3600L + om * 60L) * (s[p] == '-' ? -1 : 1);
        p += 1 + size_t(u4);
        zoned = true;
      } else {
        return std::nullopt;
      }
    }
  }
  if (p != s.size()) return std::nullopt;
  return make_time(Y, M, D, h, m, sec, off, zoned);
}

// A date text in words or with slashes, as .NET reads it in en-US: its words are month and
// weekday names, numbers (day, year, or month/day/year), a time h:mm[:ss] and AM or PM.
std::optional<ParsedTime> parse_text(const std::string& s) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : s) {
    if (is_space(c) || c == ',') {
      if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  if (words.empty() || words.size() > 8) return std::nullopt;
  int Y = -1, M = -1, D = -1, h = 0, m = 0, sec = 0;
  int pm = -1;  // -1 none, 0 AM, 1 PM
  bool have_time = false;
  std::vector<int> numbers;
  for (const auto& w : words) {
    if (int mo = month_of(w)) {
      if (M != -1) return std::nullopt;
      M = mo;
    } else if (is_weekday(w)) {
      continue;
    } else if (lower(w) == "am" || lower(w) == "pm") {
      if (pm != -1 || !have_time) return std::nullopt;
      pm = lower(w) == "pm";
    } else if (w.find(':') != std::string::npos) {
      int u = 0;
      if (have_time) return std::nullopt;
      if (std::sscanf(w.c_str(), "%2d:%2d:%2d%n", &h, &m, &sec, &u) == 3 && size_t(u) == w.size()) {
      } else if (sec = 0; std::sscanf(w.c_str(), "%2d:%2d%n", &h, &m, &u) == 2 && size_t(u) == w.size()) {
      } else {
        return std::nullopt;
      }
      have_time = true;
    } else if (w.find('/') != std::string::npos) {
      int a = 0, b = 0, c = 0, u = 0;
      if (Y != -1 || M != -1 || D != -1) return std::nullopt;
      if (std::sscanf(w.c_str(), "%4d/%2d/%2d%n", &a, &b, &c, &u) == 3 && size_t(u) == w.size() && a > 31) {
        Y = a, M = b, D = c;  // 2016/03/14
      } else if (u = 0; std::sscanf(w.c_str(), "%2d/%2d/%4d%n", &a, &b, &c, &u) == 3 && size_t(u) == w.size()) {
        M = a, D = b, Y = c;  // 3/14/2016, month first as in en-US
        if (Y < 100) Y += Y < 50 ? 2000 : 1900;
      } else {
        return std::nullopt;
      }
    } else if (!w.empty() && w.size() <= 4 &&
               std::all_of(w.begin(), w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      numbers.push_back(std::stoi(w));
      if (w.size() >= 3) numbers.back() += 100000;  // a year written with three or four digits
    } else {
      return std::nullopt;
    }
  }
  for (int n : numbers) {
    if (n >= 100000 || (D != -1 && Y == -1)) {
      if (Y != -1) return std::nullopt;
      Y = n >= 100000 ? n - 100000 : (n < 50 ? 2000 + n : n < 100 ? 1900 + n : n);
    } else if (D == -1) {
      D = n;
    } else {
      return std::nullopt;
    }
  }
  if (M == -1 || Y == -1) return std::nullopt;
  if (D == -1) D = 1;  // "March 2016" is its first day
  if (pm != -1) {
    if (h < 1 || h > 12) return std::nullopt;
    h = h % 12 + (pm ? 12 : 0);
  }
  return make_time(Y, M, D, h, m, sec, 0, false);
}

struct Civil {
  int year, month, day, hour, minute, second, weekday;
};

Civil civil_of(std::time_t t) {
  long long days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  long long rem = t - days * 86400;
  const int weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = unsigned(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  const int y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
  return {y, m, d, int(rem / 3600), int(rem % 3600 / 60), int(rem % 60), weekday};
}

// The custom pattern behind each standard one-letter format of en-US.
std::optional<std::string_view> standard_pattern(char c) {
  switch (c) {
    case 'd': return "M/d/yyyy";
    case 'D': return "dddd, MMMM d, yyyy";
    case 'f': return "dddd, MMMM d, yyyy h:mm tt";
    case 'F': return "dddd, MMMM d, yyyy h:mm:ss tt";
    case 'g': return "M/d/yyyy h:mm tt";
    case 'G': return "M/d/yyyy h:mm:ss tt";
    case 'm':
    case 'M': return "MMMM d";
    case 'o':
    case 'O': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK";
    case 'r':
    case 'R': return "ddd, dd MMM yyyy HH':'mm':'ss 'GMT'";
    case 's': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss";
    case 't': return "h:mm tt";
    case 'T': return "h:mm:ss tt";
    case 'u': return "yyyy'-'MM'-'dd HH':'mm':'ss'Z'";
    case 'U': return "dddd, MMMM d, yyyy h:mm:ss tt";
    case 'y':
    case 'Y': return "MMMM yyyy";
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<ParsedTime> parse_time(const Value& v) {
  auto from_secs = [](long double secs) -> std::optional<ParsedTime> {
    if (!(secs >= kFirstSecond && secs <= kLastSecond)) return std::nullopt;
    return ParsedTime{std::time_t(secs), 0, false};
  };
  if (v.is_int()) return from_secs((long double)v.as_int());
  if (v.is_float()) return from_secs((long double)v.as_float());
  if (!v.is_string()) return std::nullopt;
  std::string_view t = v.as_string();
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  if (t.size() > 100) return std::nullopt;
  const std::string s(t);
  if (s == "now" || s == "today" || s == "Now" || s == "Today") return ParsedTime{std::time(nullptr), 0, false};
  if (!s.empty() &&
      std::all_of(s.begin() + (s[0] == '-' ? 1 : 0), s.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
      s.size() > (s[0] == '-' ? 1u : 0u) && s.size() < 19)
    return from_secs((long double)std::stoll(s));
  if (auto iso = parse_iso(s)) return iso;
  return parse_text(s);
}

std::string dotnet_date_format(const ParsedTime& t, std::string_view format) {
  if (format.size() == 1) {
    if (auto p = standard_pattern(format[0])) format = *p;
  }
  const Civil c = civil_of(t.secs);
  std::string out;
  for (size_t i = 0; i < format.size();) {
    const char ch = format[i];
    size_t n = 1;
    while (i + n < format.size() && format[i + n] == ch) ++n;
    auto pad = [&](int v, size_t w) { out += fmt::format("{:0{}}", v, w); };
    switch (ch) {
      case 'd':
        if (n == 1) pad(c.day, 1);
        else if (n == 2) pad(c.day, 2);
        else if (n == 3) out += kDays[size_t(c.weekday)].substr(0, 3);
        else out += kDays[size_t(c.weekday)];
        break;
      case 'M':
        if (n <= 2) pad(c.month, n);
        else if (n == 3) out += kMonths[size_t(c.month - 1)].substr(0, 3);
        else out += kMonths[size_t(c.month - 1)];
        break;
      case 'y':
        if (n == 1) pad(c.year % 100, 1);
        else if (n == 2) pad(c.year % 100, 2);
        else pad(c.year, n);
        break;
      case 'h': pad(c.hour % 12 == 0 ? 12 : c.hour % 12, std::min<size_t>(n, 2)); break;
      case 'H': pad(c.hour, std::min<size_t>(n, 2)); break;
      case 'm': pad(c.minute, std::min<size_t>(n, 2)); break;
      case 's': pad(c.second, std::min<size_t>(n, 2)); break;
      case 'f': out += std::string(std::min<size_t>(n, 7), '0'); break;  // whole seconds only
      case 'F':
        if (!out.empty() && out.back() == '.') out.pop_back();  // an empty fraction takes its point along
        break;
      case 't': out += n == 1 ? (c.hour < 12 ? "A" : "P") : (c.hour < 12 ? "AM" : "PM"); break;
      case 'z': out += n == 1 ? "+0" : n == 2 ? "+00" : "+00:00"; break;
      case 'K': out += t.zoned ? "+00:00" : ""; break;
      case 'g': out += "A.D."; break;
      case ':':
      case '/': out += std::string(n, ch); break;
      case '\'':
      case '"': {
        size_t e = format.find(ch, i + 1);
        if (e == std::string_view::npos) e = format.size();
        out += format.substr(i + 1, e - i - 1);
        i = std::min(e + 1, format.size());
        continue;
      }
      case '\\':
        if (i + 1 < format.size()) out += format[i + 1];
        i += 2;
        continue;
      case '%':
        i += 1;  // "%d" is the custom d, not the standard format
        continue;
      default: out += std::string(n, ch);
    }
    i += n;
  }
  return out;
}

}  // namespace corvane::liquid
