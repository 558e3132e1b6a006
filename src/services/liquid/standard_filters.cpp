// The standard filters of Liquid.
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <functional>

#include "services/liquid/dates.h"
#include "services/liquid/engine.h"
#include "core/crypto.h"

namespace corvane::liquid {
namespace {

// A filter's positional arguments, kept in place for the two that filters take at most.
class Args {
 public:
  void push_back(Value v) {
    if (n_ < kInline) inline_[n_] = std::move(v);
    else more_.push_back(std::move(v));
    ++n_;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Value& operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

 private:
  static constexpr size_t kInline = 2;
  Value inline_[kInline];
  std::vector<Value> more_;
  size_t n_ = 0;
};
using Kwargs = std::vector<std::pair<std::string, Value>>;
using Fn = std::function<Value(const Value&, const Args&, const Kwargs&)>;

class FunctionFilterEval : public FilterEval {
 public:
  FunctionFilterEval(std::string name, const Fn* fn, FilterArguments args)
      : name_(std::move(name)), fn_(fn), args_(std::move(args)) {}
  Value evaluate(const Value& input, Context& ctx) const override {
    Args a;
    for (const auto& e : args_.positional) a.push_back(liquid::evaluate(*e, ctx));
    Kwargs k;
    if (!args_.keyword.empty())
      for (const auto& [n, e] : args_.keyword) k.emplace_back(n, liquid::evaluate(*e, ctx));
    return (*fn_)(input, a, k);
  }
  std::string display() const override { return name_; }
  std::string debug() const override { return "FunctionFilterEval(" + name_ + ")"; }

 private:
  std::string name_;
  const Fn* fn_;
  FilterArguments args_;
};

class FunctionFilter : public ParseFilter {
 public:
  FunctionFilter(std::string name, size_t min_args, size_t max_args, Fn fn)
      : name_(std::move(name)), min_(min_args), max_(max_args), fn_(std::move(fn)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return name_; }
  std::unique_ptr<FilterEval> parse(FilterArguments args) const override {
    size_t n = args.positional.size();
    if (n < min_ || n > max_) {
      throw Error(min_ == max_ ? fmt::format("filter '{}' takes {} argument(s), {} given", name_, min_, n)
                               : fmt::format("filter '{}' takes {} to {} arguments, {} given", name_, min_, max_, n));
    }
    return std::make_unique<FunctionFilterEval>(name_, &fn_, std::move(args));
  }

 private:
  std::string name_;
  size_t min_, max_;
  Fn fn_;
};

// --- helpers ---------------------------------------------------------------------------------

std::string text(const Value& v) { return to_text(v); }

const Value& arg(const Args& a, size_t i) {
  static const Value nil;
  return i < a.size() ? a[i] : nil;
}

double as_double(const Value& v) {
  Value n = to_number(v);
  return n.is_int() ? double(n.as_int()) : n.as_float();
}

// Counts and positions from a template are saturated, never converted out of range.
int64_t as_int(const Value& v) { return to_count(v); }

// Arrays stay arrays; nil is the empty array; anything else is a one-element array.
Array as_array(const Value& v) {
  if (v.is_array()) return v.as_array();
  if (v.is_nil()) return {};
  return {v};
}

// The byte length of the UTF-8 sequence that begins with `c`.
size_t cp_len(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// The number of code points of a text.
int64_t cp_count(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size(); i += cp_len(static_cast<unsigned char>(s[i]))) ++n;
  return n;
}

// The byte offset after the first `n` code points (the text's size when it has fewer).
size_t cp_offset(std::string_view s, int64_t n) {
  size_t i = 0;
  for (int64_t k = 0; k < n && i < s.size(); ++k) i += cp_len(static_cast<unsigned char>(s[i]));
  return std::min(i, s.size());
}

std::string icu_case(const std::string& s, bool upper) {
  // ASCII text changes case letter by letter, as Unicode's mapping does for it.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (auto& c : out)
      c = char(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(s);
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string lstrip(std::string s) {
  size_t n = 0;
  while (n < s.size() && is_space(s[n])) ++n;
  return s.substr(n);
}
std::string rstrip(std::string s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
  return s;
}

std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) {
    // Ruby's gsub with an empty pattern puts the replacement between every character.
    std::string out = to;
    for (size_t i = 0; i < s.size();) {
      const size_t n = std::min(cp_len(static_cast<unsigned char>(s[i])), s.size() - i);
      out.append(s, i, n).append(to);
      i += n;
      check_budget(out.size());
    }
    return out;
  }
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t f = find_text(s, from, pos);
    if (f == std::string::npos) break;
    out.append(s, pos, f - pos).append(to);
    pos = f + from.size();
    check_budget(out.size());
  }
  return out.append(s, pos);
}

std::string replace_first(const std::string& s, const std::string& from, const std::string& to) {
  size_t f = find_text(s, from);
  if (f == std::string::npos) return s;
  return s.substr(0, f) + to + s.substr(f + from.size());
}

std::string replace_last(const std::string& s, const std::string& from, const std::string& to) {
  size_t f = rfind_text(s, from);
  if (f == std::string::npos) return s;
  return s.substr(0, f) + to + s.substr(f + from.size());
}

// A decimal number: `digits` × 10^-`scale`.
struct Exact {
  __int128 digits;
  int scale;
};

// The decimal that a double prints as (its shortest form), when it is small enough to
// compute with exactly.
std::optional<Exact> decimal_of(const Value& n) {
  if (n.is_int()) return Exact{n.as_int(), 0};
  if (n.is_decimal()) return Exact{n.as_decimal().digits(), n.as_decimal().scale};
  const double d = n.as_float();
  if (!std::isfinite(d)) return std::nullopt;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view t(buf, size_t(r.ptr - buf));
  const size_t e = t.find('e');
  int exp = 0;
  std::from_chars(t.data() + e + 1 + (t[e + 1] == '+' ? 1 : 0), t.data() + t.size(), exp);
  __int128 digits = 0;
  int frac = 0;
  bool neg = false, point = false;
  for (char c : t.substr(0, e)) {
    if (c == '-') neg = true;
    else if (c == '.') point = true;
    else {
      digits = digits * 10 + (c - '0');
      if (point) ++frac;
    }
  }
  int scale = frac - exp;
  if (scale > 28 || scale < -18) return std::nullopt;
  for (; scale < 0; ++scale) digits *= 10;
  return Exact{neg ? -digits : digits, scale};
}

__int128 pow10_128(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The double nearest to a decimal.
Value decimal_value(Exact d) {
  // Digits and a power of ten that are both exact doubles divide to the nearest double.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr __int128 kExact = __int128(1) << 53;
  if (d.digits < kExact && d.digits > -kExact && d.scale >= 0 && d.scale <= 22)
    return Value(double(int64_t(d.digits)) / kPow10[d.scale]);
  bool neg = d.digits < 0;
  unsigned __int128 u = neg ? -(unsigned __int128)d.digits : (unsigned __int128)d.digits;
  std::string t;
  do {
    t.insert(t.begin(), char('0' + int(u % 10)));
    u /= 10;
  } while (u);
  t = (neg ? "-" : "") + t + "e-" + std::to_string(d.scale);
  double out = 0;
  std::from_chars(t.data(), t.data() + t.size(), out);
  return Value(out);
}

// Adds, subtracts, multiplies or takes the remainder the way decimal numbers do, so that
// 10.1 minus 2.2 is 7.9 rather than the nearest binary fraction's result; none when a
// result would not fit.
std::optional<Value> decimal_arith(const Value& x, const Value& y, char op) {
  auto p = decimal_of(x), q = decimal_of(y);
  if (!p || !q) return std::nullopt;
  constexpr __int128 kMax = (__int128(1) << 100);
  auto fits = [&](__int128 v) { return v < kMax && v > -kMax; };
  if (op == '*') {
    if (p->scale + q->scale > 28) return std::nullopt;
    __int128 r = 0;
    if (__builtin_mul_overflow(p->digits, q->digits, &r) || !fits(r)) return std::nullopt;
    return decimal_value({r, p->scale + q->scale});
  }
  const int scale = std::max(p->scale, q->scale);
  __int128 a = 0, b = 0;
  if (__builtin_mul_overflow(p->digits, pow10_128(scale - p->scale), &a) || !fits(a)) return std::nullopt;
  if (__builtin_mul_overflow(q->digits, pow10_128(scale - q->scale), &b) || !fits(b)) return std::nullopt;
  switch (op) {
    case '+': return decimal_value({a + b, scale});
    case '-': return decimal_value({a - b, scale});
    case '%': {
      if (b == 0) return std::nullopt;
      __int128 m = a % b;
      if (m != 0 && ((m < 0) != (b < 0))) m += b;
      return decimal_value({m, scale});
    }
    default: return std::nullopt;
  }
}

Value arith(const Value& a, const Value& b, char op) {
  Value x = to_number(a), y = to_number(b);
  if (x.is_int() && y.is_int()) {
    int64_t p = x.as_int(), q = y.as_int(), r = 0;
    switch (op) {
      case '+':
        if (!__builtin_add_overflow(p, q, &r)) return Value(r);
        break;
      case '-':
        if (!__builtin_sub_overflow(p, q, &r)) return Value(r);
        break;
      case '*':
        if (!__builtin_mul_overflow(p, q, &r)) return Value(r);
        break;
      case '/': {
        if (q == 0) throw Error("divided by 0");
        if (p == INT64_MIN && q == -1) break;
        int64_t d = p / q;
        if ((p % q != 0) && ((p < 0) != (q < 0))) --d;  // floor, as integer division in Liquid
        return Value(d);
      }
      case '%': {
        if (q == 0) throw Error("divided by 0");
        if (p == INT64_MIN && q == -1) return Value(int64_t{0});
        int64_t m = p % q;
        if (m != 0 && ((m < 0) != (q < 0))) m += q;
        return Value(m);
      }
    }
  }
  if (op != '/' && !(op == '%' && as_double(y) == 0))
    if (auto d = decimal_arith(x, y, op)) return *d;
  double p = as_double(x), q = as_double(y);
  switch (op) {
    case '+': return Value(p + q);
    case '-': return Value(p - q);
    case '*': return Value(p * q);
    case '/':
      if (q == 0) throw Error("divided by 0");
      return Value(p / q);
    default: {
      if (q == 0) throw Error("divided by 0");
      double m = std::fmod(p, q);
      if (m != 0 && ((m < 0) != (q < 0))) m += q;
      return Value(m);
    }
  }
}

// The messages .NET gives for the faults DotLiquid passes on as "Liquid error: …".
constexpr const char* kDivideByZero = "Attempted to divide by zero.";
constexpr const char* kDecimalOverflow = "Value was either too large or too small for a Decimal.";
// DotLiquid 2.0 calls its numeric operation with a text as the left side and fails so.
constexpr const char* kTextOperand = "Parameter count mismatch.";
constexpr const char* kNotAnInteger = "Input string was not in a correct format.";
constexpr const char* kNotBase64 = kNotBase64Message;

// Division as .NET's System.Decimal divides: an exact quotient keeps the places the operands
// ask for (their difference, at least none) and no more; any other is filled with as many
// places as fit in 96 bits of digits and 28 places, the last one rounded half to even.
Decimal decimal_divide(Exact p, Exact q) {
  using U = unsigned __int128;
  const U kLimit = U(1) << 96;
  const bool neg = (p.digits < 0) != (q.digits < 0);
  const U a = p.digits < 0 ? -U(p.digits) : U(p.digits);
  const U b = q.digits < 0 ? -U(q.digits) : U(q.digits);
  const int preferred = p.scale - q.scale;
  // The quotient is (a / b) × 10^(scale - preferred): its digits are those of a / b.
  U m = a / b, r = a % b;
  if (m >= kLimit) throw ValueError(kDecimalOverflow);
  int scale = std::max(preferred, 0);
  auto next_digit = [&](U& digits, U& rest) {
    rest *= 10;
    digits = digits * 10 + rest / b;
    rest %= b;
  };
  for (int k = 0; k < scale - preferred; ++k) {
    next_digit(m, r);
    if (m >= kLimit) throw ValueError(kDecimalOverflow);
  }
  while (r != 0 && scale < 28) {
    U m2 = m, r2 = r;
    next_digit(m2, r2);
    if (m2 >= kLimit) break;
    m = m2, r = r2;
    ++scale;
  }
  if (r != 0 && (2 * r > b || (2 * r == b && (m & 1) != 0))) {
    ++m;
    if (m >= kLimit) {  // 99…9 rounded up to one more digit than fits
      if (scale == 0) throw ValueError(kDecimalOverflow);
      m = (m + 5) / 10;
      --scale;
    }
  }
  const __int128 digits = neg ? -__int128(m) : __int128(m);
  return Decimal(digits, scale);
}

bool fits_decimal(const Exact& e) {
  const unsigned __int128 u = e.digits < 0 ? -(unsigned __int128)e.digits : (unsigned __int128)e.digits;
  return u < ((unsigned __int128)1 << 96) && e.scale >= 0 && e.scale <= 28;
}

// DotLiquid 2.0's `plus`: a text on the left is joined with the right side.
Value dotliquid_plus(const Value& in, const Value& operand) {
  if (in.is_string()) return Value(in.as_string() + to_text(operand));
  return arith(in, operand, '+');
}

// DotLiquid 2.0's `times`: a text on the left times a whole number is that text repeated.
Value dotliquid_times(const Value& in, const Value& operand) {
  if (in.is_string() && operand.is_int()) {
    const std::string& s = in.as_string();
    std::string out;
    for (int64_t i = 0; i < operand.as_int(); ++i) {
      out += s;
      check_budget(out.size());
    }
    return Value(std::move(out));
  }
  return arith(in, operand, '*');
}

// DotLiquid 2.0's `minus`, `divided_by` and `modulo`: a text on the left fails; a division by
// zero fails as .NET's does; a quotient with a fraction on either side is a decimal one.
Value dotliquid_arith(const Value& in, const Value& operand, char op) {
  if (in.is_string()) throw ValueError(kTextOperand);
  if (op == '-') return arith(in, operand, op);
  const Value x = to_number(in), y = to_number(operand);
  const bool zero = y.is_int() ? y.as_int() == 0 : y.as_float() == 0;
  if (zero) throw ValueError(kDivideByZero);
  if (op == '/' && (x.is_float() || y.is_float())) {
    auto p = decimal_of(x), q = decimal_of(y);
    if (p && q && fits_decimal(*p) && fits_decimal(*q)) return Value(decimal_divide(*p, *q));
  }
  return arith(x, y, op);
}

Value rounded(const Value& v, double (*f)(double)) {
  Value n = to_number(v);
  if (n.is_int()) return n;
  double r = f(n.as_float());
  if (std::isfinite(r) && std::fabs(r) < 9.2e18) return Value(int64_t(r));
  return Value(r);
}

std::string html_escape(const std::string& s, bool once) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '&': {
        if (once) {
          // An entity that is already there stays as it is; entities are short, so the
          // search for its end looks only that far.
          size_t semi = std::string_view(s).substr(i, 11).find(';');
          if (semi != std::string::npos) {
            semi += i;
            std::string_view ent(s.data() + i + 1, semi - i - 1);
            bool ok = !ent.empty();
            if (ok && ent[0] == '#') {
              ok = ent.size() > 1 && std::all_of(ent.begin() + 1, ent.end(), [](char ch) {
                     return std::isxdigit((unsigned char)ch) || ch == 'x' || ch == 'X';
                   });
            } else {
              ok = ok && std::all_of(ent.begin(), ent.end(), [](char ch) { return std::isalnum((unsigned char)ch); });
            }
            if (ok) {
              out += '&';
              break;
            }
          }
        }
        out += "&amp;";
        break;
      }
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string url_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') out += char(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
               std::isxdigit((unsigned char)s[i + 2])) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Finds `needle` (lower case, its first character not a letter) in `s` from `from` on,
// ignoring the letter case of `s`.
size_t find_nocase(std::string_view s, std::string_view needle, size_t from) {
  for (size_t i = s.find(needle.front(), from); i != std::string_view::npos; i = s.find(needle.front(), i + 1)) {
    if (s.size() - i < needle.size()) return std::string_view::npos;
    bool same = true;
    for (size_t k = 0; k < needle.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(s[i + k])) == needle[k];
    if (same) return i;
  }
  return std::string_view::npos;
}

// Where the next of several searched texts begins, remembered so that each is searched
// for once over the whole text however many tags ask: the walk only moves forward.
class NextAt {
 public:
  NextAt(std::string_view s, std::string_view needle, bool nocase) : s_(s), needle_(needle), nocase_(nocase) {}
  size_t from(size_t pos) {
    if (!known_ || (at_ != std::string_view::npos && at_ < pos)) {
      at_ = nocase_ ? find_nocase(s_, needle_, pos) : find_text(s_, needle_, pos);
      known_ = true;
    }
    return at_;
  }

 private:
  std::string_view s_, needle_;
  bool nocase_;
  bool known_ = false;
  size_t at_ = std::string_view::npos;
};

// Tags out, and scripts, styles and comments with what they hold, in one pass.
std::string strip_html(const std::string& s) {
  std::string out;
  size_t i = 0;
  NextAt script_end(s, "</script", true), style_end(s, "</style", true), comment_end(s, "-->", false),
      tag_end(s, ">", false);
  auto starts_nocase = [&](size_t at, std::string_view w) {
    if (s.size() - at < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(s[at + k])) != w[k]) return false;
    return true;
  };
  while (i < s.size()) {
    const size_t lt = s.find('<', i);
    if (lt == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    out.append(s, i, lt - i);
    i = lt;
    check_budget(out.size());
    NextAt* block = starts_nocase(i, "<script") ? &script_end : starts_nocase(i, "<style") ? &style_end : nullptr;
    if (block) {
      if (size_t end = block->from(i); end != std::string::npos) {
        size_t close = tag_end.from(end);
        i = close == std::string::npos ? s.size() : close + 1;
        continue;
      }
    }
    if (s.compare(i, 4, "<!--") == 0) {
      size_t end = comment_end.from(i);
      i = end == std::string::npos ? s.size() : end + 3;
      continue;
    }
    size_t close = tag_end.from(i);
    if (close == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    i = close + 1;
  }
  return out;
}

// --- date ------------------------------------------------------------------------------------

Value date_filter(const Value& in, const Args& a) {
  std::string format = text(arg(a, 0));
  if (in.is_nil()) return {};
  auto t = parse_time(in);
  if (!t) return in;
  if (format.empty()) return in;
  // A format with "%" is a strftime one, as Liquid writes them; any other is a .NET format,
  // as maps written for DotLiquid use.
  if (format.find('%') == std::string::npos) return Value(dotnet_date_format(*t, format));
  std::time_t shown = t->secs + t->offset;
  std::tm tm{};
  if (!gmtime_r(&shown, &tm)) return in;
  tm.tm_gmtoff = t->offset;
  static char utc[] = "UTC";
  static char none[] = "";
  tm.tm_zone = t->offset == 0 ? utc : none;
  // %s is the Unix time, which the C library would take in the local zone.
  format = replace_all(format, "%s", std::to_string(t->secs));
  check_budget(format.size() * 4);
  std::string out(format.size() * 4 + 64, '\0');
  size_t n = std::strftime(out.data(), out.size(), format.c_str(), &tm);
  if (n == 0 && !format.empty()) return Value(std::string());
  out.resize(n);
  return Value(out);
}

// --- sorting ---------------------------------------------------------------------------------

Value property(const Value& x, const std::string& key) {
  if (x.is_object())
    if (const Value* p = x.as_object().find(key)) return *p;
  return {};
}

// A hash that equal values share (`equals`: numbers across int and float, objects in any
// member order). `odd` is set for a value holding `empty` or `blank`, which equal values
// that hash apart.
size_t value_hash(const Value& v, bool& odd) {
  if (v.is_number()) {
    double d = v.is_int() ? double(v.as_int()) : v.as_float();
    if (d == 0) d = 0;  // -0 and 0 are equal
    return d != d ? 7 : std::hash<double>{}(d);
  }
  if (v.is_string()) return std::hash<std::string_view>{}(v.as_string());
  if (v.is_bool()) return v.as_bool() ? 1 : 2;
  if (v.is_nil()) return 3;
  if (v.is_array()) {
    size_t h = 4;
    for (const auto& e : v.as_array()) h = h * 31 + value_hash(e, odd);
    return h;
  }
  if (v.is_object()) {
    size_t h = 5;
    for (const auto& [k, e] : v.as_object()) h += std::hash<std::string_view>{}(k) ^ (value_hash(e, odd) * 131);
    return h;
  }
  odd = true;
  return 6;
}

bool less_value(const Value& a, const Value& b, bool natural) {
  if (a.is_nil()) return false;
  if (b.is_nil()) return true;
  if (natural && a.is_string() && b.is_string()) return icu_case(a.as_string(), false) < icu_case(b.as_string(), false);
  auto c = compare(a, b);
  if (c) return *c < 0;
  return to_text(a) < to_text(b);
}

// Sorts by each item's key, taken once per item (and lower-cased once for a natural sort),
// with the limits checked as the sort compares.
Value sort_filter(const Value& in, const Args& a, bool natural) {
  const Array arr = as_array(in);
  const bool by_property = !a.empty() && !arg(a, 0).is_nil();
  const std::string key = by_property ? text(arg(a, 0)) : std::string();
  struct Item {
    const Value* item;
    Value key;
    std::optional<std::string> folded;
  };
  std::vector<Item> items;
  items.reserve(arr.size());
  for (const auto& x : arr) {
    Item it{&x, by_property ? property(x, key) : x, std::nullopt};
    if (natural && it.key.is_string()) it.folded = icu_case(it.key.as_string(), false);
    items.push_back(std::move(it));
    check_budget(0);
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
    check_budget(0);
    if (x.folded && y.folded) return *x.folded < *y.folded;
    return less_value(x.key, y.key, false);
  });
  Array out;
  out.reserve(items.size());
  for (const auto& it : items) out.push_back(*it.item);
  return Value(std::move(out));
}


// How one culture writes a currency amount.
struct CurrencyStyle {
  std::string_view culture, symbol, group, point;
  int decimals;
  bool symbol_first, space;  // the symbol before the digits; a no-break space between them
};

// The cultures whose currency forms are known here; the first is used when none is named.
constexpr CurrencyStyle kCurrencies[] = {
    {"en-US", "$", ",", ".", 2, true, false},           {"en-GB", "\u00a3", ",", ".", 2, true, false},
    {"en-IE", "\u20ac", ",", ".", 2, true, false},      {"de-DE", "\u20ac", ".", ",", 2, false, true},
    {"fr-FR", "\u20ac", "\u202f", ",", 2, false, true}, {"es-ES", "\u20ac", ".", ",", 2, false, true},
    {"it-IT", "\u20ac", ".", ",", 2, false, true},      {"nl-NL", "\u20ac", ".", ",", 2, true, true},
    {"ja-JP", "\uffe5", ",", ".", 0, true, false},      {"", "\u00a4", ",", ".", 2, true, false},
};

// `currency`: a number as an amount of money in a culture ("$1,234.50" in en-US); input that
// is not a number comes back as its text.
Value currency_filter(const Value& in, const Args& a) {
  std::string t = text(in);
  std::string plain;
  for (char c : t)
    if (c != ',') plain += c;
  auto n = in.is_number() ? std::optional<Value>(in) : parse_number(plain);
  if (!n) return Value(t);
  auto d = decimal_of(*n);
  if (!d) return Value(t);
  const std::string culture = a.empty() || arg(a, 0).is_nil() ? "en-US" : text(arg(a, 0));
  const CurrencyStyle* style = &kCurrencies[0];
  for (const auto& c : kCurrencies)
    if (c.culture == culture) style = &c;
  // Rounded half away from zero to the culture's decimals.
  const bool neg = d->digits < 0;
  unsigned __int128 u = neg ? -(unsigned __int128)d->digits : (unsigned __int128)d->digits;
  int scale = d->scale;
  // Half away from zero depends only on the first digit dropped.
  for (; scale > style->decimals + 1; --scale) u /= 10;
  if (scale == style->decimals + 1) u = (u + 5) / 10, --scale;
  for (; scale < style->decimals; ++scale) u *= 10;
  std::string digits;
  do {
    digits.insert(digits.begin(), char('0' + int(u % 10)));
    u /= 10;
  } while (u);
  while (int(digits.size()) <= style->decimals) digits.insert(digits.begin(), '0');
  std::string whole = digits.substr(0, digits.size() - size_t(style->decimals));
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += style->group;
    grouped += whole[i];
  }
  std::string amount = grouped;
  if (style->decimals > 0) amount += std::string(style->point) + digits.substr(whole.size());
  const bool zero = amount.find_first_not_of("0,.") == std::string::npos;
  const std::string sign = neg && !zero ? "-" : "";
  const std::string gap = style->space ? "\u00a0" : "";
  if (!style->symbol_first) return Value(sign + amount + gap + std::string(style->symbol));
  if (style->space) return Value(std::string(style->symbol) + gap + sign + amount);
  return Value(sign + std::string(style->symbol) + amount);
}

std::string url_safe(std::string b64) {
  for (auto& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b64;
}

// Base64 text back to text; anything that isn't canonical Base64 of UTF-8 gives the empty
// text, or, where DotLiquid is followed, text that is not Base64 at all fails as .NET's
// decoding does.
Value base64_text(std::string b64, bool url_safe_form, bool dotliquid) {
  if (url_safe_form) {
    for (auto& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (b64.size() % 4 != 0) b64 += '=';  // the URL-safe form often drops its padding
  }
  auto bytes = base64_decode(b64);
  if (!bytes && dotliquid) throw ValueError(kNotBase64);
  if (!bytes) return Value(std::string());
  std::string_view v = *bytes;
  for (size_t i = 0; i < v.size();) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    const size_t n = cp_len(c);
    if ((c & 0xC0) == 0x80 || c > 0xF4 || i + n > v.size()) return Value(std::string());
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(v[i + k]) & 0xC0) != 0x80) return Value(std::string());
    i += n;
  }
  return Value(std::move(*bytes));
}

void add(Parser& p, std::string name, size_t min, size_t max, Fn fn) {
  (void)p.register_filter(std::make_shared<FunctionFilter>(std::move(name), min, max, std::move(fn)));
}

}  // namespace

void register_standard_filters(Parser& p) {
  const bool dotliquid = p.dialect() == Dialect::DotLiquid20;
  add(p, "abs", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    Value n = to_number(in);
    if (n.is_int())
      return n.as_int() == INT64_MIN ? Value(std::fabs(double(n.as_int()))) : Value(int64_t(std::llabs(n.as_int())));
    return Value(std::fabs(n.as_float()));
  });
  add(p, "append", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return Value(text(in) + text(a[0])); });
  add(p, "prepend", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return Value(text(a[0]) + text(in)); });
  add(p, "at_least", 1, 1, [](const Value& in, const Args& a, const Kwargs&) {
    Value x = to_number(in), y = to_number(a[0]);
    return as_double(x) < as_double(y) ? y : x;
  });
  add(p, "at_most", 1, 1, [](const Value& in, const Args& a, const Kwargs&) {
    Value x = to_number(in), y = to_number(a[0]);
    return as_double(x) > as_double(y) ? y : x;
  });
  add(p, "capitalize", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    const std::string s = text(in);
    const size_t first = cp_offset(s, 1);
    return Value(icu_case(s.substr(0, first), true) + icu_case(s.substr(first), false));
  });
  add(p, "ceil", 0, 0, [](const Value& in, const Args&, const Kwargs&) { return rounded(in, std::ceil); });
  add(p, "floor", 0, 0, [](const Value& in, const Args&, const Kwargs&) { return rounded(in, std::floor); });
  add(p, "round", 0, 1, [](const Value& in, const Args& a, const Kwargs&) {
    // More digits than a double holds change nothing.
    int64_t digits = std::min<int64_t>(a.empty() ? 0 : as_int(a[0]), 20);
    if (digits <= 0) return rounded(in, std::round);
    static const auto kPow10 = [] {
      std::array<double, 21> p{};
      for (size_t i = 0; i < p.size(); ++i) p[i] = std::pow(10.0, double(i));
      return p;
    }();
    const double f = kPow10[size_t(digits)];
    return Value(std::round(as_double(in) * f) / f);
  });
  // Results are sized for their input up front: growing a large array step by step moves
  // it to fresh memory again and again.
  add(p, "compact", 0, 1, [](const Value& in, const Args& a, const Kwargs&) {
    const Array items = as_array(in);
    const std::string key = a.empty() ? std::string() : text(a[0]);
    Array out;
    out.reserve(items.size());
    for (const auto& x : items) {
      if (!a.empty() ? property(x, key).is_nil() : x.is_nil()) continue;
      out.push_back(x);
    }
    return Value(std::move(out));
  });
  add(p, "concat", 1, 1, [](const Value& in, const Args& a, const Kwargs&) {
    // Measured before the copy, so that doubling an array stops at the limit.
    check_budget(value_weight(in, SIZE_MAX / 4) + value_weight(a[0], SIZE_MAX / 4));
    auto count = [](const Value& v) { return v.is_array() ? v.as_array().size() : v.is_nil() ? 0 : 1; };
    Array out;
    out.reserve(count(in) + count(a[0]));
    for (const Value* side : {&in, &a[0]}) {
      if (side->is_array()) out.insert(out.end(), side->as_array().begin(), side->as_array().end());
      else if (!side->is_nil()) out.push_back(*side);
    }
    return Value(std::move(out));
  });
  add(p, "date", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return date_filter(in, a); });
  add(p, "default", 0, 1, [](const Value& in, const Args& a, const Kwargs& k) {
    bool allow_false = false;
    for (const auto& [n, v] : k)
      if (n == "allow_false") allow_false = truthy(v);
    bool use_default = in.is_nil() || (in.is_bool() && !in.as_bool() && !allow_false) ||
                       (in.is_string() && in.as_string().empty()) || (in.is_array() && in.as_array().empty()) ||
                       (in.is_object() && in.as_object().empty());
    return use_default ? arg(a, 0) : in;
  });
  if (dotliquid) {
    add(p, "divided_by", 1, 1,
        [](const Value& in, const Args& a, const Kwargs&) { return dotliquid_arith(in, a[0], '/'); });
    add(p, "minus", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return dotliquid_arith(in, a[0], '-'); });
    add(p, "plus", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return dotliquid_plus(in, a[0]); });
    add(p, "times", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return dotliquid_times(in, a[0]); });
    add(p, "modulo", 1, 1,
        [](const Value& in, const Args& a, const Kwargs&) { return dotliquid_arith(in, a[0], '%'); });
  } else {
    add(p, "divided_by", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return arith(in, a[0], '/'); });
    add(p, "minus", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return arith(in, a[0], '-'); });
    add(p, "plus", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return arith(in, a[0], '+'); });
    add(p, "times", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return arith(in, a[0], '*'); });
    add(p, "modulo", 1, 1, [](const Value& in, const Args& a, const Kwargs&) { return arith(in, a[0], '%'); });
  }
  add(p, "downcase", 0, 0,
      [](const Value& in, const Args&, const Kwargs&) { return Value(icu_case(text(in), false)); });
  add(p, "upcase", 0, 0, [](const Value& in, const Args&, const Kwargs&) { return Value(icu_case(text(in), true)); });
  add(p, "escape", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    return in.is_nil() ? Value() : Value(html_escape(text(in), false));
  });
  add(p, "escape_once", 0, 0,
      [](const Value& in, const Args&, const Kwargs&) { return Value(html_escape(text(in), true)); });
  add(p, "first", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    if (in.is_array()) return in.as_array().empty() ? Value() : in.as_array().front();
    if (in.is_string()) {
      const std::string& s = in.as_string();
      return s.empty() ? Value() : Value(s.substr(0, cp_offset(s, 1)));
    }
    return Value();
  });
  add(p, "last", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    if (in.is_array()) return in.as_array().empty() ? Value() : in.as_array().back();
    if (in.is_string()) {
      const std::string& s = in.as_string();
      if (s.empty()) return Value();
      size_t b = s.size() - 1;
      while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && s.size() - b < 4) --b;
      return Value(s.substr(b));
    }
    return Value();
  });
  add(p, "join", 0, 1, [](const Value& in, const Args& a, const Kwargs&) {
    std::string sep = a.empty() ? " " : text(a[0]);
    if (!in.is_array()) return Value(text(in));
    std::string out;
    bool first = true;
    for (const auto& x : in.as_array()) {
      if (!first) out += sep;
      first = false;
      out += text(x);
      check_budget(out.size());
    }
    return Value(out);
  });
  add(p, "lstrip", 0, 0, [](const Value& in, const Args&, const Kwargs&) { return Value(lstrip(text(in))); });
  add(p, "rstrip", 0, 0, [](const Value& in, const Args&, const Kwargs&) { return Value(rstrip(text(in))); });
  add(p, "strip", 0, 0, [](const Value& in, const Args&, const Kwargs&) { return Value(lstrip(rstrip(text(in)))); });
  add(p, "map", 1, 1, [](const Value& in, const Args& a, const Kwargs&) {
    const Array items = as_array(in);
    const std::string key = text(a[0]);
    Array out;
    out.reserve(items.size());
    for (const auto& x : items) out.push_back(property(x, key));
    return Value(std::move(out));
  });
  add(p, "newline_to_br", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    return Value(replace_all(replace_all(text(in), "\r\n", "\n"), "\n", "<br />\n"));
  });
  add(p, "remove", 1, 1,
      [](const Value& in, const Args& a, const Kwargs&) { return Value(replace_all(text(in), text(a[0]), "")); });
  add(p, "remove_first", 1, 1,
      [](const Value& in, const Args& a, const Kwargs&) { return Value(replace_first(text(in), text(a[0]), "")); });
  add(p, "remove_last", 1, 1,
      [](const Value& in, const Args& a, const Kwargs&) { return Value(replace_last(text(in), text(a[0]), "")); });
  add(p, "replace", 1, 2, [](const Value& in, const Args& a, const Kwargs&) {
    return Value(replace_all(text(in), text(a[0]), text(arg(a, 1))));
  });
  add(p, "replace_first", 1, 2, [](const Value& in, const Args& a, const Kwargs&) {
    return Value(replace_first(text(in), text(a[0]), text(arg(a, 1))));
  });
  add(p, "replace_last", 1, 2, [](const Value& in, const Args& a, const Kwargs&) {
    return Value(replace_last(text(in), text(a[0]), text(arg(a, 1))));
  });
  add(p, "reverse", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    Array out = as_array(in);
    std::reverse(out.begin(), out.end());
    return Value(std::move(out));
  });
  add(p, "size", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    if (in.is_array()) return Value(int64_t(in.as_array().size()));
    if (in.is_object()) return Value(int64_t(in.as_object().size()));
    if (in.is_string()) return Value(cp_count(in.as_string()));
    return Value(int64_t{0});
  });
  add(p, "slice", 1, 2, [dotliquid](const Value& in, const Args& a, const Kwargs&) {
    // DotLiquid reads its arguments as .NET reads whole numbers.
    auto count = [&](const Value& v) {
      if (dotliquid && v.is_string()) {
        auto n = parse_integer_text(v.as_string());
        if (!n) throw ValueError(kNotAnInteger);
        return *n;
      }
      return as_int(v);
    };
    int64_t start = count(a[0]);
    int64_t len = a.size() > 1 ? count(a[1]) : 1;
    // Both ends stay within [0, n] without overflow, whatever the arguments.
    auto window = [&](int64_t n, int64_t& b, int64_t& e) {
      b = start < 0 ? (start < -n ? 0 : start + n) : std::min(start, n);
      e = b + std::min(std::max<int64_t>(0, len), n - b);
    };
    if (in.is_array()) {
      const auto& arr = in.as_array();
      int64_t b = 0, e = 0;
      window(int64_t(arr.size()), b, e);
      return Value(Array(arr.begin() + b, arr.begin() + std::max(b, e)));
    }
    const std::string s = text(in);
    int64_t b = 0, e = 0;
    window(cp_count(s), b, e);
    const size_t from = cp_offset(s, b);
    return Value(s.substr(from, cp_offset(std::string_view(s).substr(from), e - b)));
  });
  add(p, "sort", 0, 1, [](const Value& in, const Args& a, const Kwargs&) { return sort_filter(in, a, false); });
  add(p, "sort_natural", 0, 1, [](const Value& in, const Args& a, const Kwargs&) { return sort_filter(in, a, true); });
  add(p, "split", 1, 1, [](const Value& in, const Args& a, const Kwargs&) {
    std::string s = text(in), sep = text(a[0]);
    Array out;
    size_t weight = 0;
    if (sep.empty()) {
      const size_t pieces = size_t(cp_count(s));
      check_budget(pieces * sizeof(Value));
      out.reserve(pieces);
      for (size_t i = 0; i < s.size();) {
        const size_t n = std::min(cp_len(static_cast<unsigned char>(s[i])), s.size() - i);
        out.emplace_back(s.substr(i, n));
        i += n;
        check_budget(weight += sizeof(Value) + n);
      }
      return Value(std::move(out));
    }
    size_t pieces = 1;
    for (size_t at = find_text(s, sep); at != std::string::npos; at = find_text(s, sep, at + sep.size())) ++pieces;
    check_budget(pieces * sizeof(Value));
    out.reserve(pieces);
    size_t pos = 0;
    while (true) {
      size_t f = find_text(s, sep, pos);
      if (f == std::string::npos) break;
      out.emplace_back(s.substr(pos, f - pos));
      check_budget(weight += sizeof(Value) + f - pos);
      pos = f + sep.size();
    }
    out.emplace_back(s.substr(pos));
    // As in Ruby, empty pieces at the end are dropped.
    while (!out.empty() && out.back().as_string().empty()) out.pop_back();
    return Value(std::move(out));
  });
  add(p, "strip_html", 0, 0, [](const Value& in, const Args&, const Kwargs&) { return Value(strip_html(text(in))); });
  add(p, "strip_newlines", 0, 0, [](const Value& in, const Args&, const Kwargs&) {
    return Value(replace_all(replace_all(text(in), "\r", ""), "\n", ""));
  });
  add(p, "sum", 0, 1, [](const Value& in, const Args& a, const Kwargs&) {
    Value total(int64_t{0});
    for (const auto& x : as_array(in)) {
      Value v = a.empty() ? x : property(x, text(a[0]));
      total = arith(total, to_number(v), '+');
    }
    return total;
  });
  add(p, "truncate", 0, 2, [](const Value& in, const Args& a, const Kwargs&) {
    int64_t n = a.empty() ? 50 : as_int(a[0]);
    std::string ellipsis = a.size() > 1 ? text(a[1]) : "...";
    const std::string s = text(in);
    if (cp_count(s) <= n) return Value(s);
    const int64_t marks = cp_count(ellipsis);
    const int64_t keep = n <= marks ? 0 : n - marks;
    return Value(s.substr(0, cp_offset(s, keep)) + ellipsis);
  });
  const Fn truncatewords = [](const Value& in, const Args& a, const Kwargs&) {
    int64_t n = std::max<int64_t>(1, a.empty() ? 15 : as_int(a[0]));
    std::string ellipsis = a.size() > 1 ? text(a[1]) : "...";
    std::string s = text(in);
    std::vector<std::string> words;
    std::string cur;
    for (char c : s) {
      if (is_space(c)) {
        if (!cur.empty()) words.push_back(cur), cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) words.push_back(cur);
    if (int64_t(words.size()) <= n) return Value(s);
    std::string out;
    for (int64_t i = 0; i < n; ++i) out += (i ? " " : "") + words[size_t(i)];
    return Value(out + ellipsis);
  };
  // Both spellings are in use: Liquid's and DotLiquid's.
  add(p, "truncatewords", 0, 2, truncatewords);
  add(p, "truncate_words", 0, 2, truncatewords);
  add(p, "uniq", 0, 1, [](const Value& in, const Args& a, const Kwargs&) {
    const Array items = as_array(in);
    const std::optional<std::string> prop = a.empty() ? std::nullopt : std::optional<std::string>(text(a[0]));
    // The keys seen, found again by their hash in an open table (one slot array, no
    // allocation per key); keys holding `empty` or `blank`, which equal values of other
    // kinds, are compared with every key one by one.
    Array keys, odd_keys, out;
    std::vector<size_t> hashes;
    keys.reserve(items.size());
    out.reserve(items.size());
    hashes.reserve(items.size());
    size_t cap = 16;
    while (cap < 2 * items.size()) cap *= 2;
    std::vector<uint32_t> slots(cap, 0);  // 1 + the key's index; 0 for a free slot
    for (const auto& x : items) {
      check_budget(0);
      Value key = prop ? property(x, *prop) : x;
      bool odd = false;
      const size_t h = value_hash(key, odd);
      auto same = [&](const Value& k) { return equals(k, key); };
      bool seen = std::any_of(odd_keys.begin(), odd_keys.end(), same);
      if (!seen && odd) seen = std::any_of(keys.begin(), keys.end(), same);
      size_t slot = h & (cap - 1);
      for (; !seen && slots[slot] != 0; slot = (slot + 1) & (cap - 1)) {
        const size_t k = slots[slot] - 1;
        seen = hashes[k] == h && same(keys[k]);
      }
      if (seen) continue;
      if (odd) odd_keys.push_back(key);
      slots[slot] = uint32_t(keys.size() + 1);
      hashes.push_back(h);
      keys.push_back(std::move(key));
      out.push_back(x);
    }
    return Value(std::move(out));
  });
  add(p, "url_encode", 0, 0,
      [](const Value& in, const Args&, const Kwargs&) { return in.is_nil() ? Value() : Value(url_encode(text(in))); });
  add(p, "url_decode", 0, 0,
      [](const Value& in, const Args&, const Kwargs&) { return in.is_nil() ? Value() : Value(url_decode(text(in))); });
  add(p, "where", 1, 2, [](const Value& in, const Args& a, const Kwargs&) {
    std::string key = text(a[0]);
    const Array items = as_array(in);
    Array out;
    out.reserve(items.size());
    for (const auto& x : items) {
      Value v = property(x, key);
      if (a.size() > 1 ? equals(v, a[1]) : truthy(v)) out.push_back(x);
    }
    return Value(std::move(out));
  });
  add(p, "currency", 0, 1, [](const Value& in, const Args& a, const Kwargs&) { return currency_filter(in, a); });
  add(p, "base64_encode", 0, 0,
      [](const Value& in, const Args&, const Kwargs&) { return Value(base64_encode(text(in))); });
  add(p, "base64_decode", 0, 0,
      [dotliquid](const Value& in, const Args&, const Kwargs&) { return base64_text(text(in), false, dotliquid); });
  add(p, "base64_url_safe_encode", 0, 0,
      [](const Value& in, const Args&, const Kwargs&) { return Value(url_safe(base64_encode(text(in)))); });
  add(p, "base64_url_safe_decode", 0, 0,
      [dotliquid](const Value& in, const Args&, const Kwargs&) { return base64_text(text(in), true, dotliquid); });
}

}  // namespace corvane::liquid
