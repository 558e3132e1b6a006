#include "services/maps_check/liquid_compat_filters.h"

#include "core/crypto.h"
#include "core/json.h"
#include "core/utf8.h"
#include "services/maps_check/liquid_values.h"

namespace corvane {

liquid::Value JsonFilterEval::evaluate(const liquid::Value& input, liquid::Context&) const {
  return liquid::Value(json_compact(liquid_to_json(input)));
}

liquid::Value Base64EncodeEval::evaluate(const liquid::Value& input, liquid::Context&) const {
  return liquid::Value(base64_encode(liquid::to_text(input)));
}

// Text that is not Base64 fails as DotLiquid's decoding fails on it; bytes that are not
// UTF-8 give the empty text.
liquid::Value Base64DecodeEval::evaluate(const liquid::Value& input, liquid::Context&) const {
  auto bytes = base64_decode(liquid::to_text(input));
  if (!bytes) throw liquid::ValueError(liquid::kNotBase64Message);
  if (!is_valid_utf8(*bytes)) return liquid::Value(std::string());
  return liquid::Value(std::move(*bytes));
}

}  // namespace corvane
