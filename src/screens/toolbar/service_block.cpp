/*
 * Turns a service's status into one clickable block: the status picks the dot, the style and the
 * tooltip, and also decides whether a click calls the start or the stop callback. The block
 * changes no status itself.
 */
#include "screens/toolbar/service_block.h"

#include <fmt/core.h>

namespace corvane::screens {

ui::Element ServiceBlock(ui::Scope&, const ServiceBlockProps& props) {
  // These two start with the values for Stopped, so its case below writes just the title.
  const char* state = "svc-stopped";
  const char* dot = "dot stopped";
  std::string title;
  switch (props.status) {
    case ServiceStatus::Stopped: title = fmt::format("Click to start {} — {}", props.label, props.command); break;
    case ServiceStatus::Starting:
      state = "svc-starting";
      dot = "dot starting";
      title = fmt::format("{} is starting…", props.label);
      break;
    case ServiceStatus::Running:
      state = "svc-running";
      dot = "dot running";
      title = fmt::format("Click to stop {}", props.label);
      break;
  }
  // The status is the one of this render; the caller's actions move it on.
  auto status = props.status;
  return ui::div()
      .cls(fmt::format("service-block service-block-btn {}", state))
      .title(title)
      .attr("role", "button")
      .on_click([&props, status] {
        // Starting matches neither branch, so a click during startup calls nothing.
        if (status == ServiceStatus::Stopped) props.on_start();
        else if (status == ServiceStatus::Running) props.on_stop();
      })(ui::div().cls(dot), ui::span().cls("service-label")(props.label));
}

}  // namespace corvane::screens
