/*
 * Mounts the service block and the tooltip in a test page and checks their classes, texts and
 * reactions to clicks. The block is tried first with a fixed status, to see which callback a click
 * reaches, and then inside a small host whose callbacks change a signal, to see the display
 * follow. The last test reads the stylesheet that gives these classes their look.
 */
#include "components/global_style.h"
#include "screens/toolbar/service_block.h"
#include "components/tooltip/tooltip.h"
#include "support/test_support.h"
#include "ui/testing.h"

#include <gtest/gtest.h>

#include <regex>

using namespace corvane;
using namespace corvane::components;
using corvane::ui::testing::Mounted;

namespace {

// Held by shared_ptr, so the callbacks stored in the props and the test count in the same object.
struct Calls {
  int start = 0;
  int stop = 0;
};

// A status with the markup it must give; starts and stops are the callback calls expected from a
// single click.
struct Case {
  const char* name;
  ServiceStatus status;
  const char* cls;
  const char* dot;
  const char* title;
  int starts;
  int stops;
};

class ServiceBlockStates : public ::testing::TestWithParam<Case> {};

TEST_P(ServiceBlockStates, ClassesTitleAndClick) {
  const Case& c = GetParam();
  auto calls = std::make_shared<Calls>();
  auto m =
      Mounted::mount(ServiceBlock, ServiceBlockProps{"Azurite", "azurite --location C:\\x", [calls] { ++calls->start; },
                                                     [calls] { ++calls->stop; }, c.status});
  auto block = m->get("div[role=button]");
  EXPECT_EQ(block.class_attr(), c.cls);
  EXPECT_EQ(block.attr("title"), c.title);
  auto children = m->find_all("div[role=button] div");
  // The dot must be the only div inside the button, and it has no text: its class alone shows the
  // state.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].class_attr(), c.dot);
  EXPECT_EQ(children[0].text(), "");
  EXPECT_EQ(m->get("div[role=button] span.service-label").text(), "Azurite");
  block.click();
  // Looks the block up again, so the second click does not depend on an element found before the
  // first.
  block = m->get("div[role=button]");
  block.click();
  // The status in the props is fixed, so both clicks act alike: Stopped gives two starts, Running
  // two stops, and Starting neither.
  EXPECT_EQ(calls->start, c.starts * 2);
  EXPECT_EQ(calls->stop, c.stops * 2);
}

INSTANTIATE_TEST_SUITE_P(
    All, ServiceBlockStates,
    ::testing::Values(Case{"Stopped", ServiceStatus::Stopped, "service-block service-block-btn svc-stopped",
                           "dot stopped", "Click to start Azurite — azurite --location C:\\x", 1, 0},
                      Case{"Starting", ServiceStatus::Starting, "service-block service-block-btn svc-starting",
                           "dot starting", "Azurite is starting…", 0, 0},
                      Case{"Running", ServiceStatus::Running, "service-block service-block-btn svc-running",
                           "dot running", "Click to stop Azurite", 0, 1}),
    corvane::testing::NamedBy<&Case::name>());

// A toolbar-like host whose start flips the status, the way the service handlers do.
struct HostProps {
  // The host gets the signal itself and not just its value, so the test and the click callbacks
  // work on one shared status.
  ui::Signal<ServiceStatus> status;
  bool operator==(const HostProps&) const = default;
};
// The status is read while the host renders, so a later change of the signal renders the block
// again with new props. The callbacks only set the signal and never touch the block.
ui::Element Host(ui::Scope&, const HostProps& p) {
  return ui::div().id("toolbar")(
      service_block({"SQL Dev", "docker run", [s = p.status] { s.set(ServiceStatus::Starting); },
                     [s = p.status] { s.set(ServiceStatus::Stopped); }, p.status.get()}));
}

// Walks the whole cycle: a click starts, a click while starting does nothing, the test itself
// reports Running, and the next click stops.
TEST(ServiceBlock, FollowsTheStatusItsCallerSets) {
  ui::Signal<ServiceStatus> status(ServiceStatus::Stopped);
  auto m = Mounted::mount(Host, HostProps{status});
  m->get(".service-block").click();
  EXPECT_EQ(status.peek(), ServiceStatus::Starting);
  EXPECT_TRUE(m->get(".service-block").has_class("svc-starting"));
  m->get(".service-block").click();  // ignored while starting
  EXPECT_EQ(status.peek(), ServiceStatus::Starting);
  status.set(ServiceStatus::Running);
  // The status was set from outside a click, so the page has to catch up before the next one;
  // otherwise that click could still meet the block that ignores it.
  m->settle();
  m->get(".service-block").click();
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(m->get(".service-block").attr("title"), "Click to start SQL Dev — docker run");
}

TEST(Tooltip, PositionBecomesTheTipsExtraClass) {
  struct Row {
    const char* position;
    const char* cls;
  };
  // The position is passed on unchecked: an empty one leaves the blank after "tooltip-text", and
  // "right" becomes a class although the stylesheet has no rule for it.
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
    // The joined text shows the order, with the wrapped content before the tip.
    EXPECT_EQ(container.text(), "SBService Bus");
  }
}

TEST(GlobalStylesheet, CarriesBothThemesAndTheComponentRules) {
  std::string css(global_stylesheet());
  ASSERT_FALSE(css.empty());
  // Each theme block declares the same variables.
  auto block = [&](const std::string& sel) {
    auto at = css.find(sel + " {");
    EXPECT_NE(at, std::string::npos) << sel;
    // Takes the text from the selector up to the first closing brace, which is enough because the
    // theme blocks hold only plain declarations.
    return css.substr(at, css.find('}', at) - at);
  };
  auto dark = block(":root");
  auto light = block("body.light");
  // Each row gives a variable, its dark value and its light value, so swapped themes would be
  // noticed.
  for (auto [name, dv, lv] : {std::tuple{"--bg0", "#140a1a", "#faf7ff"}, std::tuple{"--green", "#52d97c", "#1f7a45"},
                              std::tuple{"--accent", "#9d7aff", "#6b3fb8"}, std::tuple{"--cyan", "#4fd0e0", "#0d7684"},
                              std::tuple{"--miss-val", "#7d6d8a", "#8b7aa3"}}) {
    EXPECT_NE(dark.find(std::string(name) + ": " + dv + ";"), std::string::npos) << name;
    EXPECT_NE(light.find(std::string(name) + ": " + lv + ";"), std::string::npos) << name;
  }
  std::regex var(R"((--[a-z0-9-]+):)");
  auto names = [&](const std::string& b) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(b.begin(), b.end(), var), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  };
  // Equal lists mean that switching to the light theme leaves no variable at its dark value by
  // omission.
  EXPECT_EQ(names(dark), names(light));
  EXPECT_EQ(names(dark).size(), 27u);
  for (const char* sel : {".service-block-btn.svc-starting", ".dot.starting", ".tooltip-container",
                          ".tooltip-text.bottom", ".update-banner-dismiss", "#app"}) {
    EXPECT_NE(css.find(sel), std::string::npos) << sel;
  }
  // The tip for "right" thus looks like one without a position.
  EXPECT_EQ(css.find(".tooltip-text.right"), std::string::npos);
  // The run detail's rules live here too, their colours the theme's.
  for (const char* rule : {".run-status.succeeded { color: var(--green); }", ".live-badge { color: var(--red);",
                           ".timing-bar.running, .timing-bar.waiting { background: var(--yellow); }", "#source-pre {"})
    EXPECT_NE(css.find(rule), std::string::npos) << rule;
  // The page-wide file first, opening with the two themes and the base rules; then each
  // shared piece's, screen's and view's own file, under a comment that names it, in the
  // order of the build's list.
  size_t at = 0;
  // The leading line breaks tie "* {", "body {" and "#app {" to the start of a line, so the end of
  // a longer selector does not match.
  for (const char* part :
       {"/* assets/global.css */", ":root {", "body.light {", "\n* {", "\nbody {", "\n#app {",
        "/* src/components/tooltip/tooltip.css */", "/* src/screens/app_window.css */", ".update-banner {",
        "/* src/screens/data_panel/data_panel.css */", "/* src/screens/run_detail/run_detail.css */", "Run detail view",
        "/* src/screens/tests_panel/tests_panel.css */"}) {
    auto p = css.find(part, at);
    ASSERT_NE(p, std::string::npos) << part;
    at = p;
  }
  // Only the run detail's own section is searched, so the fixed colours are ruled out there
  // without forbidding them in other files.
  const auto rd = css.find("/* src/screens/run_detail/run_detail.css */");
  const std::string run_detail = css.substr(rd, css.find("/* src/", rd + 1) - rd);
  for (const char* fixed : {"#f85149", "#3fb950", "#d29922", "#8b949e"})
    EXPECT_EQ(run_detail.find(fixed), std::string::npos) << fixed;
}

}  // namespace
