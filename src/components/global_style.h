#pragma once
// The program's one stylesheet (assets/global.css, compiled into the binary).
#include <string_view>

namespace corvane::components {

std::string_view global_stylesheet();

}  // namespace corvane::components
