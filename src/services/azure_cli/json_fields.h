#pragma once
// Reading the Azure CLI's JSON answers: a value counts only when it has the expected
// JSON type; anything else is absent and the caller applies its default.
#include "core/json.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::azjson {

// The value under the path of object keys, or null when a step is missing or not an
// object.
inline const Json* at(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* cur = &v;
  for (auto key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

inline std::optional<std::string> text(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* j = at(v, path);
  if (!j || !j->is_string()) return std::nullopt;
  return j->get<std::string>();
}

inline std::string text_or(const Json& v, std::initializer_list<std::string_view> path, std::string fallback = {}) {
  return text(v, path).value_or(std::move(fallback));
}

// A JSON integer that is not negative.
inline std::optional<std::uint64_t> whole(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* j = at(v, path);
  if (!j || !j->is_number_unsigned()) return std::nullopt;
  return j->get<std::uint64_t>();
}

}  // namespace corvane::azjson
