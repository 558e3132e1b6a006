// The owner of the runs and actions on show: its one Flush rule for every writer, the LIVE
// mark a follow holds, and its loads against the stand-in management API (free port),
// whose lists have the shape of the "List workflow runs" and "List a workflow run
// actions" examples of the Logic Apps REST reference (Workflow Runs - List, Workflow Run
// Actions - List): {"value": [{"properties": {...}, "id", "name", "type"}]}.
#include "services/workflows/run_store.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "core/datetime.h"
#include "services/workflows/latest_runs.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"
#include "support/process_helpers.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The moment of the Flush in these tests; the runs are placed around it.
const auto kFlushedAt = *parse_rfc3339("2026-03-01T10:00:00Z");
std::string at(std::chrono::milliseconds offset) { return format_rfc3339_utc(kFlushedAt + offset); }

RunItem run_item(std::string name, std::string start, std::string status = "Running") {
  return RunItem{std::move(name), RunProperties{std::move(status), std::move(start), std::nullopt}};
}
std::vector<ActionItem> actions_named(std::initializer_list<const char*> names) {
  std::vector<ActionItem> out;
  for (const char* n : names) {
    ActionItem a{n, {}};
    a.properties.status = "Succeeded";
    out.push_back(std::move(a));
  }
  return out;
}
template <class T>
std::vector<std::string> names_of(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

// Every value the store's lists and LIVE mark take, from the moment it is made: a list
// that shows a flushed run for a moment is seen, not only what is left at the end.
class Writes : public ui::Observer {
 public:
  explicit Writes(const RunStore& s) : store_(s) {
    tracking([&] {
      store_.runs.get();
      store_.run_actions.get();
      store_.live.get();
    });
  }
  void on_source_changed() override {
    for (const auto& r : store_.runs.peek()) run_names.push_back(r.name);
    for (const auto& a : store_.run_actions.peek()) action_names.push_back(a.name);
    live_seen = live_seen || store_.live.peek().contains("orders");
  }
  std::vector<std::string> run_names, action_names;
  bool live_seen = false;

 private:
  const RunStore& store_;
};

TEST(RunStore, AFlushHidesForEveryWriterWhatStartedBeforeItAndEndsLive) {
  RunStore store;
  store.select("orders");
  const std::string requested_at = at(-60s);
  store.begin_follow("orders", requested_at);
  const auto followed = run_item("followed", at(-59s));
  store.show("orders", {followed}, actions_named({"Step_1"}));
  ASSERT_EQ(names_of(store.runs.peek()), std::vector<std::string>{"followed"});
  store.opened_runs.update([](RunActionsCache& c) { c["older"] = RunActions{"Failed", actions_named({"Old"})}; });

  store.flush(kFlushedAt);
  EXPECT_TRUE(store.runs.peek().empty());
  EXPECT_TRUE(store.run_actions.peek().empty());
  EXPECT_TRUE(store.opened_runs.peek().empty());
  EXPECT_FALSE(store.live.peek().contains("orders"));
  EXPECT_FALSE(store.workflows_with_runs.peek().contains("orders"));

  // From now on every writer's answer, whenever it was asked for, goes through the rule:
  // the selection's load, its refresh, the 2 s loop and the follow all put their lists here.
  Writes writes(store);
  const auto just_before = run_item("just_before", at(-500ms));
  const auto after = run_item("after", at(500ms));
  struct Case {
    const char* writer;
    std::vector<RunItem> history;
    std::vector<std::string> shown;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"the follow of the flushed run", {followed}, {}, {}},
      {"a load asked for before the Flush", {just_before, followed}, {}, {}},
      {"a later run with the flushed ones", {after, just_before, followed}, {"after"}, {"Step_1"}},
  };
  for (const auto& c : cases) {
    store.show("orders", c.history, actions_named({"Step_1"}));
    EXPECT_EQ(names_of(store.runs.peek()), c.shown) << c.writer;
    EXPECT_EQ(names_of(store.run_actions.peek()), c.actions) << c.writer;
  }
  for (const auto& name : writes.run_names) EXPECT_EQ(name, "after") << "a flushed run went on show";
  // The flushed run's follow no longer owns LIVE: its end leaves alone the mark a later
  // request's follow set.
  EXPECT_FALSE(store.follow_owns("orders", requested_at));
  store.end_follow("orders", requested_at);
  EXPECT_FALSE(writes.live_seen);
  const std::string later_request = at(5s);
  store.begin_follow("orders", later_request);
  store.end_follow("orders", requested_at);
  EXPECT_TRUE(store.live.peek().contains("orders"));
  store.end_follow("orders", later_request);
  EXPECT_FALSE(store.live.peek().contains("orders"));
}

TEST(RunStore, FlushWithNothingSelectedEmptiesTheListsAndRecordsNoCutoff) {
  RunStore store;
  store.runs.set({run_item("r1", at(-1h))});
  store.run_actions.set(actions_named({"A"}));
  store.live.set({"orders"});
  store.flush(kFlushedAt);
  EXPECT_TRUE(store.runs.peek().empty());
  EXPECT_TRUE(store.run_actions.peek().empty());
  EXPECT_TRUE(store.cutoffs.peek().empty());
  EXPECT_TRUE(store.live.peek().contains("orders"));
}

// Who owns LIVE: the follow whose cut-off is the workflow's, or one an earlier cut-off
// (a Flush before the request) did not move past.
TEST(RunStore, AFollowOwnsLiveUntilItsCutoffIsMovedPastIt) {
  struct Case {
    std::optional<std::string> current, own;
    bool owns;
  };
  const std::vector<Case> cases = {
      {std::nullopt, at(0s), true}, {at(0s), at(0s), true},        {at(-5s), at(0s), true},
      {at(5s), at(0s), false},      {at(5s), std::nullopt, false}, {"not a time", at(0s), true},
  };
  for (const auto& c : cases) {
    RunStore store;
    if (c.current) store.cutoffs.set({{"orders", *c.current}});
    EXPECT_EQ(store.follow_owns("orders", c.own), c.owns)
        << c.current.value_or("none") << " / " << c.own.value_or("none");
  }
}

TEST(RunStore, WritesForAnotherWorkflowAndActionsOfARunNoLongerNewestAreDropped) {
  RunStore store;
  store.select("orders");
  store.show("billing", {run_item("b1", at(0s))}, actions_named({"B"}));
  EXPECT_TRUE(store.runs.peek().empty());
  store.show("orders", {run_item("r2", at(1s)), run_item("r1", at(0s))}, actions_named({"R2"}));
  EXPECT_EQ(names_of(store.run_actions.peek()), std::vector<std::string>{"R2"});
  // None keeps what the newest run shows.
  store.show("orders", {run_item("r2", at(1s), "Succeeded")}, std::nullopt);
  EXPECT_EQ(names_of(store.run_actions.peek()), std::vector<std::string>{"R2"});
  // An opened run's actions stay only for a run on show of the selected workflow.
  store.show_run_actions("orders", "r2", "Succeeded", actions_named({"Opened"}));
  store.show_run_actions("orders", "gone", "Failed", actions_named({"Gone"}));
  store.show_run_actions("billing", "r2", "Failed", actions_named({"Billing"}));
  ASSERT_EQ(store.opened_runs.peek().size(), 1u);
  EXPECT_EQ(store.opened_runs.peek().at("r2"), (RunActions{"Succeeded", actions_named({"Opened"})}));
  // Selecting a workflow drops the newest run's actions until its load is in.
  store.select("billing");
  EXPECT_TRUE(store.run_actions.peek().empty());
}

// A run as the "List workflow runs" example has it.
Json documented_run(const std::string& name, const std::string& start, const std::string& status) {
  return {{"properties",
           {{"waitEndTime", start},
            {"startTime", start},
            {"status", status},
            {"correlation", {{"clientTrackingId", name}}},
            {"workflow", {{"name", "08586676754160363885"}, {"type", "Microsoft.Logic/workflows/versions"}}},
            {"trigger", {{"name", "manual"}, {"startTime", start}, {"status", "Succeeded"}}},
            {"outputs", Json::object()}}},
          {"id", "/workflows/orders/runs/" + name},
          {"name", name},
          {"type", "Microsoft.Logic/workflows/runs"}};
}
// An action as the "List a workflow run actions" example has it.
Json documented_action(const std::string& name) {
  return {{"properties",
           {{"startTime", at(0s)},
            {"endTime", at(1s)},
            {"status", "Succeeded"},
            {"code", "OK"},
            {"correlation", {{"actionTrackingId", "56063357-a1c1-4bde-9a6e-e5e1a40e8e2a"}}}}},
          {"id", "/workflows/orders/runs/r2/actions/" + name},
          {"name", name},
          {"type", "Microsoft.Logic/workflows/runs/actions"}};
}

class RunStoreLoads : public ::testing::Test {
 protected:
  void SetUp() override { set_management_api_base(host.base()); }
  void TearDown() override { set_management_api_base(std::string(MANAGEMENT_API_BASE)); }
  template <class T>
  T run(rt::awaitable<T> task) {
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> rt::awaitable<void> { out = co_await std::move(task); }, boost::asio::detached);
    EXPECT_TRUE(testing::run_until(io, [&] { return out.has_value(); }));
    return std::move(*out);
  }

  testing::MgmtHost host{Json{
      {"workflows", Json::array({{{"name", "orders"}}})},
      {"runs",
       {{"orders", Json::array({documented_run("r2", at(1s), "Running"), documented_run("r1", at(-10s), "Failed")})}}},
      {"actions",
       {{"orders/r2", Json::array({documented_action("Parse"), documented_action("Respond")})},
        {"orders/r1", Json::array({documented_action("Init")})}}}}};
  boost::asio::io_context io;
};

TEST_F(RunStoreLoads, ALoadTakesTheRunsSinceItsCutoffAndTheNewestKeptRunsActions) {
  RunLoad all = run(load_runs(host_run_requests(), "orders", std::nullopt));
  ASSERT_TRUE(all.runs);
  EXPECT_EQ(names_of(*all.runs), (std::vector<std::string>{"r2", "r1"}));
  ASSERT_TRUE(all.newest_actions && *all.newest_actions);
  EXPECT_EQ(names_of(**all.newest_actions), (std::vector<std::string>{"Parse", "Respond"}));

  RunLoad later = run(load_runs(host_run_requests(), "orders", at(5s)));
  ASSERT_TRUE(later.runs);
  EXPECT_TRUE(later.runs->empty());
  EXPECT_FALSE(later.newest_actions) << "no run, no action list asked for";

  RunLoad unknown = run(load_runs(host_run_requests(), "ghost", std::nullopt));
  EXPECT_FALSE(unknown.runs);
}

TEST_F(RunStoreLoads, AnOpenedRunIsLoadedByTheOwnerAndALateAnswerAfterAFlushIsDropped) {
  RunStore store;
  store.select("orders");
  RunLoad load = run(load_runs(host_run_requests(), "orders", std::nullopt));
  ASSERT_TRUE(load.runs);
  store.show("orders", std::move(*load.runs), std::move(**load.newest_actions));

  EXPECT_EQ(run(load_opened_run(store, host_run_requests(), "orders", "r1")), std::nullopt);
  ASSERT_TRUE(store.opened_runs.peek().contains("r1"));
  EXPECT_EQ(store.opened_runs.peek().at("r1").status, "Failed");
  EXPECT_EQ(names_of(store.opened_runs.peek().at("r1").actions), std::vector<std::string>{"Init"});
  EXPECT_EQ(names_of(store.run_actions.peek()), (std::vector<std::string>{"Parse", "Respond"}))
      << "the newest run keeps its own";

  // The host's error comes back to the asker; nothing is stored.
  host.add_route({{"method", "GET"},
                  {"path", "/workflows/orders/runs/r1/actions"},
                  {"status", 404},
                  {"body_json", {{"error", {{"code", "WorkflowRunNotFound"}, {"message", "no run r1"}}}}}});
  store.opened_runs.set({});
  EXPECT_TRUE(run(load_opened_run(store, host_run_requests(), "orders", "r1")).has_value());
  EXPECT_TRUE(store.opened_runs.peek().empty());

  // An answer still on its way when the Flush came does not bring its run back.
  host.add_route({{"method", "GET"},
                  {"path", "/workflows/orders/runs/r1/actions"},
                  {"delay_ms", 1000},
                  {"body_json", {{"value", Json::array({documented_action("Init")})}}}});
  std::optional<std::optional<std::string>> answered;
  boost::asio::co_spawn(
      io,
      [&]() -> rt::awaitable<void> { answered = co_await load_opened_run(store, host_run_requests(), "orders", "r1"); },
      boost::asio::detached);
  // The load has read the run's status and asked; its answer is held a second.
  io.restart();
  io.poll();
  ASSERT_FALSE(answered.has_value());
  store.flush(kFlushedAt + 1h);
  ASSERT_TRUE(testing::run_until(io, [&] { return answered.has_value(); }));
  EXPECT_TRUE(store.opened_runs.peek().empty());
  EXPECT_TRUE(store.runs.peek().empty());
}

}  // namespace
}  // namespace corvane
