#pragma once
// Text helpers shared by the messaging comparison tabs.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::screens {

// `text` when it is at most `max_bytes` long, else its longest prefix of at most
// `max_bytes` bytes that ends on a UTF-8 character boundary, followed by "…".
std::string cut_bytes_on_char(std::string_view text, std::size_t max_bytes);

}  // namespace corvane::screens
