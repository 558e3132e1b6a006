/*
 * Mounts the loading screen with replaceable checklist steps, lets it run to its footer, and reads
 * the outcome from the rendered page: log lines, verdict, buttons and callbacks. A typical test
 * takes the all-clear steps, replaces one with a step that reports trouble or throws, and compares
 * what the log and footer then say. The log is one ordered list and several tests address it by
 * fixed index, so adding or removing a line in the screen's output shifts those offsets. The test
 * for going back mounts its own small window instead, because the screen has to disappear while a
 * step is still running.
 */
#include "screens/loading_screen.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <stdexcept>

#include "screens/screens_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;

namespace {

// A tool with available true and no version counts as found and is logged as "unknown"; the hint
// is what the log shows behind the name of a tool that is not available.
ToolCheck tool(std::string name, std::optional<std::string> version, bool available = true, std::string hint = {}) {
  ToolCheck t;
  t.name = std::move(name);
  t.version = std::move(version);
  t.available = available;
  t.hint = std::move(hint);
  return t;
}

std::vector<ToolCheck> all_tools() {
  return {tool("func", "4.0.5"),   tool("azurite", "3.37.0"), tool("az", "2.45.0"),
          tool("node", "v20.1.0"), tool("mvn", "3.8.7"),      tool("docker", "24.0.5")};
}

// A tool check that reports `tools` one by one, as the real one does when each probe ends.
std::vector<ToolCheck> report_each(std::vector<ToolCheck> tools, const ToolCheckSink& sink) {
  for (const auto& t : tools) sink(t);
  return tools;
}

// Each step gives its best outcome, so a test overrides just the one it is about. Empty reports
// mean nothing was changed and nothing is wrong, which yields the all-clear lines. The designated
// initializers must keep the order in which ChecklistSteps declares its members.
ChecklistSteps clean_steps() {
  return {.localize = [](const std::string&) { return LocalizeReport{}; },
          .overrides = [](const std::string&) { return OverridesReport{}; },
          .tools = [](const ToolCheckSink& sink) { return report_each(all_tools(), sink); },
          .setup = [](const std::string&) -> SetupState { return setup_state::Ready{}; },
          .storage = [](const std::string&) { return StorageEnvironment::Local; }};
}

// The mounted screen's callbacks hold this, so the object must stay where it was built. m is
// declared last and therefore destroyed first, while opened and backs still exist.
struct Checklist {
  std::vector<std::string> opened;
  int backs = 0;
  std::unique_ptr<Mounted> m;

  explicit Checklist(ChecklistSteps steps, std::string workspace = "/w/proj") {
    m = Mounted::mount(LoadingScreen,
                       LoadingScreenProps{.workspace = workspace,
                                          .light_theme = ui::Signal<bool>(true),
                                          .app_flag = ui::Signal<bool>(false),
                                          .on_open = [this](std::string ws) { opened.push_back(ws); },
                                          .on_back = [this] { ++backs; },
                                          .steps = std::make_shared<const ChecklistSteps>(std::move(steps))});
  }
  // The footer is taken as the sign that the last step has ended. Callers assert the result, since
  // a partial log could be shorter than the fixed indexes they read.
  bool finish() {
    return settle_until(*m, [&] { return m->find(".loading-footer").has_value(); });
  }
  // The messages of the log lines, without their time stamps, with their classes.
  std::vector<std::pair<std::string, std::string>> log() {
    // Removes "[12:34:56] " with its one space and nothing more, so the two-space indent of a line
    // such as "  → Probing func..." stays part of the message.
    static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\] )");
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& l : m->find_all("#loading-log div")) {
      auto text = l.text();
      // A missing stamp is recorded as a failure without ending the loop, so the caller still gets
      // every line to compare.
      EXPECT_TRUE(std::regex_search(text, stamp)) << text;
      out.emplace_back(std::regex_replace(text, stamp, ""), l.class_attr());
    }
    return out;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& [t, c] : log()) out.push_back(t);
    return out;
  }
  // Compares the whole message, marks and indentation included. Text used in a negative check must
  // therefore be kept equal to the screen's wording.
  bool logged(const std::string& msg) {
    auto all = messages();
    return std::find(all.begin(), all.end(), msg) != all.end();
  }
};

const char* const kInfo = "log-line log-info";
const char* const kSuccess = "log-line log-success";
const char* const kWarn = "log-line log-warn";
const char* const kError = "log-line log-error";

}  // namespace

TEST(LoadingScreen, CleanProjectPassesAndOpens) {
  Checklist c(clean_steps());
  // Before any line the log holds the placeholder; the first line repeats it, stamped.
  auto first = c.m->sent_of("full").at(0).at("html").get<std::string>();
  // The first "full" message holds the page as it was mounted, before finish() waits for the
  // steps: the spinner is there, the open button is not.
  EXPECT_NE(first.find(R"(<div class="log-empty">Starting initialization...</div>)"), std::string::npos);
  EXPECT_NE(first.find("loading-spinner"), std::string::npos);
  EXPECT_EQ(first.find("▶ Open Project"), std::string::npos);

  ASSERT_TRUE(c.finish());
  EXPECT_EQ(c.m->get("#loading-screen #loading-header h2").text(), "Initializing...");
  EXPECT_EQ(c.m->get("#loading-header p").text(), "Please wait while we check your environment.");
  // Other tests lean on these 24 positions: 2 is the connection result, 3 starts the configuration
  // check, 7 to 12 are the tools, 17 is the setup result and 21, third from the end, the
  // environment.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Starting initialization...", kInfo},
      {"Checking connections are local…", kInfo},
      {"✓ All connections already point at local emulators", kSuccess},
      {"Validating local configuration…", kInfo},
      {"✓ Local configuration is usable", kSuccess},
      {"Checking system tools...", kInfo},
      {"  → Probing func...", kInfo},
      {"✓ func (4.0.5)", kSuccess},
      {"✓ azurite (3.37.0)", kSuccess},
      {"✓ az (2.45.0)", kSuccess},
      {"✓ node (v20.1.0)", kSuccess},
      {"✓ mvn (3.8.7)", kSuccess},
      {"✓ docker (24.0.5)", kSuccess},
      {"  ✓ Tool check complete", kInfo},
      {"Checking project setup...", kInfo},
      {"  → Reading local.settings.json...", kInfo},
      {"  ✓ Setup check complete", kInfo},
      {"✓ Project setup is complete", kSuccess},
      {"Detecting environment...", kInfo},
      {"  → Scanning storage configuration...", kInfo},
      {"  ✓ Environment detection complete", kInfo},
      {"✓ Environment: Local (all services → Azurite)", kSuccess},
      {"Initialization complete!", kSuccess},
      {"✓ Ready to proceed — check button below", kSuccess},
  };
  EXPECT_EQ(c.log(), expected);
  // An exact match: a failed check would add loading-footer-warning, a blocking problem
  // loading-footer-error.
  EXPECT_EQ(c.m->get(".loading-footer").class_attr(), "loading-footer");
  EXPECT_EQ(c.m->get(".loading-footer p").text(), "✓ All checks passed! Ready to open your project.");
  EXPECT_FALSE(c.m->find(".loading-spinner"));
  auto buttons = c.m->find_all(".loading-actions button");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].class_attr(), "btn btn-run");
  EXPECT_EQ(buttons[0].text(), "▶ Open Project");
  EXPECT_FALSE(buttons[0].attr("disabled"));
  EXPECT_EQ(buttons[1].text(), "← Back");
  buttons[0].click();
  EXPECT_EQ(c.opened, std::vector<std::string>{"/w/proj"});
  c.m->get(".btn-back").click();
  EXPECT_EQ(c.backs, 1);
  // The log is kept scrolled to its newest line.
  bool scrolled = false;
  for (const auto& e : c.m->sent_of("eval")) scrolled = scrolled || e.at("js") == kScrollLogScript;
  EXPECT_TRUE(scrolled);
}

TEST(LoadingScreen, MissingToolWarnsButStillOpens) {
  auto steps = clean_steps();
  steps.tools = [](const ToolCheckSink& sink) {
    auto t = all_tools();
    // func is still available and merely loses its version, which passes; docker alone turns the
    // verdict into a warning.
    t[0].version.reset();
    t[5] = tool("docker", std::nullopt, false, "Install Docker Engine: https://docs.docker.com/engine/install/");
    return report_each(std::move(t), sink);
  };
  Checklist c(steps);
  ASSERT_TRUE(c.finish());
  auto log = c.log();
  // Seven lines, 0 to 6, precede the first tool, so tool i is at 7 + i: func at 7, docker at 7 + 5
  // = 12.
  EXPECT_EQ(log[7], (std::pair<std::string, std::string>{"✓ func (unknown)", kSuccess}));
  EXPECT_EQ(log[12], (std::pair<std::string, std::string>{
                         "✗ docker — Install Docker Engine: https://docs.docker.com/engine/install/", kError}));
  EXPECT_EQ(c.m->get(".loading-footer").class_attr(), "loading-footer loading-footer-warning");
  EXPECT_EQ(c.m->get(".loading-footer p").text(), "⚠ Some checks failed. See details above. You can still proceed.");
  auto open = c.m->find_all(".loading-actions button")[0];
  EXPECT_FALSE(open.attr("disabled"));
  open.click();
  EXPECT_EQ(c.opened.size(), 1u);
}

struct SetupCase {
  SetupState state;
  std::vector<std::pair<std::string, std::string>> lines;
};

TEST(LoadingScreen, SetupStatesAndStorageEnvironments) {
  // NeedsValues carries two lists, and each list that is not empty gets its own line. Names after
  // the fourth are folded into a count: six give "a, b, c, d, +2 more", while four are written out
  // in full.
  const std::vector<SetupCase> cases = {
      {setup_state::NoSettings{}, {{"⚠ local.settings.json not found — some features unavailable", kWarn}}},
      {setup_state::TemplateAvailable{}, {{"⚠ Setup requires initialization", kWarn}}},
      {setup_state::RemoteStorage{}, {{"⚠ AzureWebJobsStorage points to remote Azure — local func may fail", kWarn}}},
      {setup_state::NeedsValues{{"a", "b", "c", "d", "e", "f"}, {"k1"}},
       {{"⚠ 6 setting(s) need a value: a, b, c, d, +2 more", kWarn},
        {"⚠ 1 key(s) in connections.json are missing from local.settings.json: k1", kWarn}}},
      {setup_state::NeedsValues{{}, {"k1", "k2", "k3", "k4"}},
       {{"⚠ 4 key(s) in connections.json are missing from local.settings.json: k1, k2, k3, k4", kWarn}}},
  };
  // Paired with cases by index, so it needs at least as many entries; Mixed is repeated to fill
  // the fifth place.
  const std::vector<std::pair<StorageEnvironment, std::pair<std::string, std::string>>> envs = {
      {StorageEnvironment::Azure, {"✓ Environment: Azure (all services → real Azure)", kSuccess}},
      {StorageEnvironment::Mixed, {"ℹ Environment: Mixed (some local, some Azure)", kInfo}},
      {StorageEnvironment::Unknown, {"ℹ Environment: Unknown (no blob endpoints configured)", kInfo}},
      {StorageEnvironment::Local, {"✓ Environment: Local (all services → Azurite)", kSuccess}},
      {StorageEnvironment::Mixed, {"ℹ Environment: Mixed (some local, some Azure)", kInfo}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto steps = clean_steps();
    steps.setup = [s = cases[i].state](const std::string&) { return s; };
    steps.storage = [e = envs[i].first](const std::string&) { return e; };
    Checklist c(steps);
    ASSERT_TRUE(c.finish());
    auto log = c.log();
    std::vector<std::pair<std::string, std::string>> setup_lines(log.begin() + 17,
                                                                 log.begin() + 17 + cases[i].lines.size());
    EXPECT_EQ(setup_lines, cases[i].lines) << i;
    EXPECT_EQ(log[log.size() - 3], envs[i].second) << i;
    // Warnings alone leave the verdict green.
    EXPECT_EQ(c.m->get(".loading-footer").class_attr(), "loading-footer") << i;
  }
}

// A step whose work throws is a failed step: an error line, never the clean result.
TEST(LoadingScreen, AFailingStepIsReportedAsAFailure) {
  // step is the name used in the error line, and clean_line is a line that must be gone once
  // break_it has replaced the step. The configuration check is not in the table because its
  // failure blocks opening rather than warns; it has its own test.
  struct Fail {
    const char* step;
    std::function<void(ChecklistSteps&)> break_it;
    const char* clean_line;
  };
  const std::vector<Fail> fails = {
      {"Connection check",
       [](ChecklistSteps& s) {
         s.localize = [](const std::string&) -> LocalizeReport { throw std::runtime_error("probe crashed"); };
       },
       "✓ All connections already point at local emulators"},
      {"Tool check",
       [](ChecklistSteps& s) {
         s.tools = [](const ToolCheckSink&) -> std::vector<ToolCheck> { throw std::runtime_error("probe crashed"); };
       },
       "✓ func (4.0.5)"},
      {"Setup check",
       [](ChecklistSteps& s) {
         s.setup = [](const std::string&) -> SetupState { throw std::runtime_error("probe crashed"); };
       },
       "✓ Project setup is complete"},
      {"Environment detection",
       [](ChecklistSteps& s) {
         s.storage = [](const std::string&) -> StorageEnvironment { throw std::runtime_error("probe crashed"); };
       },
       "✓ Environment: Local (all services → Azurite)"},
  };
  for (const auto& f : fails) {
    auto steps = clean_steps();
    f.break_it(steps);
    Checklist c(steps);
    ASSERT_TRUE(c.finish()) << f.step;
    EXPECT_TRUE(c.logged(std::string("✗ ") + f.step + " failed: probe crashed")) << f.step;
    EXPECT_FALSE(c.logged(f.clean_line)) << f.step;
    // A step that throws doesn't end the checklist; it still reaches its closing line.
    EXPECT_TRUE(c.logged("Initialization complete!"));
    EXPECT_EQ(c.m->get(".loading-footer").class_attr(), "loading-footer loading-footer-warning") << f.step;
  }
}

TEST(LoadingScreen, BackWhileAStepRunsStopsTheChecklist) {
  // The counter and the flag below sit behind shared pointers, and the gate is a shared_future,
  // because the steps are copied and the tool step waits on another thread. All copies must see
  // the same state, and that state must last as long as the step does.
  auto release = std::make_shared<std::promise<void>>();
  auto gate = release->get_future().share();
  auto setup_calls = std::make_shared<std::atomic<int>>(0);
  auto steps = clean_steps();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  steps.tools = [gate, returned](const ToolCheckSink& sink) {
    gate.wait();
    *returned = true;
    return report_each(all_tools(), sink);
  };
  steps.setup = [setup_calls](const std::string&) -> SetupState {
    ++*setup_calls;
    return setup_state::Ready{};
  };

  // A window that shows the checklist until its back button is used.
  struct Props {
    std::shared_ptr<const ChecklistSteps> steps;
    bool operator==(const Props&) const = default;
  };
  // The plus turns the captureless lambda into a plain function pointer, so the steps have to come
  // in through Props.
  auto root = +[](ui::Scope& cx, const Props& p) -> ui::Element {
    auto showing = cx.use_signal(true);
    // After back has set the signal to false, the next render leaves loading_screen out. That
    // removal is what has to stop the checklist.
    if (!showing.get()) return ui::div().id("welcome");
    return loading_screen({.workspace = "/w/proj",
                           .light_theme = {},
                           .app_flag = {},
                           .on_open = {},
                           .on_back = [showing] { showing.set(false); },
                           .steps = p.steps});
  };
  auto m = Mounted::mount(root, Props{std::make_shared<const ChecklistSteps>(steps)});
  // The seventh line is "  → Probing func...", the last one before a tool reports. The checklist
  // is then held in the tool step and setup has not begun.
  ASSERT_TRUE(settle_until(*m, [&] { return m->find_all("#loading-log div").size() == 7; }));
  EXPECT_FALSE(m->find(".loading-actions .btn-run"));  // no open button while running
  m->get(".btn-back").click();
  EXPECT_TRUE(m->find("#welcome"));
  // Opened only after the screen has gone, so the result comes back to a checklist that no longer
  // exists. Without this the pool thread would wait at the gate for good.
  release->set_value();
  // The tool step finishes on the pool; its result is dropped and no later step runs.
  ASSERT_TRUE(settle_until(*m, [&] { return returned->load(); }));
  // This wait is meant to run out: setup must not start within 300 ms. returned is set just before
  // the tools are reported, so the time also covers the result's way back.
  EXPECT_FALSE(settle_until(
      *m, [&] { return *setup_calls > 0; }, std::chrono::milliseconds(300)));
}

using Names = std::vector<std::string>;
// The log does not follow the argument order: unresolved names are written after the redirected
// and filled lines.
LocalizeReport localize(Names switched, Names unresolved, Names redirected, Names filled, Names errors) {
  LocalizeReport r;
  r.switched = std::move(switched);
  r.unresolved_msi = std::move(unresolved);
  r.redirected = std::move(redirected);
  r.filled = std::move(filled);
  r.errors = std::move(errors);
  return r;
}

TEST(LoadingScreen, ConnectionLines) {
  struct Case {
    LocalizeReport report;
    std::vector<std::pair<std::string, std::string>> lines;
  };
  // Names are not cut short here: all six switched connections are listed, where the setup step
  // would stop at four.
  const std::vector<Case> cases = {
      {localize({"a", "b", "c", "d", "e", "f"}, {}, {}, {}, {}),
       {{"🔧 Switched 6 MSI connection(s) → local: a, b, c, d, e, f", kSuccess}}},
      {localize({"sql"}, {"eventHub"}, {"Api-Url", "Other-Url"}, {"AzureWebJobsStorage"},
                {"rewrite settings: disk full"}),
       {{"🔧 Switched 1 MSI connection(s) → local: sql", kSuccess},
        {"🔧 Redirected 2 cloud endpoint(s) → local: Api-Url, Other-Url", kSuccess},
        {"🔧 Filled 1 local default(s): AzureWebJobsStorage", kInfo},
        {"⚠ 'eventHub' uses Managed Identity with no local emulator — it will fail locally; point it at a local "
         "target or the mock server.",
         kWarn},
        {"⚠ localize: rewrite settings: disk full", kWarn}}},
      // A failed write is shown, never hidden behind the all-clear line.
      {localize({}, {}, {}, {}, {"stub settings: permission denied"}),
       {{"⚠ localize: stub settings: permission denied", kWarn}}},
      // A file no check could read is never passed over with the all-clear line.
      {[] {
         LocalizeReport r;
         r.unreadable = {"/p/wf/workflow.json could not be read (why): left out — fix the file"};
         return r;
       }(),
       {{"⚠ /p/wf/workflow.json could not be read (why): left out — fix the file", kWarn}}},
  };
  for (const auto& c : cases) {
    auto steps = clean_steps();
    steps.localize = [r = c.report](const std::string&) { return r; };
    Checklist cl(steps);
    ASSERT_TRUE(cl.finish());
    auto log = cl.log();
    // The result starts at index 2, behind the opening line and the step's own header. Finding the
    // next step's header right after it proves that no line was added: index 3 for one line, index
    // 7 for five.
    std::vector<std::pair<std::string, std::string>> got(log.begin() + 2, log.begin() + 2 + c.lines.size());
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(log[2 + c.lines.size()].first, "Validating local configuration…");
  }
}

TEST(LoadingScreen, TwoBlockingProblemsDisableOpening) {
  auto steps = clean_steps();
  steps.overrides = [](const std::string&) {
    OverridesReport r;
    // Each problem is a title, a reason and a remedy, logged as one numbered line and two indented
    // ones.
    r.problems = {{"connections.local.json is not an object", "it holds an array", "make it an object"},
                  {"Managed API URL changed", "it no longer points at API management", "restore the URL"}};
    r.restored = {"Api-Url", "Other-Url"};
    r.cleared = 3;
    r.notices = {"Created connections.local.json (gitignored)"};
    return r;
  };
  Checklist c(steps);
  ASSERT_TRUE(c.finish());
  auto log = c.log();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Validating local configuration…", kInfo},
      {"🔧 Created connections.local.json (gitignored)", kSuccess},
      {"🔧 Recovered 2 setting(s) left pointing at a stopped mock server: Api-Url, Other-Url", kSuccess},
      {"🔧 Cleared 3 leftover __mock_original__ key(s) from a previous run", kInfo},
      {"✗ 2 blocking problem(s) — this project cannot run locally:", kError},
      {"  1. connections.local.json is not an object", kError},
      {"     why: it holds an array", kError},
      {"     fix: make it an object", kError},
      {"  2. Managed API URL changed", kError},
      {"     why: it no longer points at API management", kError},
      {"     fix: restore the URL", kError},
      {"Checking system tools...", kInfo},
  };
  // The configuration step starts at index 3. The last of the twelve lines is the header of the
  // tool step, which shows that blocking problems don't keep the later checks from running.
  const std::vector<std::pair<std::string, std::string>> step2(log.begin() + 3, log.begin() + 3 + expected.size());
  EXPECT_EQ(step2, expected);
  // The closing lines are the same whatever the verdict; the footer and the disabled button tell
  // that opening is blocked.
  EXPECT_EQ(log[log.size() - 2].first, "Initialization complete!");
  EXPECT_EQ(log.back().first, "✓ Ready to proceed — check button below");
  EXPECT_EQ(c.m->get(".loading-footer").class_attr(), "loading-footer loading-footer-error");
  EXPECT_EQ(c.m->get(".loading-footer p").text(),
            "✗ Local configuration is incomplete — opening the project would start func against unreachable endpoints, "
            "and no workflow would ever trigger. Fix the 2 problem(s) listed above, then re-check.");
  auto open = c.m->find_all(".loading-actions button")[0];
  EXPECT_EQ(open.text(), "▶ Open Project");
  EXPECT_TRUE(open.attr("disabled"));
  EXPECT_EQ(open.attr("title"), "Resolve the blocking problems listed above first");
  EXPECT_FALSE(open.click());  // no handler
  EXPECT_TRUE(c.opened.empty());
}

// A configuration check that could not finish blocks: it can't vouch for the project.
TEST(LoadingScreen, AFailedConfigurationCheckBlocks) {
  auto steps = clean_steps();
  // No report comes back, so the screen has to count the exception itself as one blocking problem,
  // besides logging the error. The other steps merely warn when they throw.
  steps.overrides = [](const std::string&) -> OverridesReport { throw std::runtime_error("unreadable folder"); };
  Checklist c(steps);
  ASSERT_TRUE(c.finish());
  EXPECT_TRUE(c.logged("✗ Local configuration check failed: unreadable folder"));
  EXPECT_TRUE(c.logged("✗ 1 blocking problem(s) — this project cannot run locally:"));
  EXPECT_TRUE(c.logged("  1. The local configuration check did not finish"));
  EXPECT_FALSE(c.logged("✓ Local configuration is usable"));
  EXPECT_EQ(c.m->get(".loading-footer").class_attr(), "loading-footer loading-footer-error");
  EXPECT_TRUE(c.m->find_all(".loading-actions button")[0].attr("disabled"));
}
