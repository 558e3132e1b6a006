#include "services/liquid/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvane::liquid {

void Object::set(std::string key, Value v) {
  if (auto it = index_.find(key); it != index_.end()) {
    members_[it->second].second = std::move(v);
    return;
  }
  index_.emplace(key, members_.size());
  members_.emplace_back(std::move(key), std::move(v));
}

const Value* Object::find(std::string_view key) const {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &members_[it->second].second;
}

std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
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

std::string to_text(const Value& v) {
  if (v.pair && v.is_array() && v.as_array().size() == 2)
    return "[" + to_text(v.as_array()[0]) + ", " + to_text(v.as_array()[1]) + "]";
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_float()) return number_text(v.as_float());
  if (v.is_string()) return v.as_string();
  if (v.is_array()) {
    std::string out;
    for (const auto& e : v.as_array()) out += to_text(e);
    return out;
  }
  if (v.is_object()) {
    std::string out;
    inspect(v, out);
    return out;
  }
  return "";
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
