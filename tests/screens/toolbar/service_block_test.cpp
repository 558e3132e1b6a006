/*
 * Checks how a toolbar service block renders each status and which callback a click reaches. The
 * table-driven test mounts the block with a fixed status and counts callbacks. The second test
 * mounts a host that passes its signal's value down, so a click changes the status and the block
 * follows on the next render.
 */
#include "screens/toolbar/service_block.h"
#include "support/test_support.h"
#include "ui/testing.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::screens;
using corvane::ui::testing::Mounted;

namespace {

// Held by shared pointer, because the callbacks that count are stored in the mounted props while
// the test reads the totals.
struct Calls {
  int start = 0;
  int stop = 0;
};

// The last two numbers are the callbacks expected from one click; both are 0 for a starting block,
// which ignores clicks.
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
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].class_attr(), c.dot);
  EXPECT_EQ(children[0].text(), "");
  EXPECT_EQ(m->get("div[role=button] span.service-label").text(), "Azurite");
  block.click();
  // Fetched again because the first click may have re-rendered the page. The status prop is fixed,
  // so the second click does the same as the first and the totals are doubled: a running block
  // gives 0 starts and 2 stops.
  block = m->get("div[role=button]");
  block.click();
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
  // The test and the host hold the same signal, so a value set on either side is seen by both.
  ui::Signal<ServiceStatus> status;
  bool operator==(const HostProps&) const = default;
};
ui::Element Host(ui::Scope&, const HostProps& p) {
  return ui::div().id("toolbar")(
      service_block({"SQL Dev", "docker run", [s = p.status] { s.set(ServiceStatus::Starting); },
                     [s = p.status] { s.set(ServiceStatus::Stopped); }, p.status.get()}));
}

TEST(ServiceBlock, FollowsTheStatusItsCallerSets) {
  ui::Signal<ServiceStatus> status(ServiceStatus::Stopped);
  auto m = Mounted::mount(Host, HostProps{status});
  m->get(".service-block").click();
  EXPECT_EQ(status.peek(), ServiceStatus::Starting);
  EXPECT_TRUE(m->get(".service-block").has_class("svc-starting"));
  m->get(".service-block").click();  // ignored while starting
  EXPECT_EQ(status.peek(), ServiceStatus::Starting);
  status.set(ServiceStatus::Running);
  // The status was set from outside the page, so the page must settle before the next click meets
  // a running block.
  m->settle();
  m->get(".service-block").click();
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(m->get(".service-block").attr("title"), "Click to start SQL Dev — docker run");
}

}  // namespace
