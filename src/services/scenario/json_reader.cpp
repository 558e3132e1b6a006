#include "services/scenario/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/utf8.h"

namespace corvane::scenario_detail {

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string describe(const Node& v) {
  switch (v.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return fmt::format("boolean `{}`", v.flag ? "true" : "false");
    case Node::Kind::UInt:
    case Node::Kind::Int: return fmt::format("integer `{}`", v.text);
    case Node::Kind::Float: return fmt::format("floating point `{}`", v.text);
    case Node::Kind::String: return fmt::format("string {}", json_compact(Json(v.text)));
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

Node node_from_json(const Json& v) {
  Node n;
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: break;
    case Json::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.flag = v.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      n.kind = Node::Kind::UInt;
      n.uint = v.get<std::uint64_t>();
      n.text = v.dump();
      break;
    case Json::value_t::number_integer:
      if (v.get<std::int64_t>() >= 0) {
        n.kind = Node::Kind::UInt;
        n.uint = static_cast<std::uint64_t>(v.get<std::int64_t>());
      } else {
        n.kind = Node::Kind::Int;
        n.sint = v.get<std::int64_t>();
      }
      n.text = v.dump();
      break;
    case Json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.real = v.get<double>();
      n.text = v.dump();
      break;
    case Json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = v.get<std::string>();
      break;
    case Json::value_t::array:
    case Json::value_t::binary:
      n.kind = Node::Kind::Array;
      for (const auto& e : v) n.items.push_back(node_from_json(e));
      break;
    case Json::value_t::object:
      n.kind = Node::Kind::Object;
      for (const auto& [k, e] : v.items()) n.members.emplace_back(k, node_from_json(e));
      break;
  }
  return n;
}

Json node_to_json(const Node& v) {
  switch (v.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return v.flag;
    case Node::Kind::UInt: return v.uint;
    case Node::Kind::Int: return v.sint;
    case Node::Kind::Float: return v.real;
    case Node::Kind::String: return v.text;
    case Node::Kind::Array: {
      Json a = Json::array();
      for (const auto& e : v.items) a.push_back(node_to_json(e));
      return a;
    }
    case Node::Kind::Object: {
      // A repeated name keeps its first place and its last value.
      Json o = Json::object();
      for (const auto& [k, e] : v.members) o[k] = node_to_json(e);
      return o;
    }
  }
  return nullptr;
}

std::string Reader::position_of(std::size_t i) const {
  std::size_t line = 1, column = 0;
  for (std::size_t k = 0; k < i && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

std::string Reader::where() const { return position_of(i_); }
std::string Reader::where_peek() const { return position_of(std::min(i_ + 1, s_.size())); }
void Reader::fail(std::string_view msg) const { throw ReadError{std::string(msg) + where()}; }
void Reader::fail_peek(std::string_view msg) const { throw ReadError{std::string(msg) + where_peek()}; }

void Reader::skip_ws() {
  while (!at_end() && is_blank(peek())) ++i_;
}

void Reader::enter() {
  if (++depth_ > kMaxDepth) fail_peek("recursion limit exceeded");
}

void Reader::end() {
  skip_ws();
  if (!at_end()) fail_peek("trailing characters");
}

void Reader::ident(std::string_view rest) {
  for (char c : rest) {
    if (at_end()) fail("EOF while parsing a value");
    const char got = s_[i_++];
    if (got != c) fail("expected ident");
  }
}

std::string Reader::string_body() {
  // The reader stands on the opening quote.
  ++i_;
  std::string out;
  for (;;) {
    if (at_end()) fail("EOF while parsing a string");
    const int c = peek();
    if (c == '"') {
      ++i_;
      return out;
    }
    if (c < 0x20) {
      ++i_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c == '\\') {
      ++i_;
      if (at_end()) fail("EOF while parsing a string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hex4 = [&]() -> char32_t {
            char32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              if (at_end()) fail("EOF while parsing a string");
              const int h = hex_value(static_cast<unsigned char>(s_[i_++]));
              if (h < 0) fail("invalid escape");
              v = v * 16 + static_cast<char32_t>(h);
            }
            return v;
          };
          char32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (at_end()) fail("EOF while parsing a string");
              fail("unexpected end of hex escape");
            }
            i_ += 2;
            const char32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail("invalid escape");
      }
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i_;
      continue;
    }
    const Utf8Step u = utf8_next(s_, i_);
    if (!u.cp) {
      ++i_;
      fail("invalid unicode code point");
    }
    out.append(s_.substr(i_, u.len));
    i_ += u.len;
  }
}

Node Reader::number() {
  const std::size_t start = i_;
  bool negative = false;
  bool integral = true;
  auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
  auto need_digit = [&] {
    if (at_end()) fail("EOF while parsing a value");
    if (!digit()) fail_peek("invalid number");
  };
  if (peek() == '-') {
    negative = true;
    ++i_;
  }
  need_digit();
  if (peek() == '0') {
    ++i_;
    if (digit()) fail_peek("invalid number");
  } else {
    while (digit()) ++i_;
  }
  if (!at_end() && peek() == '.') {
    integral = false;
    ++i_;
    need_digit();
    while (digit()) ++i_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integral = false;
    ++i_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
    need_digit();
    while (digit()) ++i_;
  }
  Node n;
  n.text = std::string(s_.substr(start, i_ - start));
  const char* b = n.text.data();
  const char* e = b + n.text.size();
  if (integral && !(negative && n.text == "-0")) {
    if (!negative) {
      std::uint64_t u = 0;
      if (std::from_chars(b, e, u).ec == std::errc{}) {
        n.kind = Node::Kind::UInt;
        n.uint = u;
        return n;
      }
    } else {
      std::int64_t v = 0;
      if (std::from_chars(b, e, v).ec == std::errc{}) {
        n.kind = Node::Kind::Int;
        n.sint = v;
        return n;
      }
    }
  }
  double d = 0;
  const auto r = std::from_chars(b, e, d);
  if (r.ec != std::errc{}) fail("number out of range");
  n.kind = Node::Kind::Float;
  n.real = d;
  return n;
}

void Reader::object(const std::function<void(std::string)>& on_member) {
  enter();
  ++i_;  // the "{"
  skip_ws();
  if (peek() == '}') {
    ++i_;
    leave();
    return;
  }
  for (;;) {
    if (peek() != '"') {
      if (at_end()) fail("EOF while parsing an object");
      fail_peek("key must be a string");
    }
    std::string key = string_body();
    skip_ws();
    if (peek() != ':') {
      if (at_end()) fail("EOF while parsing an object");
      fail_peek("expected `:`");
    }
    ++i_;
    on_member(std::move(key));
    skip_ws();
    if (peek() == ',') {
      ++i_;
      skip_ws();
      if (peek() == '}') fail_peek("trailing comma");
      if (at_end()) fail("EOF while parsing a value");
      continue;
    }
    if (peek() == '}') {
      ++i_;
      leave();
      return;
    }
    if (at_end()) fail("EOF while parsing an object");
    fail_peek("expected `,` or `}`");
  }
}

void Reader::array(const std::function<void()>& on_item) {
  enter();
  ++i_;  // the "["
  skip_ws();
  if (peek() == ']') {
    ++i_;
    leave();
    return;
  }
  if (at_end()) fail("EOF while parsing a list");
  for (;;) {
    on_item();
    skip_ws();
    if (peek() == ',') {
      ++i_;
      skip_ws();
      if (peek() == ']') fail_peek("trailing comma");
      continue;
    }
    if (peek() == ']') {
      ++i_;
      leave();
      return;
    }
    if (at_end()) fail("EOF while parsing a list");
    fail_peek("expected `,` or `]`");
  }
}

Node Reader::value() {
  skip_ws();
  if (at_end()) fail("EOF while parsing a value");
  const int c = peek();
  Node n;
  switch (c) {
    case 'n':
      ++i_;
      ident("ull");
      return n;
    case 't':
      ++i_;
      ident("rue");
      n.kind = Node::Kind::Bool;
      n.flag = true;
      return n;
    case 'f':
      ++i_;
      ident("alse");
      n.kind = Node::Kind::Bool;
      return n;
    case '"':
      n.kind = Node::Kind::String;
      n.text = string_body();
      return n;
    case '[':
      n.kind = Node::Kind::Array;
      array([&] { n.items.push_back(value()); });
      return n;
    case '{':
      n.kind = Node::Kind::Object;
      object([&](std::string key) { n.members.emplace_back(std::move(key), value()); });
      return n;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return number();
      fail_peek("expected value");
  }
}

std::string invalid_type(const Node& v, std::string_view expected, std::string_view where) {
  return fmt::format("invalid type: {}, expected {}{}", describe(v), expected, where);
}

std::string to_text(const Node& v, std::string_view where) {
  if (v.kind != Node::Kind::String) throw ReadError{invalid_type(v, "a string", where)};
  return v.text;
}

TextMap to_text_map(const Node& v, std::string_view where) {
  if (v.kind != Node::Kind::Object) throw ReadError{invalid_type(v, "a map", where)};
  TextMap out;
  for (const auto& [k, e] : v.members) out[k] = to_text(e, where);
  return out;
}

}  // namespace corvane::scenario_detail
