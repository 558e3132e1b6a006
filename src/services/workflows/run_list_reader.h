#pragma once
// The management API's list answers read straight from their text by the fast reader.
#include <optional>
#include <string_view>
#include <vector>

#include "services/workflows/run_models.h"

namespace corvane {

// The items parse_value_list reads from the same body. None when the text is not a plain
// list (not JSON, an error object, another shape): parse_value_list reads and explains
// those. Exists for RunItem, ActionItem and RepetitionItem.
template <class Item>
std::optional<std::vector<Item>> read_value_list_fast(std::string_view body);

}  // namespace corvane
