#include "services/maps_check/liquid_values.h"

#include <charconv>
#include <cmath>

namespace corvane {

std::expected<liquid::Value, std::string> json_to_liquid(const Json& j) {
  using liquid::Value;
  switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer: return Value(j.get<int64_t>());
    case Json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u <= uint64_t(INT64_MAX)) return Value(int64_t(u));
      return Value(double(u));
    }
    case Json::value_t::number_float: return Value(j.get<double>());
    case Json::value_t::string: return Value(j.get<std::string>());
    case Json::value_t::array: {
      liquid::Array out;
      out.reserve(j.size());
      for (const auto& e : j) {
        auto v = json_to_liquid(e);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    case Json::value_t::object: {
      liquid::Object out;
      for (const auto& [k, e] : j.items()) {
        auto v = json_to_liquid(e);
        if (!v) return v;
        out.set(k, std::move(*v));
      }
      return Value(std::move(out));
    }
    default: return std::unexpected(std::string("unsupported JSON value"));
  }
}

namespace {

// A whole-text decimal integer of the signed 64-bit range: optional sign, digits only.
std::optional<int64_t> read_integer(std::string_view s) {
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d.front() == '+' || d.front() == '-')) {
    neg = d.front() == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return std::nullopt;
  for (char c : d)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that -9223372036854775808 fits.
  std::string text = (neg ? "-" : "") + std::string(d);
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> read_float(std::string_view s) {
  std::string_view d = s;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty() || d.front() == '+' || (d.size() > 1 && d.front() == '-' && d[1] == '+')) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(d.data(), d.data() + d.size(), v);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return std::nullopt;
  if (r.ptr != d.data() + d.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large for a double reads as infinity, too small as zero.
    bool tiny = false;
    for (char c : d) {
      if (c == 'e' || c == 'E') {
        tiny = d.find("e-") != std::string_view::npos || d.find("E-") != std::string_view::npos;
        break;
      }
    }
    v = tiny ? 0.0 : HUGE_VAL;
  }
  return v;
}

Json float_json(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

}  // namespace

Json liquid_to_json(const liquid::Value& v) {
  if (v.is_bool()) return v.as_bool();
  if (v.is_int()) return v.as_int();
  if (v.is_float()) return float_json(v.as_float());
  if (v.is_string()) {
    const auto& s = v.as_string();
    if (auto i = read_integer(s)) return *i;
    if (auto f = read_float(s)) return float_json(*f);
    return s;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v.as_array()) out.push_back(liquid_to_json(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (const auto& [k, e] : v.as_object()) out[k] = liquid_to_json(e);
    return out;
  }
  return nullptr;
}

}  // namespace corvane
