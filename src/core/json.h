#pragma once
// JSON with object members kept in document order, and its reader and writers.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {
using Json = nlohmann::ordered_json;

// Why a text is not JSON: where the reader stopped (1-based line and column, counted in
// bytes) and a readable description that names both, such as
// "parse error at line 3, column 5: syntax error while parsing object - unexpected '}'; expected string literal".
struct JsonError {
  std::size_t line = 1;
  std::size_t column = 1;
  std::string reason;   // the description alone, without the position
  std::string message;  // "parse error at line {line}, column {column}: {reason}"

  // The position and reason without the leading "parse error", for texts that already say so.
  std::string detail() const;
};

// How deep arrays and objects may nest in a document read from outside. Every walker and
// writer of parsed values may recurse once per level, so this bounds their stack use too.
inline constexpr std::size_t kJsonMaxDepth = 256;

// Parses one JSON document (any value), white space allowed around it and nothing else.
// Strings must be valid UTF-8, and a leading byte-order mark makes the text not JSON.
// A document nested deeper than kJsonMaxDepth is refused.
std::expected<Json, JsonError> parse_json(std::string_view text);

// The error for the first array or object of `text` that opens past kJsonMaxDepth, none
// when the text nests no deeper. Readers other than parse_json check outside text with it.
std::optional<JsonError> json_depth_error(std::string_view text);

// The document written with two-space indentation; strings are escaped only where JSON
// requires (quotation mark, backslash, control characters), other characters are written
// as UTF-8, and bytes that are not valid UTF-8 are written as U+FFFD.
// The member `key` of an object, or null when `v` is not an object or lacks it.
const Json& json_member(const Json& v, std::string_view key);

std::string json_pretty(const Json& value);
// The same without any blanks or line breaks.
std::string json_compact(const Json& value);

// Object members. Each lookup gives nothing (null, or nullptr) when `v` is not an object or
// lacks the member; the typed ones also when the member has another type.
const Json* json_find(const Json& v, std::string_view key);
const Json* json_find_object(const Json& v, std::string_view key);
const std::string* json_find_text(const Json& v, std::string_view key);
// The value at a path of member names (the empty path: `v` itself), or null.
const Json& json_member_at(const Json& v, std::initializer_list<std::string_view> path);

// The document, or null when the text is not JSON.
Json parse_json_or_null(std::string_view text);
// The file's document, or null when it cannot be read or is not JSON.
Json read_json_or_null(const std::filesystem::path& file);

}  // namespace corvane
