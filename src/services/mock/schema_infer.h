#pragma once
// Example answers made from the small JSON schemas that ParseJson actions hold.
#include "core/json.h"

namespace corvane {

// A value of the shape the schema describes: empty strings (or fixed placeholders for
// the formats uuid, date-time and email), 0, false, one element per list, null for
// anything it doesn't know.
Json mock_example_from_schema(const Json& schema);

}  // namespace corvane
