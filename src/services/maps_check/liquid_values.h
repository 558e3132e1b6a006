#pragma once
// Conversions between JSON and the built-in Liquid engine's values.
#include <expected>
#include <string>

#include "core/json.h"
#include "services/liquid/value.h"

namespace corvane {

// The engine's value for a JSON value: integers of the signed 64-bit range stay integers,
// larger ones and fractions become floating-point numbers.
std::expected<liquid::Value, std::string> json_to_liquid(const Json& value);

// The JSON value of an engine value. Texts that read in full as numbers become numbers;
// non-finite numbers, nil, `empty` and `blank` become null.
Json liquid_to_json(const liquid::Value& value);

}  // namespace corvane
