#include "components/tooltip/tooltip.h"

namespace corvane::components {

ui::Element Tooltip(ui::Scope&, const TooltipProps& props) {
  // The class attribute is written as "tooltip-text {}", so an empty position leaves a blank.
  return ui::div().cls("tooltip-container")(props.children,
                                            ui::span().attr("class", "tooltip-text " + props.position)(props.text));
}

}  // namespace corvane::components
