#include "core/json.h"
#include "core/json_quiet.h"
#include "core/fs.h"
#include "core/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane {
namespace {

// The library's reason may end in "; last read: '<text>'" followed by "; expected <token>":
// the text read can be a secret (a key in a connection string), so only the fixed
// token name is kept.
std::string without_text_read(std::string_view reason) {
  constexpr std::string_view marker = "; last read: ";
  const std::size_t at = reason.find(marker);
  if (at == std::string_view::npos) return std::string(reason);
  static constexpr std::string_view kExpected[] = {"; expected '[', '{', or a literal",
                                                   "; expected true literal",
                                                   "; expected false literal",
                                                   "; expected null literal",
                                                   "; expected string literal",
                                                   "; expected number literal",
                                                   "; expected '['",
                                                   "; expected '{'",
                                                   "; expected ']'",
                                                   "; expected '}'",
                                                   "; expected ':'",
                                                   "; expected ','",
                                                   "; expected end of input"};
  std::string out(reason.substr(0, at));
  for (std::string_view tail : kExpected) {
    if (reason.size() - at > tail.size() && reason.ends_with(tail)) {
      out += tail;
      break;
    }
  }
  return out;
}

JsonError error_at(std::string_view text, std::size_t offset, std::string reason) {
  JsonError e;
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++e.line;
      e.column = 1;
    } else {
      ++e.column;
    }
  }
  e.reason = std::move(reason);
  e.message = "parse error at " + e.detail();
  return e;
}

}  // namespace

std::optional<JsonError> json_depth_error(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kJsonMaxDepth)
          return error_at(text, i, fmt::format("nested deeper than {} levels", kJsonMaxDepth));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

std::expected<Json, JsonError> parse_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(error_at(text, 0, "unexpected byte-order mark"));
  if (auto deep = json_depth_error(text)) return std::unexpected(std::move(*deep));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& ex) {
    // The library's text is "[json.exception.parse_error.N] parse error at line L, column C: reason";
    // keep the reason and count the position ourselves. `byte` is the 1-based offset of the
    // character the reader stopped at.
    std::string_view what = ex.what();
    std::string_view reason = what;
    if (auto at = what.find(": "); at != std::string_view::npos) reason = what.substr(at + 2);
    std::size_t offset = ex.byte > 0 ? ex.byte - 1 : 0;
    return std::unexpected(error_at(text, offset, without_text_read(reason)));
  } catch (const std::exception& ex) {
    return std::unexpected(error_at(text, 0, ex.what()));
  }
}

std::optional<Json> parse_json_quiet(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || json_depth_error(text)) return std::nullopt;
  Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::string json_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string json_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {
const Json kNullJson;
}  // namespace

const Json& json_member(const Json& v, std::string_view key) {
  const Json* m = json_find(v, key);
  return m ? *m : kNullJson;
}

const Json* json_find(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const Json* json_find_object(const Json& v, std::string_view key) {
  const Json* m = json_find(v, key);
  return m && m->is_object() ? m : nullptr;
}

const std::string* json_find_text(const Json& v, std::string_view key) {
  const Json* m = json_find(v, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

const Json& json_member_at(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* cur = &v;
  for (auto k : path) {
    cur = json_find(*cur, k);
    if (!cur) return kNullJson;
  }
  return *cur;
}

Json parse_json_or_null(std::string_view text) {
  auto doc = parse_json(text);
  return doc ? std::move(*doc) : Json();
}

std::string JsonError::detail() const { return fmt::format("line {}, column {}: {}", line, column, reason); }

Json read_json_or_null(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text || !is_valid_utf8(*text)) return Json();
  return parse_json_or_null(*text);
}

}  // namespace corvane
