#pragma once
// A sample JSON input for a Liquid map, built from the variable paths its output tags print.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvane {

// The sample as pretty JSON, or "{}" when the template prints no variable path.
std::string build_sample_input(std::string_view tpl);

// Sets one path in the sample; the first path to reach a member decides its shape.
void set_sample_path(Json& object, const std::vector<std::string>& segments);

// A plausible value for a member of that name.
Json sample_value_for_field(std::string_view name);

// The text with its first character upper-cased (Unicode: ß gives SS).
std::string capitalize_first(std::string_view text);

}  // namespace corvane
