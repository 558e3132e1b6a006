#include "components/detail_overlay/detail_overlay.h"

namespace corvane::components {

using namespace ui;

Element cell_detail_overlay(std::function<void()> close, const std::string& key, const std::string& column,
                            const std::string& value) {
  return div()
      .cls("env-detail-overlay")
      .attr("tabindex", "0")
      .on_click(close)
      .on_keydown([close](const Event& e) {
        if (e.key == "Escape") close();
      })(div()
             .cls("env-detail-box")
             .attr("role", "dialog")
             .attr("aria-modal", "true")
             .on_click([] {})(
                 div().cls("env-detail-header")(span().cls("env-detail-key")(key), span().cls("env-detail-col")(column),
                                                button().cls("btn-icon").on_click(close)("×")),
                 pre().cls("env-detail-value")(value), div().cls("env-detail-hint")("📋 Copied to clipboard")));
}

}  // namespace corvane::components
