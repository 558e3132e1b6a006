#pragma once
// Wraps content with a short tip shown beside it while the pointer is over it.
#include "ui/component.h"

#include <string>

namespace corvane::components {

struct TooltipProps {
  std::string text;
  // Extra class of the tip: "bottom" places it below the content; anything else leaves it above.
  std::string position;
  ui::Element children;
};

ui::Element Tooltip(ui::Scope& cx, const TooltipProps& props);

inline ui::Element tooltip(std::string text, std::string position, ui::Element children) {
  return ui::component(Tooltip, TooltipProps{std::move(text), std::move(position), std::move(children)}, "Tooltip");
}

}  // namespace corvane::components
