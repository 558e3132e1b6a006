#pragma once
// The page script that highlights source text with the program's own copy of highlight.js
// (served as a page asset, never fetched from the network).
#include <optional>
#include <string>
#include <string_view>

namespace corvane::components {

// A function body for ui::eval whose promise answers the highlighted markup of `source`
// as `language`. `light` picks the light or dark style sheet; without it the page's own
// theme (the body's "light" class) does. The sheet is swapped only when it differs, and
// the library is loaded once per page.
std::string code_highlight_script(const std::string& source, std::string_view language,
                                  std::optional<bool> light = std::nullopt);

}  // namespace corvane::components
