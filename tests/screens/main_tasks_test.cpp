// The main screen's background tasks: the stored-procedure probe's writes, the selected
// workflow's runs and the set of running workflows.
#include <boost/asio.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "handlers/local_services.h"
#include "screens/azure_block/azure_block.h"
#include "screens/blob_watcher.h"
#include "window_state/main_context.h"
#include "screens/main_screen.h"
#include "screens/main_screen_parts.h"
#include "screens/project_banners/project_banners.h"
#include "screens/azure_block/azure_block_support.h"
#include "screens/screens_support.h"
#include "screens/run_detail/run_detail_inputs.h"
#include "screens/workflows_view/workflows_view.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"
#include "support/test_support.h"
#include "ui/testing.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcedureProbe, UnknownNamesShowAsProbingAndEachAnswerIsWrittenAsItComes) {
  Block b({not_logged_in()});
  auto presence = b.ctx().sproc_presence;
  presence.set({{"uspKnown", SprocPresence::Found}});
  WorkflowIoSummary io;
  io.stored_procedures = {SqlProcedureRef{"uspKnown", {}}, SqlProcedureRef{"uspDown", {}},
                          SqlProcedureRef{"etl.uspLoad", {}}};
  SqlConnectionTarget target;
  target.database = "orders";

  EXPECT_FALSE(probe_selected_procedures(io, {}, presence)) << "no SQL connection, no probe";
  EXPECT_FALSE(probe_selected_procedures(io, {SqlConnectionTarget{}}, presence)) << "no database, no probe";
  EXPECT_FALSE(probe_selected_procedures(WorkflowIoSummary{}, {target}, presence));
  EXPECT_EQ(presence.peek().size(), 1u);

  auto probe = probe_selected_procedures(io, {target}, presence);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->database, "orders");
  EXPECT_EQ(probe->names, (std::vector<std::string>{"uspKnown", "uspDown", "etl.uspLoad"}));
  EXPECT_EQ(presence.peek(), (NameMap<SprocPresence>{{"uspKnown", SprocPresence::Found},
                                                     {"uspDown", SprocPresence::Probing},
                                                     {"etl.uspLoad", SprocPresence::Probing}}));

  auto asked = std::make_shared<std::vector<std::string>>();
  auto asked_lock = std::make_shared<std::mutex>();
  ProcedureCheck check = [asked, asked_lock](const std::string& db,
                                             const std::string& name) -> std::expected<bool, std::string> {
    {
      std::lock_guard g(*asked_lock);
      asked->push_back(db + "/" + name);
    }
    if (name == "uspDown") return std::unexpected(std::string("Cannot connect: refused"));
    return name == "etl.uspLoad";
  };
  boost::asio::co_spawn(b.m->io(), probe_stored_procedures(probe->names, probe->database, presence, check),
                        boost::asio::detached);
  ASSERT_TRUE(settle_until(*b.m, [&] {
    std::lock_guard g(*asked_lock);
    return asked->size() == 3 && presence.peek().at("etl.uspLoad") == SprocPresence::Found;
  }));
  EXPECT_EQ(*asked, (std::vector<std::string>{"orders/uspKnown", "orders/uspDown", "orders/etl.uspLoad"}));
  EXPECT_EQ(presence.peek(), (NameMap<SprocPresence>{{"uspKnown", SprocPresence::Missing},
                                                     {"uspDown", SprocPresence::Probing},
                                                     {"etl.uspLoad", SprocPresence::Found}}));
}

namespace {

struct LoopHostProps {
  std::shared_ptr<std::optional<MainContext>> ctx_out;
  bool track = false;  // the 3 s loop instead of the 2 s one
  bool operator==(const LoopHostProps&) const = default;
};

ui::Element LoopHost(ui::Scope& cx, const LoopHostProps& p) {
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  ui::Scope* scope = &cx;
  cx.use_hook<bool>([&] {
    if (p.track) scope->spawn(track_running_workflows_loop(ctx));
    else scope->spawn(refresh_selected_runs_loop(ctx));
    return true;
  });
  return ui::div().id("loops");
}

Json run(const std::string& name, const std::string& status, const std::string& start) {
  return Json{{"name", name}, {"properties", {{"status", status}, {"startTime", start}}}};
}
Json action(const std::string& name) { return Json{{"name", name}, {"properties", {{"status", "Succeeded"}}}}; }

std::vector<std::string> action_names(const std::vector<ActionItem>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.name);
  return out;
}

}  // namespace

TEST(RefreshSelectedRuns, AnOpenedOlderRunKeepsItsActionsWhileTheNewestRunsFollowTheHost) {
  MgmtHost host(Json{
      {"workflows", Json::array({{{"name", "orders"}}})},
      {"runs",
       {{"orders",
         Json::array({run("r2", "Succeeded", "2026-01-02T00:00:00Z"), run("r1", "Failed", "2026-01-01T00:00:00Z")})}}},
      {"actions", {{"orders/r2", Json::array({action("Newest")})}, {"orders/r1", Json::array({action("Older")})}}}});
  set_management_api_base(host.base());
  auto out = std::make_shared<std::optional<MainContext>>();
  auto m = Mounted::mount(LoopHost, LoopHostProps{out, false});
  auto& ctx = **out;
  ctx.selected_workflow.set("orders");
  m->advance(2s);
  ASSERT_TRUE(
      settle_until(*m, [&] { return action_names(ctx.run_actions.peek()) == std::vector<std::string>{"Newest"}; }));
  EXPECT_EQ(ctx.runs.peek().size(), 2u);

  // The run detail opened the older run: the run store holds its actions beside the newest's.
  ctx.opened_run_actions.set({{"r1", RunActions{"Failed", {ActionItem{"Older", {}}}}}});
  auto requests = [&] { return host.requests().size(); };
  for (int pass = 0; pass < 2; ++pass) {
    const auto asked = requests();
    ASSERT_TRUE(tick_until(*m, 2s, [&] { return requests() >= asked + 2; }));
    m->settle();
    EXPECT_EQ(action_names(ctx.run_actions.peek()), std::vector<std::string>{"Newest"}) << "pass " << pass;
    EXPECT_EQ(action_names(ctx.opened_run_actions.peek().at("r1").actions), std::vector<std::string>{"Older"})
        << "pass " << pass;
  }

  host.control("POST", "fire/orders", Json{{"body", ""}});
  // The clock moves again until the loop, which sleeps only once its last answer is in,
  // has taken the new run: one move could come before its wait.
  ASSERT_TRUE(tick_until(*m, 2s, [&] { return ctx.runs.peek().size() == 3; }));
  EXPECT_NE(action_names(ctx.run_actions.peek()), std::vector<std::string>{"Newest"}) << "the new run's own are shown";

  // A workflow deselected while its answer is on the way leaves the lists alone.
  host.add_route(Json{{"method", "GET"},
                      {"path", "/workflows/orders/runs"},
                      {"status", 200},
                      {"delay_ms", 1500},
                      {"body_json", {{"value", Json::array({run("late", "Succeeded", "2026-01-03T00:00:00Z")})}}}});
  const auto shown = ctx.runs.peek();
  const auto asked = requests();
  ASSERT_TRUE(tick_until(*m, 2s, [&] { return requests() >= asked + 1; }));
  ctx.selected_workflow.set(std::nullopt);
  auto until = std::chrono::steady_clock::now() + 1900ms;
  settle_until(*m, [&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(ctx.runs.peek(), shown);
  m.reset();
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");
}

TEST(TrackRunningWorkflows, AWorkflowAFollowTookOverIsNotDropped) {
  MgmtHost host(Json{{"workflows", Json::array({{{"name", "orders"}}})},
                     {"runs", {{"orders", Json::array({run("outside", "Running", "2026-01-01T00:00:00Z")})}}}});
  set_management_api_base(host.base());
  auto out = std::make_shared<std::optional<MainContext>>();
  auto m = Mounted::mount(LoopHost, LoopHostProps{out, true});
  auto& ctx = **out;
  WorkflowItem wf;
  wf.name = "orders";
  ctx.workflows.set({wf});
  m->advance(3s);
  ASSERT_TRUE(settle_until(*m, [&] { return ctx.running_workflows.peek().contains("orders"); }))
      << "a run started elsewhere marks its workflow";

  // A run request starts a follow: a new cut-off and trigger time, then the name in the
  // live set.
  ctx.flush_cutoffs.update([](auto& c) { c["orders"] = "2026-06-01T00:00:00Z"; });
  ctx.last_triggered.update([](auto& t) { t["orders"] = 1780272000; });
  ctx.running_workflows.update([](NameSet& s) { s.insert("orders"); });
  for (int pass = 0; pass < 2; ++pass) {
    const auto asked = host.requests().size();
    ASSERT_TRUE(tick_until(*m, 3s, [&] { return host.requests().size() >= asked + 1; }));
    m->settle();
    EXPECT_TRUE(ctx.running_workflows.peek().contains("orders")) << "the follow owns the name, pass " << pass;
  }
  m.reset();
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");
}

TEST(TrackRunningWorkflows, AFlushedOutsideRunLeavesTheLiveSet) {
  // The outside run is still running; a Flush hides it, so nothing after the cut-off runs.
  MgmtHost host(Json{{"workflows", Json::array({{{"name", "orders"}}, {{"name", "billing"}}})},
                     {"runs",
                      {{"orders", Json::array({run("outside", "Running", "2026-01-01T00:00:00Z")})},
                       {"billing", Json::array({run("outside2", "Running", "2026-01-01T00:00:00Z")})}}}});
  set_management_api_base(host.base());
  auto out = std::make_shared<std::optional<MainContext>>();
  auto m = Mounted::mount(LoopHost, LoopHostProps{out, true});
  auto& ctx = **out;
  WorkflowItem orders, billing;
  orders.name = "orders";
  billing.name = "billing";
  ctx.workflows.set({orders, billing});
  m->advance(3s);
  ASSERT_TRUE(settle_until(*m, [&] {
    return ctx.running_workflows.peek().contains("orders") && ctx.running_workflows.peek().contains("billing");
  }));

  ctx.selected_workflow.set("orders");
  screens::flush_runs(ctx);
  const auto asked = host.requests().size();
  ASSERT_TRUE(tick_until(*m, 3s, [&] { return host.requests().size() >= asked + 2; }));
  ASSERT_TRUE(settle_until(*m, [&] { return !ctx.running_workflows.peek().contains("orders"); }))
      << "the Flush hid the only running run";
  EXPECT_TRUE(ctx.running_workflows.peek().contains("billing")) << "an unflushed workflow keeps its mark";

  // A later outside run after the cut-off marks it again, and its end clears it.
  host.add_route(Json{{"method", "GET"},
                      {"path", "/workflows/orders/runs"},
                      {"status", 200},
                      {"body_json", {{"value", Json::array({run("later", "Running", "2200-01-01T00:00:00Z")})}}}});
  ASSERT_TRUE(tick_until(*m, 3s, [&] { return ctx.running_workflows.peek().contains("orders"); }));
  host.add_route(Json{{"method", "GET"},
                      {"path", "/workflows/orders/runs"},
                      {"status", 200},
                      {"body_json", {{"value", Json::array({run("later", "Succeeded", "2200-01-01T00:00:00Z")})}}}});
  ASSERT_TRUE(tick_until(*m, 3s, [&] { return !ctx.running_workflows.peek().contains("orders"); }));
  m.reset();
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");
}
