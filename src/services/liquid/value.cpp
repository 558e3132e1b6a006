#include "services/liquid/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvane::liquid {

void Object::set(std::string key, Value v) {
  if (Value* at = const_cast<Value*>(find(key))) {
    *at = std::move(v);
    return;
  }
  members_.emplace_back(std::move(key), std::move(v));
  if (members_.size() > kLinear) {
    if (index_.empty())
      for (size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
    else index_.emplace(members_.back().first, members_.size() - 1);
  }
}

const Value* Object::find(std::string_view key) const {
  if (members_.size() <= kLinear) {
    for (const auto& [k, v] : members_)
      if (k.size() == key.size() && (key.empty() || (k[0] == key[0] && k == key))) return &v;
    return nullptr;
  }
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &members_[it->second].second;
}

double Decimal::to_double() const {
  const std::string t = decimal_text(*this);
  double out = 0;
  std::from_chars(t.data(), t.data() + t.size(), out);
  return out;
}

std::string decimal_text(const Decimal& d) {
  const __int128 digits = d.digits();
  const bool neg = digits < 0;
  unsigned __int128 u = neg ? -(unsigned __int128)digits : (unsigned __int128)digits;
  std::string t;
  do {
    t.insert(t.begin(), char('0' + int(u % 10)));
    u /= 10;
  } while (u);
  if (d.scale > 0) {
    if (t.size() <= size_t(d.scale)) t.insert(0, size_t(d.scale) + 1 - t.size(), '0');
    t.insert(t.size() - size_t(d.scale), 1, '.');
  }
  return neg ? "-" + t : t;
}

std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  if (d == std::floor(d) && std::fabs(d) < 9e18) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, int64_t(d));  // -0 prints as 0 too
    return std::string(buf, r.ptr);
  }
  if (d == std::floor(d) && std::fabs(d) < 1e21) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return std::string(buf) == "-0" ? "0" : buf;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

namespace {

void inspect(const Value& v, std::string& out) {
  if (v.is_string()) {
    out += '"';
    out += v.as_string();
    out += '"';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ',';
      first = false;
      inspect(e, out);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.as_object()) {
      if (!first) out += ',';
      first = false;
      out += '"' + k + "\":";
      inspect(e, out);
    }
    out += '}';
  } else if (v.is_nil()) {
    out += "null";
  } else {
    out += to_text(v);
  }
}

bool is_blank_text(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

int64_t saturate_int(double d) {
  if (!(d == d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(d);
}

int64_t to_count(const Value& v) {
  Value n = to_number(v);
  return n.is_int() ? n.as_int() : saturate_int(n.as_float());
}

void append_text(std::string& out, const Value& v) {
  switch (v.v.index()) {
    case 0: return;  // nil
    case 1: out += v.as_bool() ? "true" : "false"; return;
    case 2: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case 3: out += number_text(std::get<double>(v.v)); return;
    case 4: out += v.as_string(); return;
    case 5:
      if (v.pair && v.as_array().size() == 2) {
        out += '[';
        append_text(out, v.as_array()[0]);
        out += ", ";
        append_text(out, v.as_array()[1]);
        out += ']';
        return;
      }
      for (const auto& e : v.as_array()) append_text(out, e);
      return;
    case 6: inspect(v, out); return;
    case 8: out += decimal_text(v.as_decimal()); return;
    default: return;  // empty and blank print nothing
  }
}

std::string to_text(const Value& v) {
  if (v.is_string()) return v.as_string();
  std::string out;
  append_text(out, v);
  return out;
}

std::optional<int64_t> parse_integer_text(std::string_view t) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  int64_t v = 0;
  bool saturated = false;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    if (!saturated && (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v))) saturated = true;
  }
  if (saturated) return neg ? INT64_MIN : INT64_MAX;
  return neg ? -v : v;
}

bool truthy(const Value& v) {
  if (v.is_nil()) return false;
  if (v.is_bool()) return v.as_bool();
  return true;
}

namespace {

bool matches_state(const Value& v, State s) {
  if (v.is_string()) return s == State::Empty ? v.as_string().empty() : is_blank_text(v.as_string());
  if (v.is_array()) return v.as_array().empty();
  if (v.is_object()) return v.as_object().empty();
  if (s == State::Blank) return v.is_nil() || (v.is_bool() && !v.as_bool());
  return false;
}

}  // namespace

bool equals(const Value& a, const Value& b) {
  if (a.is_state() && b.is_state()) return a.as_state() == b.as_state();
  if (b.is_state()) return matches_state(a, b.as_state());
  if (a.is_state()) return matches_state(b, a.as_state());
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    double x = a.is_int() ? double(a.as_int()) : a.as_float();
    double y = b.is_int() ? double(b.as_int()) : b.as_float();
    return x == y;
  }
  if (a.v.index() != b.v.index()) return false;
  if (a.is_nil()) return true;
  if (a.is_bool()) return a.as_bool() == b.as_bool();
  if (a.is_string()) return a.as_string() == b.as_string();
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!equals(x[i], y[i])) return false;
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.as_object();
    const auto& y = b.as_object();
    if (x.size() != y.size()) return false;
    for (const auto& [k, e] : x) {
      const Value* o = y.find(k);
      if (!o || !equals(e, *o)) return false;
    }
    return true;
  }
  return false;
}

std::optional<int> compare(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
    double x = a.is_int() ? double(a.as_int()) : a.as_float();
    double y = b.is_int() ? double(b.as_int()) : b.as_float();
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.is_string() && b.is_string()) {
    int c = a.as_string().compare(b.as_string());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return std::nullopt;
}

std::optional<Value> parse_number(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
    t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  std::string_view digits = t;
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t i = 0;
  auto ri = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  if (ri.ec == std::errc() && ri.ptr == digits.data() + digits.size()) return Value(i);
  double d = 0;
  auto rd = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (rd.ec == std::errc() && rd.ptr == digits.data() + digits.size()) return Value(d);
  return std::nullopt;
}

Value to_number(const Value& v) {
  if (v.is_number()) return v;
  if (v.is_string())
    if (auto n = parse_number(v.as_string())) return *n;
  return Value(int64_t{0});
}

}  // namespace corvane::liquid
