#include "components/global_style.h"

#include "ui/transport/assets.h"

namespace corvane::components {

std::string_view global_stylesheet() {
  const auto* a = ui::find_page_asset("global.css");
  return a ? a->data : std::string_view();
}

}  // namespace corvane::components
