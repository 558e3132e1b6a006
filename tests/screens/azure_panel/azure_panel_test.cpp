/*
 * Drives the Azure workflows panel against a scripted az, a temporary project and a fake clock.
 * Opening the panel lists the deployed workflows, compares those that have a local copy, together
 * with parameters.json and connections.json, and keeps each result in a cache signal owned by the
 * test, so it outlives closing. Pulls write the deployed document into the project, update the
 * cache and report the name through a callback. Comparisons start staggered on the UI clock and
 * run on a pool, so tests must advance the clock while waiting, which the fixture's wait does.
 */
#include "screens/azure_panel/azure_panel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

#include "screens/screens_support.h"
#include "services/app/app_config.h"
#include "services/azure_cli/fake_az.h"
#include "ui/clock.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;

namespace {

namespace fs = std::filesystem;

const std::string kArm =
    "https://management.azure.com/subscriptions/sub-1/resourceGroups/rg-1/providers/Microsoft.Web/sites/site-a";

// Builds the full argument list that the panel is expected to pass, so rest("/workflows") stands
// for one GET on site-a's list. It serves both to script answers and to count calls.
Args rest(const std::string& path) {
  return {"rest", "--method", "GET", "--url", kArm + path + "?api-version=2022-03-01"};
}

struct HostProps {
  AzurePanelProps panel;
  std::shared_ptr<const AzurePanelServices> services;
  // The shared pointer compares by address, so props are equal only when they hold the very same
  // services object.
  bool operator==(const HostProps&) const = default;
};

ui::Element Host(ui::Scope& cx, const HostProps& p) {
  // Without services of its own a test provides no context, and the panel falls back to its
  // defaults, which reach the scripted az.
  if (p.services) cx.provide_context(p.services);
  return azure_panel(p.panel);
}

// The deployed A has the same content with its keys in another order, so a comparison that minded
// key order would wrongly report a difference.
constexpr const char* kLocalA =
    R"({"kind": "Stateful", "definition": {"actions": {"Respond": {"inputs": {"statusCode": 200}, "type": "Response"}},
        "triggers": {"manual": {"kind": "Http", "type": "Request"}}}})";
// The deployed B answers with status code 202 instead of 200. One changed line counts as one
// removed and one added, hence the "≠ 2 lines" expected in the tests.
constexpr const char* kLocalB =
    R"({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}},
        "actions": {"Respond": {"type": "Response", "inputs": {"statusCode": 200}}}}, "kind": "Stateful"})";
// The j delimiter is needed because the text contains a closing parenthesis followed by a quote,
// which would end a plain raw string too early.
constexpr const char* kLocalConnections =
    R"j({"serviceProviderConnections": {"serviceBus": {"parameterValues": {"connectionString": "@appsetting('SB')"}}}})j";

// A linked workspace with its project in logic_apps/ (workflows A and B, connections.json,
// no parameters.json), the fake az answering for site-a, and the panel mounted open.
struct Panel {
  FakeAz az;
  TempDir ws;
  fs::path project = ws.path() / "logic_apps";
  // Held here and not in the panel, so tests can inspect the cache, seed it, and close and reopen
  // the panel without losing it.
  ui::Signal<SyncCache> cache;
  ui::Signal<bool> open{true};
  std::vector<std::string> pulled;
  // Declared last so that the panel is destroyed before the signals, the files and the list that
  // its callback uses.
  std::unique_ptr<Mounted> m;

  Panel() {
    fs::create_directories(project);
    put("A/workflow.json", kLocalA);
    put("B/workflow.json", kLocalB);
    put("connections.json", kLocalConnections);
    // The link has to be stored before mounting, since the panel takes the site to ask from it.
    update_workspace_link(workspace(), [](WorkspaceLink& l) {
      l = WorkspaceLink{.subscription_id = "sub-1", .resource_group = "rg-1", .logic_app_name = "site-a"};
    });
    az.on_file(rest("/workflows"), "arm-workflows.json")
        .on_file(rest("/workflows/A"), "arm-workflow-A.json")
        .on_file(rest("/workflows/B"), "arm-workflow-B.json")
        .on_file(rest("/workflows/D"), "arm-workflow-D.json")
        .on_file(rest("/hostruntime/admin/vfs/site/wwwroot/connections.json"), "arm-connections.json");
  }
  ~Panel() {
    if (m) drain_child_processes(*m);
  }
  std::string workspace() const { return ws.path().string(); }
  // Creates the parent folders first, so a path such as "A/workflow.json" works in an empty
  // project. Tests also use it to change a file behind the panel's back.
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories((project / rel).parent_path());
    write_file(project / rel, text);
  }
  // The local names stand for the host's workflow list; the default matches the two folders
  // written by the constructor.
  Mounted& mount(std::shared_ptr<const AzurePanelServices> services = nullptr,
                 std::vector<std::string> local = {"A", "B"}) {
    m = Mounted::mount(Host,
                       HostProps{AzurePanelProps{.workspace = workspace(),
                                                 .local_workflows = std::move(local),
                                                 .tenant_id = std::nullopt,
                                                 .sync_cache = cache,
                                                 .open = open,
                                                 .on_workflow_pulled = [this](std::string n) { pulled.push_back(n); }},
                                 std::move(services)});
    m->settle();
    return *m;
  }
  // Settles, moving the fake clock on so that staggered comparisons start.
  bool wait(const std::function<bool()>& done) {
    // The condition is tried before the clock moves, so time stands still once it holds. Each
    // failed try adds 200 ms, the gap between two comparison starts, and then tries again.
    return settle_until(*m, [&] {
      if (done()) return true;
      m->advance(std::chrono::milliseconds(200));
      return done();
    });
  }
  bool compared() {
    // Both parts are needed: rows may show no checking mark simply because nothing has been drawn
    // yet, and the stats bar may appear while comparisons still run.
    return wait([&] { return m->find(".az-stats-bar") && !m->find(".az-sync-checking"); });
  }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(selector)) out.push_back(e.text());
    return out;
  }
  // Pairs names and buttons by position among the visible rows. With synchronized rows hidden, B
  // is the first name and gets the first button; asking for the hidden A throws.
  ui::testing::El button_of(const std::string& name) {
    const auto names = texts(".az-wf-name");
    // No row is pulling when the tests click, so every row has its button.
    auto buttons = m->find_all(".az-wf-action .az-pull-btn");
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return buttons.at(i);
    throw std::runtime_error("no row " + name);
  }
};

}  // namespace

TEST(AzurePanel, ComparesTheFixtureProjectAndShowsEachRowsState) {
  Panel t;
  t.mount();
  ASSERT_TRUE(t.compared()) << t.m->html();
  EXPECT_EQ(t.m->get("#az-panel h3").text(), "☁  Azure Workflows");
  EXPECT_EQ(t.m->get(".settings-link-badge").text(), "🔗 site-a");
  // B is the one that differs, A and connections.json are in sync, and the missing parameters.json
  // is the error. D and the oddly named workflow have no local copy, so there is nothing to
  // compare.
  EXPECT_EQ(t.texts(".az-stat"), (std::vector<std::string>{"≠ 1 differ", "✅ 2 in sync", "⚠ 1 error", "· 4 total"}));
  // Each string joins the texts of one row's parts: the failed row carries a pull button, while
  // the one in sync offers none.
  EXPECT_EQ(t.texts(".az-config-row"),
            (std::vector<std::string>{"parameters.json⚠ error⟳ Pull", "connections.json≡ in syncauth excluded"}));
  EXPECT_EQ(t.m->get(".az-filter-label").text(), " Show synchronized (2)");
  // A is in sync (key order only) and hidden until the box is ticked.
  EXPECT_EQ(t.texts(".az-wf-name"), (std::vector<std::string>{"B", "D", "x/../../evil"}));
  // A dash marks a row without a local copy; such rows also offer "Pull" instead of "Re-pull".
  EXPECT_EQ(t.texts(".az-wf-sync"), (std::vector<std::string>{"≠ 2 lines", "—", "—"}));
  EXPECT_EQ(t.texts(".az-wf-health"), (std::vector<std::string>{"✅", "⚠", "✅"}));
  EXPECT_EQ(t.texts(".az-wf-action"), (std::vector<std::string>{"⟳ Re-pull", "⬇ Pull", "⬇ Pull"}));
  t.m->get(".az-filter-label input").fire("change");
  EXPECT_EQ(t.texts(".az-wf-name"), (std::vector<std::string>{"A", "B", "D", "x/../../evil"}));
  EXPECT_EQ(t.texts(".az-wf-sync").front(), "≡ in sync");
  EXPECT_EQ(t.m->get(".az-wf-row .az-sync-same").text(), "≡ in sync");
  EXPECT_FALSE(t.m->find(".az-panel-status"));
}

TEST(AzurePanel, RepullAsksThenOverwritesWithTheDeployedDocument) {
  Panel t;
  t.mount();
  ASSERT_TRUE(t.compared());
  // B differs from its deployed version, so this click may only ask; nothing is written before the
  // overwrite button is pressed.
  t.button_of("B").click();
  ASSERT_TRUE(t.wait([&] { return t.m->find(".az-confirm-modal").has_value(); }));
  EXPECT_EQ(t.m->get(".az-confirm-title").text(), "⚠ Overwrite local changes?");
  EXPECT_EQ(t.m->get(".az-confirm-body").text(),
            "The workflow B has local changes. Pulling will overwrite your local copy.");
  t.m->get(".az-confirm-backdrop").click();
  EXPECT_FALSE(t.m->find(".az-confirm-modal"));
  // The comparison is byte for byte, so even reformatting the file on a dismissed question would
  // fail here.
  EXPECT_EQ(read_file(t.project / "B" / "workflow.json"), kLocalB);

  t.button_of("B").click();
  ASSERT_TRUE(t.wait([&] { return t.m->find(".az-confirm-overwrite").has_value(); }));
  t.m->get(".az-confirm-overwrite").click();
  ASSERT_TRUE(t.wait([&] { return t.m->find(".az-panel-status").has_value(); }));
  EXPECT_EQ(t.m->get(".az-panel-status").text(), "✅ B pulled");
  // The pulled file is the deployed document with two-space indentation, its keys in the deployed
  // order and no newline at the end. The status code is now 202.
  EXPECT_EQ(read_file(t.project / "B" / "workflow.json"),
            "{\n  \"definition\": {\n    \"triggers\": {\n      \"manual\": {\n        \"type\": \"Request\",\n"
            "        \"kind\": \"Http\"\n      }\n    },\n    \"actions\": {\n      \"Respond\": {\n"
            "        \"type\": \"Response\",\n        \"inputs\": {\n          \"statusCode\": 202\n        }\n"
            "      }\n    }\n  },\n  \"kind\": \"Stateful\"\n}");
  EXPECT_EQ(t.pulled, (std::vector<std::string>{"B"}));
  // The pull itself records the new state in the cache, so the row and the stats change without a
  // refresh.
  EXPECT_EQ(std::get_if<sync_state::InSync>(&t.cache.peek().at("B").state) != nullptr, true);
  // In sync now, so hidden; the stats follow.
  EXPECT_EQ(t.texts(".az-wf-name"), (std::vector<std::string>{"D", "x/../../evil"}));
  // The "differ" entry disappears when its count falls to zero, and B moves the in-sync count from
  // two to three.
  EXPECT_EQ(t.texts(".az-stat"), (std::vector<std::string>{"✅ 3 in sync", "⚠ 1 error", "· 4 total"}));
}

TEST(AzurePanel, PullsANewWorkflowAtOnceAndRefusesANameThatIsNotOneFolder) {
  Panel t;
  t.mount();
  ASSERT_TRUE(t.compared());
  // D has no local copy that could be lost, so the pull runs without a question.
  t.button_of("D").click();
  ASSERT_TRUE(t.wait([&] { return t.m->find(".az-panel-status").has_value(); }));
  EXPECT_EQ(t.m->get(".az-panel-status").text(), "✅ D pulled");
  EXPECT_TRUE(fs::exists(t.project / "D" / "workflow.json"));

  // Counted before the click to show that a refused name is turned down before az is asked for
  // anything.
  const auto calls = t.az.calls().size();
  t.button_of("x/../../evil").click();
  // The status line still shows D's success at first, so the wait is for the new text and not
  // merely for a status.
  ASSERT_TRUE(t.wait([&] {
    return has_text(*t.m, ".az-panel-status", "❌ x/../../evil: not a workflow folder name — nothing written");
  })) << t.m->get(".az-panel-status").text();
  EXPECT_FALSE(fs::exists(t.ws.path().parent_path() / "evil"));
  EXPECT_FALSE(fs::exists(t.project / "x"));
  EXPECT_EQ(t.az.calls().size(), calls);
  EXPECT_EQ(t.pulled, (std::vector<std::string>{"D"}));
}

TEST(AzurePanel, AnInSyncRowPullsAtOnceOnlyWhileItsFileIsUnchanged) {
  Panel t;
  t.mount();
  ASSERT_TRUE(t.compared());
  // A is in sync and therefore hidden; its button exists only after the box is ticked.
  t.m->get(".az-filter-label input").fire("change");
  t.button_of("A").click();
  ASSERT_TRUE(t.wait([&] { return has_text(*t.m, ".az-panel-status", "✅ A pulled"); }));
  EXPECT_FALSE(t.m->find(".az-confirm-modal"));

  // Edited after its comparison: the cached "in sync" no longer vouches for it.
  t.put("A/workflow.json", std::string(kLocalA) + "\n\n");
  // The two added newlines leave the JSON unchanged, but the file is no longer the one that was
  // compared. A pull would overwrite an edit the panel has not looked at, so it has to ask.
  t.button_of("A").click();
  ASSERT_TRUE(t.wait([&] { return t.m->find(".az-confirm-modal").has_value(); }));
}

TEST(AzurePanel, ReopeningUsesTheCacheWhileFilesAreUnchangedAndRefreshComparesAgain) {
  Panel t;
  t.mount();
  ASSERT_TRUE(t.compared());
  // Counts the fetches of one workflow by exact arguments, which shows whether a row was compared
  // again or taken from the cache.
  auto compares = [&](const std::string& path) {
    std::size_t n = 0;
    for (const auto& c : t.az.calls()) n += c == rest(path) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(compares("/workflows/A"), 1u);
  EXPECT_EQ(compares("/workflows/B"), 1u);

  t.open.set(false);
  // Lets the panel take in the closing first; otherwise the two changes of the signal could pass
  // as none.
  t.m->settle();
  // One space changes the file but not its JSON, so B must be fetched again and still come out as
  // different.
  t.put("B/workflow.json", std::string(kLocalB) + " ");
  t.open.set(true);
  // Rows can be drawn from the cache at once, so the second fetch of B is what proves that the new
  // comparison took place.
  ASSERT_TRUE(t.wait([&] { return compares("/workflows/B") == 2 && t.m->find(".az-stats-bar").has_value(); }));
  ASSERT_TRUE(t.compared());
  EXPECT_EQ(compares("/workflows/A"), 1u);
  // parameters.json is missing: its cached error holds while it stays missing.
  EXPECT_EQ(t.texts(".az-stat"), (std::vector<std::string>{"≠ 1 differ", "✅ 2 in sync", "⚠ 1 error", "· 4 total"}));

  // The refresh button compares unchanged files too, which is why A is fetched a second time.
  t.m->get(".btn-fetch").click();
  ASSERT_TRUE(t.wait([&] { return compares("/workflows/A") == 2; }));
  ASSERT_TRUE(t.compared());
  // One entry each for A, B, parameters.json and connections.json; workflows without a local copy
  // get none.
  EXPECT_EQ(t.cache.peek().size(), 4u);
}

// The panel as the window hands it over: the host's workflow list from a signal.
struct ListHostProps {
  AzurePanelProps panel;
  ui::Signal<std::vector<std::string>> host_names;
  bool operator==(const ListHostProps&) const = default;
};
ui::Element ListHost(ui::Scope&, const ListHostProps& p) {
  AzurePanelProps props = p.panel;
  // The list is read from the signal on each render, so setting the signal hands the panel a new
  // list as the real window would.
  props.local_workflows = p.host_names.get();
  return azure_panel(std::move(props));
}

TEST(AzurePanel, BeforeTheHostListsAnythingTheProjectFoldersAreComparedAndANewHostListRelists) {
  Panel t;
  ui::Signal<std::vector<std::string>> host_names{std::vector<std::string>{}};
  // Mounted by hand because the fixture's mount passes a fixed list. Storing the result in the
  // fixture keeps its wait and its cleanup working.
  t.m = Mounted::mount(ListHost, ListHostProps{AzurePanelProps{.workspace = t.workspace(),
                                                               .local_workflows = {},
                                                               .tenant_id = std::nullopt,
                                                               .sync_cache = t.cache,
                                                               .open = t.open,
                                                               .on_workflow_pulled = [](std::string) {}},
                                               host_names});
  t.m->settle();
  ASSERT_TRUE(t.compared()) << t.m->html();
  // A and B are folders of the project: compared although no host has listed them.
  EXPECT_EQ(t.texts(".az-wf-name"), (std::vector<std::string>{"B", "D", "x/../../evil"}));
  EXPECT_EQ(t.texts(".az-wf-sync"), (std::vector<std::string>{"≠ 2 lines", "—", "—"}));
  EXPECT_EQ(t.texts(".az-wf-action"), (std::vector<std::string>{"⟳ Re-pull", "⬇ Pull", "⬇ Pull"}));
  // Counts only requests for the workflow list itself, apart from those for single workflows.
  auto lists = [&] {
    std::size_t n = 0;
    for (const auto& c : t.az.calls()) n += c == rest("/workflows") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(lists(), 1u);
  // The host became ready: the list is read again, the cached rows kept.
  host_names.set({"A", "B"});
  ASSERT_TRUE(t.wait([&] { return lists() == 2; }));
  ASSERT_TRUE(t.compared());
  EXPECT_EQ(t.texts(".az-wf-sync"), (std::vector<std::string>{"≠ 2 lines", "—", "—"}));
}

TEST(AzurePanel, TwelveComparisonsStartTwoHundredMillisecondsApartUpToTwoSeconds) {
  Panel t;
  // Works on a copy of the default services, so the replacements below stay within this test.
  auto services = std::make_shared<AzurePanelServices>(*default_azure_panel_services());
  std::vector<std::string> names;
  std::vector<RemoteWorkflow> remote;
  // The zero-padded numbers make alphabetical order and numeric order the same, wf00 to wf11.
  for (int i = 0; i < 12; ++i) {
    names.push_back(fmt::format("wf{:02}", i));
    remote.push_back({names.back(), true});
  }
  // Comparisons run on pool threads, so the recorded start times are shared through pointers and
  // guarded by the mutex.
  auto mu = std::make_shared<std::mutex>();
  auto started = std::make_shared<std::map<std::string, long>>();
  ui::Clock::time_point t0{};
  auto* t0p = &t0;
  // Listing sets the zero point, so the recorded times leave out whatever passed before the
  // comparisons could begin.
  services->list_workflows = [remote, t0p](const std::string&, const std::string&, const std::string&) {
    *t0p = ui::Clock::now();
    return AzResult<std::vector<RemoteWorkflow>>(remote);
  };
  services->compare_workflow = [mu, started, t0p](const std::string&, const std::string&, const std::string&,
                                                  const std::string& name, const std::string&) {
    std::lock_guard lock(*mu);
    (*started)[name] =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(ui::Clock::now() - *t0p).count());
    // Zero differing lines means in sync, which lets all twelve rows end in the same state.
    return AzResult<std::size_t>(0);
  };
  // The two configuration files must match as well, since an error there would belong in the stats
  // and not in the "all in sync" message.
  services->compare_parameters = [](const std::string&, const std::string&, const std::string&, const std::string&) {
    return AzResult<std::size_t>(0);
  };
  services->compare_connections = services->compare_parameters;
  t.mount(services, names);
  ASSERT_TRUE(settle_until(*t.m, [&] { return t.m->find(".az-panel-computing").has_value(); }));
  // The first comparison starts at once; the remaining count depends on whether it ended yet.
  EXPECT_TRUE(t.m->get(".az-panel-computing").text().starts_with("⟳ Computing diffs… (1")) << t.m->html();
  // Refresh is disabled while comparisons run, so a second round cannot overlap the first.
  EXPECT_TRUE(t.m->get(".btn-fetch").attr("disabled").has_value());
  // The first comparison runs on the pool: the clock moves only once it has read the time.
  ASSERT_TRUE(settle_until(*t.m, [&] {
    std::lock_guard lock(*mu);
    return !started->empty();
  }));
  // Ten steps of 200 ms reach the two-second limit. Every step waits for its comparison to note
  // the time before the clock moves on: after step 0 two have started, after step 8 ten, and step
  // 9 releases the last two together.
  for (int step = 0; step < 10; ++step) {
    t.m->advance(std::chrono::milliseconds(200));
    settle_until(*t.m, [&] {
      std::lock_guard lock(*mu);
      return started->size() >= std::min<std::size_t>(12, step + 2 + (step == 9 ? 1 : 0));
    });
  }
  ASSERT_TRUE(t.wait([&] { return t.m->find(".az-panel-loading").has_value(); }));
  std::vector<long> at;
  for (const auto& n : names) at.push_back(started->at(n));
  // The delay is the position times 200 ms, capped at 2000: the eleventh lands exactly on the cap,
  // and the twelfth would be at 2200 without it.
  EXPECT_EQ(at, (std::vector<long>{0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000, 2000}));
  EXPECT_EQ(t.m->get(".az-panel-loading").text(), "✅ All 12 workflows are in sync.");
}

TEST(AzurePanel, ListFailuresAndTheSitePicker) {
  Panel t;
  // Without a site name in the link, the panel has to look for one in the linked resource group.
  update_workspace_link(t.workspace(), [](WorkspaceLink& l) { l.logic_app_name.reset(); });
  const Args group = {"resource",
                      "list",
                      "--subscription",
                      "sub-1",
                      "--resource-group",
                      "rg-1",
                      "--resource-type",
                      "Microsoft.Web/sites",
                      "--query",
                      "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}",
                      "-o",
                      "json"};
  t.az.rules = Json::array();
  // The trailing 1 lets a rule answer once, after which the next rule with the same arguments
  // takes over. That scripts a sequence: no sites, then two sites, then an expired sign-in, then a
  // refused request.
  t.az.on(group, "[]", 0, "", 1)
      .on(group,
          R"([{"name": "zz", "rg": "rg-1", "id": "/subscriptions/sub-1"}, {"name": "site-a", "rg": "rg-1", "id": "/subscriptions/sub-1"}])")
      .on(rest("/workflows"), "", 1, "ERROR: AADSTS70043 refresh token expired", 1)
      .on(rest("/workflows"), "", 1,
          "ERROR: (AuthorizationFailed) The client 'reader-01' with object id 'x' ... /sites/site-a or it does not exist",
          1);
  t.mount();
  ASSERT_TRUE(t.wait([&] { return t.m->find(".az-panel-status").has_value(); }));
  EXPECT_EQ(t.m->get(".az-panel-status").text(), "No Logic Apps Standard sites found in this resource group.");
  EXPECT_FALSE(t.m->find(".settings-link-badge"));

  // Reopening searches again because the empty result stored no site.
  t.open.set(false);
  t.m->settle();
  t.open.set(true);
  ASSERT_TRUE(t.wait([&] { return t.m->find(".az-panel-status").has_value(); }));
  // The answer lists "zz" first, yet "site-a" is taken. The choice holds even though reading its
  // workflows then fails.
  EXPECT_EQ(t.m->get(".settings-link-badge").text(), "🔗 site-a");
  EXPECT_EQ(t.m->get(".az-panel-status").text(),
            "Not signed in to Azure — click 🔐 Re-login to load workflows. Local workflows work without Azure login.");
  EXPECT_EQ(t.m->get(".az-panel-loading").text(), "No workflows found.");

  t.m->get(".btn-fetch").click();
  // The sign-in message from before is still on display, so the wait names the whole new text. The
  // account is taken from the quoted client in the error, the site from the link.
  ASSERT_TRUE(t.wait([&] {
    return has_text(
        *t.m, ".az-panel-status",
        "⛔ reader-01 is not authorized to read workflows on site-a. Activate your PIM role, then click 🔐 Re-login.");
  })) << t.m->get(".az-panel-status").text();
}

TEST(AzurePanel, WithoutALinkNothingIsAsked) {
  Panel t;
  // Removes the link that the fixture's constructor stored, before the panel can read it.
  update_app_config([](AppConfig& c) { c.workspace_links.clear(); });
  // Seeds an entry so that the refresh below has something to clear; it must empty the cache even
  // when there is no site to ask.
  t.cache.set(SyncCache{{"A", CachedSync{sync_state::InSync{}, {}}}});
  t.mount();
  t.m->settle();
  EXPECT_TRUE(t.az.calls().empty());
  EXPECT_EQ(t.m->get(".az-panel-body").text(), "");
  t.m->get(".btn-fetch").click();
  EXPECT_TRUE(t.cache.peek().empty());
  t.m->get(".btn-icon").click();
  EXPECT_FALSE(t.open.peek());
}
