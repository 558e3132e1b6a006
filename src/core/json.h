#pragma once
// JSON with object members kept in document order.
#include <nlohmann/json.hpp>

namespace corvane {
using Json = nlohmann::ordered_json;
}  // namespace corvane
