#pragma once
// One toolbar button for a local service: its status dot and name; a click
// starts it when stopped and stops it when running.
#include "common/service_status.h"
#include "ui/component.h"

#include <string>

namespace corvane::screens {

struct ServiceBlockProps {
  std::string label;
  std::string command;
  ui::Callback<> on_start;
  ui::Callback<> on_stop;
  ServiceStatus status = ServiceStatus::Stopped;
  bool operator==(const ServiceBlockProps&) const = default;
};

ui::Element ServiceBlock(ui::Scope& cx, const ServiceBlockProps& props);

inline ui::Element service_block(ServiceBlockProps props) {
  return ui::component(ServiceBlock, std::move(props), "ServiceBlock");
}

}  // namespace corvane::screens
