#pragma once
// parse_json without the error text, for outside text read on a hot path.
#include <optional>
#include <string_view>

#include "core/json.h"

namespace corvane {

// The document parse_json gives, none for text that is not JSON. It raises no exception
// on the way, so that a server's request bodies stay off the exception machinery and
// its process-wide locks.
std::optional<Json> parse_json_quiet(std::string_view text);

}  // namespace corvane
