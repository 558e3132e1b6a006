#pragma once
// The level of a console line, which sets its colour in the log panel.
#include <cstdint>

namespace corvane {

enum class LogLevel : std::uint8_t { Info, Success, Warning, Error };

}  // namespace corvane
