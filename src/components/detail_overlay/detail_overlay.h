#pragma once
// The overlay that shows one table cell's whole value, just copied to the clipboard: a
// click outside the box, "×" or Escape calls `close`. The environment and security
// comparisons both open it from their cells.
#include <functional>
#include <string>

#include "ui/component.h"

namespace corvane::components {

ui::Element cell_detail_overlay(std::function<void()> close, const std::string& key, const std::string& column,
                                const std::string& value);

}  // namespace corvane::components
