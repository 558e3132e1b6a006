#include "components/tooltip/tooltip.h"
#include "ui/testing.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::components;
using corvane::ui::testing::Mounted;

namespace {

TEST(Tooltip, PositionBecomesTheTipsExtraClass) {
  struct Row {
    const char* position;
    const char* cls;
  };
  for (auto [position, cls] :
       {Row{"bottom", "tooltip-text bottom"}, Row{"", "tooltip-text "}, Row{"right", "tooltip-text right"}}) {
    auto m = Mounted::mount(Tooltip, TooltipProps{"Service Bus", position, ui::span().cls("chip")("SB")});
    auto container = m->get("div.tooltip-container");
    EXPECT_EQ(container.class_attr(), "tooltip-container");
    // The content first, then the tip.
    auto chip = m->get(".tooltip-container span.chip");
    EXPECT_EQ(chip.text(), "SB");
    auto tip = m->get(".tooltip-container .tooltip-text");
    EXPECT_EQ(tip.class_attr(), cls) << position;
    EXPECT_EQ(tip.text(), "Service Bus");
    EXPECT_EQ(container.text(), "SBService Bus");
  }
}

}  // namespace
