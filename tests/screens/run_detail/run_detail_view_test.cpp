// The run detail view in the component harness: run blocks that each show their own run's
// actions (an older run keeps its own through the window's refreshes), the analysis bar's
// chips, copy buttons that say whether the copy took, and the source view: plain escaped
// text first, the highlight only for the workflow and text it was made for.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/dialogs.h"
#include "screens/run_detail/run_detail.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"
#include "run_store_support.h"
#include "screens/screens_support.h"
#include "ui/testing.h"

namespace corvane::screens::run_detail {
namespace {

using namespace std::chrono_literals;
using corvane::testing::settle_until;
using ui::testing::Mounted;

// The end time is left empty, whatever the status says.
RunItem run_item(std::string name, std::string status, std::string start) {
  return RunItem{std::move(name), RunProperties{std::move(status), std::move(start), std::nullopt}};
}

// Only an action given a message gets an error, with a fixed code. The start and end times are one
// second apart.
ActionItem action_item(std::string name, std::string status, std::optional<std::string> message = std::nullopt) {
  ActionItem a{std::move(name), {}};
  a.properties.status = std::move(status);
  a.properties.start_time = "2026-01-10T10:00:00Z";
  a.properties.end_time = "2026-01-10T10:00:01Z";
  if (message) a.properties.error = ActionError{std::string("BadRequest"), message};
  return a;
}

// The view with the window's changing lists behind it.
// The run store's lists are the window's: the runs on show and the selected workflow.
struct ViewShell {
  // A mounted view holds a copy of the shell, yet a test that sets these signals on its own copy
  // still changes the view, because copies of a signal share one value. Plain fields inside base
  // have no such link and must be filled in before mounting.
  ui::Signal<std::vector<RunItem>> runs;
  ui::Signal<std::vector<ActionItem>> actions;
  ui::Signal<std::optional<std::string>> workflow;
  // Built from the three signals above, so it has to stay declared after them: members are
  // initialised in the order they are declared.
  RunStore store = store_over(workflow, runs, actions);
  RunDetailProps base;
  bool operator==(const ViewShell&) const = default;
};

// Reading the signals with get() while rendering ties the root to them, so a later set() followed
// by settle() renders it again with the new lists or selection.
ui::Element ViewShellRoot(ui::Scope& cx, const ViewShell& s) {
  RunDetailProps p = s.base;
  p.runs = s.runs.get();
  p.actions = s.actions.get();
  p.workflow_name = s.workflow.get();
  wire_run_store(p, s.store, cx);
  return run_detail(std::move(p));
}

// Selects orders, the workflow the fixture's host knows. The runs and actions stay empty until a
// test sets them.
ViewShell shell_for(std::string tab) {
  ViewShell s;
  s.workflow.set(std::string("orders"));
  s.base.detail_tab.set(std::move(tab));
  s.base.services_ready = true;
  s.base.workflow_count = 1;
  return s;
}

std::vector<std::string> view_texts(const std::vector<ui::testing::El>& els) {
  std::vector<std::string> out;
  for (const auto& e : els) out.push_back(e.text());
  return out;
}

// The query string is cut off before the ends are compared, so /runs/run0/actions?x=1 counts for
// /runs/run0/actions. A request for one action below that path does not, since its path ends
// differently.
std::size_t view_requests_to(const testing::MgmtHost& host, std::string_view path_end) {
  std::size_t n = 0;
  for (const auto& r : host.requests()) {
    std::string p = r.value("path", "");
    if (auto q = p.find('?'); q != std::string::npos) p.resize(q);
    if (p.ends_with(path_end)) ++n;
  }
  return n;
}

// The host is a member, so it already exists when SetUp asks for its address, and it outlives
// TearDown, which puts the usual base back before the host goes away.
class RunBlocks : public ::testing::Test {
 protected:
  void SetUp() override { set_management_api_base(host.base()); }
  void TearDown() override { set_management_api_base(std::string(MANAGEMENT_API_BASE)); }

  // Only run0 has actions here. Rows shown for run1 can therefore come only from the window's own
  // list.
  testing::MgmtHost host{Json{
      {"workflows", Json::array({{{"name", "orders"}}})},
      {"actions",
       {{"orders/run0",
         Json::array({{{"name", "Init"},
                       {"properties",
                        {{"status", "Failed"}, {"error", {{"code", "BadRequest"}, {"message", "init broke"}}}}}}})}}}}};
};

// The first run in the list takes its actions from the window, while the older one asks the host
// once and then holds on to its answer.
TEST_F(RunBlocks, EachRunShowsItsOwnActionsAndTheWindowsRefreshLeavesAnOlderRunAlone) {
  ViewShell s = shell_for("Run");
  s.runs.set(
      {run_item("run1", "Succeeded", "2026-01-10T10:01:00Z"), run_item("run0", "Failed", "2026-01-10T10:00:00Z")});
  s.actions.set({action_item("Newest_step", "Succeeded")});
  auto m = Mounted::mount(ViewShellRoot, s);
  ASSERT_TRUE(settle_until(*m, [&] { return m->find_all(".run-block .action-name").size() == 2; })) << m->html();
  EXPECT_EQ(view_texts(m->find_all(".run-block .action-name")), (std::vector<std::string>{"Newest_step", "Init"}));
  auto blocks = m->find_all(".run-block");
  ASSERT_EQ(blocks.size(), 2u);
  // The element's text joins the action name Init and its message with nothing in between.
  EXPECT_EQ(view_texts(m->find_all(".run-block .run-failure-summary")), std::vector<std::string>{"❌ Initinit broke"});
  EXPECT_EQ(view_requests_to(host, "/runs/run0/actions"), 1u);
  // The newest run is fed by the signal and sends no request of its own.
  EXPECT_EQ(view_requests_to(host, "/runs/run1/actions"), 0u);

  // The window's 2 s refresh writes the newest run's actions: the older run keeps its own.
  s.actions.set({action_item("Newest_step", "Succeeded"), action_item("Second_step", "Failed", "later")});
  m->settle();
  EXPECT_EQ(view_texts(m->find_all(".run-block .action-name")),
            (std::vector<std::string>{"Newest_step", "Second_step", "Init"}));
  // Emptying the window's list removes the newest run's rows only. Setting the same runs again
  // must not make run0 load a second time either.
  s.actions.set({});
  s.runs.set(
      {run_item("run1", "Succeeded", "2026-01-10T10:01:00Z"), run_item("run0", "Failed", "2026-01-10T10:00:00Z")});
  m->settle();
  EXPECT_EQ(view_texts(m->find_all(".run-block .action-name")), std::vector<std::string>{"Init"});
  EXPECT_EQ(view_texts(m->find_all(".run-block .run-failure-summary")), std::vector<std::string>{"❌ Initinit broke"});
  EXPECT_EQ(view_requests_to(host, "/runs/run0/actions"), 1u);

  // Collapsing hides the run's rows; expanding it again loads its actions anew.
  m->find_all(".run-header")[1].click();
  // No rows are left at all: run0 is collapsed, and run1's list was emptied above.
  EXPECT_TRUE(m->find_all(".run-block .action-name").empty());
  EXPECT_EQ(m->find_all(".run-collapse-chevron")[1].text(), "▶");
  // The new route answers with another action name, so rows kept from the first load cannot pass
  // for a fresh answer.
  host.add_route(
      {{"method", "GET"},
       {"path", "/workflows/orders/runs/run0/actions"},
       {"body_json", {{"value", Json::array({{{"name", "Init_again"}, {"properties", {{"status", "Failed"}}}}})}}}});
  m->find_all(".run-header")[1].click();
  ASSERT_TRUE(settle_until(*m, [&] {
    return view_texts(m->find_all(".run-block .action-name")) == std::vector<std::string>{"Init_again"};
  })) << m->html();
  EXPECT_EQ(view_requests_to(host, "/runs/run0/actions"), 2u);
}

// run1 has no actions in this test, so the single row waited for is run0's Init.
TEST_F(RunBlocks, AnOlderRunStillGoingIsLoadedAgainOnceItsStatusMovesOn) {
  ViewShell s = shell_for("Run");
  s.runs.set(
      {run_item("run1", "Succeeded", "2026-01-10T10:01:00Z"), run_item("run0", "Running", "2026-01-10T10:00:00Z")});
  auto m = Mounted::mount(ViewShellRoot, s);
  ASSERT_TRUE(settle_until(*m, [&] { return m->find_all(".run-block .action-name").size() == 1; })) << m->html();
  m->settle();
  EXPECT_EQ(view_requests_to(host, "/runs/run0/actions"), 1u);
  s.runs.set(
      {run_item("run1", "Succeeded", "2026-01-10T10:01:00Z"), run_item("run0", "Failed", "2026-01-10T10:00:00Z")});
  // The host gives the same answer both times, so the request count is what shows that the change
  // from Running to Failed caused another load.
  ASSERT_TRUE(settle_until(*m, [&] { return view_requests_to(host, "/runs/run0/actions") == 2u; }));
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".run-failure-summary").has_value(); }));
  EXPECT_EQ(m->get(".run-failure-summary").text(), "❌ Initinit broke");
}

TEST(AnalysisBar, ChipsForWhatTheWorkflowTouches) {
  ViewShell s = shell_for("Run");
  s.base.summary.trigger.kind = TriggerSummary::Kind::HttpRequest;
  s.base.summary.queues_sent = {"out-q"};
  s.base.summary.containers_written = {"archive"};
  s.base.summary.http_hosts = {"api.example.com"};
  s.base.summary.liquid_maps = {"order.liquid"};
  // Only the first procedure has a parameter, which the stub text has to mention further down.
  s.base.summary.stored_procedures = {{"dbo.usp_Save", {"Id"}}, {"dbo.usp_Load", {}}, {"dbo.usp_Other", {}}};
  s.base.sample_payload = "{\"orderId\": \"<1>\"}";
  // The third name differs from the summary's dbo.usp_Other only in its capitals, which is enough
  // to leave that procedure without an answer.
  s.base.procedure_presence.set({{"dbo.usp_Save", SprocPresence::Missing},
                                 {"dbo.usp_Load", SprocPresence::Found},
                                 {"DBO.USP_OTHER", SprocPresence::Found}});
  auto m = Mounted::mount(ViewShellRoot, s);
  m->settle();
  std::vector<std::string> titles;
  for (const auto& c : m->find_all(".wf-analysis-bar .wf-chip")) titles.push_back(c.attr("title").value_or(""));
  // Chips follow a fixed order: the trigger first, then queues, containers, hosts, maps and
  // procedures. Procedures keep the order of the summary.
  EXPECT_EQ(titles,
            (std::vector<std::string>{"HTTP trigger", "Sends to queue: out-q", "Writes to container: archive",
                                      "Calls: api.example.com", "Liquid transform: order.liquid",
                                      "Calls stored procedure: dbo.usp_Save", "Calls stored procedure: dbo.usp_Load",
                                      "Calls stored procedure: dbo.usp_Other"}));
  EXPECT_EQ(m->get(".wf-chip-http .wf-dir").text(), "▼");
  EXPECT_EQ(m->find_all(".wf-chip-sb .wf-dir")[0].text(), "▲");
  // Presence is looked up by the exact name; one not answered stays "probing".
  std::vector<std::string> dots;
  for (const auto& d : m->find_all(".wf-chip-sql span[title]")) dots.push_back(d.attr("title").value_or(""));
  EXPECT_EQ(dots, (std::vector<std::string>{"MISSING in local SQL: dbo.usp_Save", "Found in local SQL: dbo.usp_Load",
                                            "Probing local SQL for: dbo.usp_Other"}));

  // The trigger's 📋 opens the sample body, as text.
  EXPECT_FALSE(m->find(".wf-payload-popover"));
  m->get(".wf-chip-http .wf-chip-payload-btn").click();
  // The angle brackets come back unchanged, which they would not if the payload were inserted as
  // markup.
  EXPECT_EQ(m->get(".wf-payload-popover .wf-payload-code").text(), "{\"orderId\": \"<1>\"}");
  m->get(".wf-payload-popover .btn-icon").click();
  EXPECT_FALSE(m->find(".wf-payload-popover"));

  // A stored procedure's 📋 shows its stub; twice closes it again.
  m->find_all(".wf-chip-sql .wf-chip-payload-btn")[0].click();
  EXPECT_EQ(m->get(".wf-payload-popover span").text(), "Stub DDL — dbo.usp_Save");
  // The parameter Id appears in the stub with an at sign in front.
  EXPECT_NE(m->get(".wf-payload-popover .wf-payload-code").text().find("@Id"), std::string::npos);
  m->find_all(".wf-chip-sql .wf-chip-payload-btn")[0].click();
  EXPECT_FALSE(m->find(".wf-payload-popover"));
}

// A sample payload alone does not bring up the bar for an HTTP trigger; the workflow has to touch
// something as well.
TEST(AnalysisBar, AbsentForAnHttpTriggerThatTouchesNothingAndWithoutASelection) {
  ViewShell s = shell_for("Run");
  s.base.summary.trigger.kind = TriggerSummary::Kind::HttpRequest;
  s.base.sample_payload = "{\"a\":1}";
  auto m = Mounted::mount(ViewShellRoot, s);
  m->settle();
  EXPECT_FALSE(m->find(".wf-analysis-bar"));

  ViewShell blob = shell_for("Run");
  blob.base.summary.trigger = {TriggerSummary::Kind::Blob, "inbox"};
  blob.base.summary.containers_read = {"inbox", "other"};
  auto b = Mounted::mount(ViewShellRoot, blob);
  b->settle();
  // The trigger's own container is not listed twice; a Blob trigger has no sample button.
  EXPECT_EQ(b->get(".wf-chip-blob").attr("title"), "Blob trigger: listens on inbox");
  // One chip is the trigger on inbox, the other the container named other. Listing inbox again
  // would make three.
  EXPECT_EQ(b->find_all(".wf-chip-blob").size(), 2u);
  EXPECT_FALSE(b->find(".wf-chip-payload-btn"));
  // The summary is still filled in, so the missing bar below is due to the selection alone.
  blob.workflow.set(std::nullopt);
  b->settle();
  EXPECT_FALSE(b->find(".wf-analysis-bar"));
  EXPECT_EQ(b->get("#detail-header h2").text(), "Select a workflow");
}

// A clipboard the system refuses.
struct RefusingClipboard : platform::Clipboard {
  // The refusal sends the copy on to the page, whose answer the test controls.
  std::expected<void, std::string> set_text(const std::string&) override { return std::unexpected("no clipboard"); }
  std::optional<std::string> text() override { return std::nullopt; }
};

TEST(CopyButtons, SayWhetherTheCopyTook) {
  platform::set_clipboard(std::make_shared<RefusingClipboard>());
  ViewShell s = shell_for("Run");
  s.base.summary.trigger.kind = TriggerSummary::Kind::HttpRequest;
  s.base.summary.queues_sent = {"q"};
  s.base.sample_payload = "{\"a\": \"x\\\"y\"}";
  auto m = Mounted::mount(ViewShellRoot, s);
  bool page_takes = false;
  std::vector<std::string> scripts;
  // The handler captures page_takes by reference, so changing the variable later changes the
  // page's next answer. Each script is kept to show what was asked and how often.
  m->on_eval([&](const std::string& js) -> std::expected<Json, std::string> {
    scripts.push_back(js);
    return Json(page_takes);
  });
  m->settle();
  m->get(".wf-chip-http .wf-chip-payload-btn").click();
  m->get(".wf-payload-copy-btn").click();
  // The answer arrives later than the click, so the test waits for the label to leave its resting
  // text before checking which outcome it shows.
  ASSERT_TRUE(settle_until(*m, [&] { return m->get(".wf-payload-copy-btn").text() != "📋 Copy"; }));
  // Neither the system nor the page took it.
  EXPECT_EQ(m->get(".wf-payload-copy-btn").text(), "⚠ Copy failed");
  ASSERT_EQ(scripts.size(), 1u);
  // The payload is sent as a JSON string literal: each quote gains a backslash, and the payload's
  // own backslash before a quote is doubled, giving three backslashes and a quote. Both ends of
  // the promise turn into true or false, so a refused write is an answer and not a script error.
  EXPECT_EQ(scripts[0], "return navigator.clipboard.writeText(\"{\\\"a\\\": \\\"x\\\\\\\"y\\\"}\")"
                        ".then(() => true, () => false);");
  m->advance(2100ms);
  EXPECT_EQ(m->get(".wf-payload-copy-btn").text(), "📋 Copy");

  page_takes = true;
  m->get(".wf-payload-copy-btn").click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->get(".wf-payload-copy-btn").text() != "📋 Copy"; }));
  EXPECT_EQ(m->get(".wf-payload-copy-btn").text(), "✅ Copied");
  // The label is still there after 1900 ms and gone after 2100 ms in all, which puts its lifetime
  // between the two.
  m->advance(1900ms);
  EXPECT_EQ(m->get(".wf-payload-copy-btn").text(), "✅ Copied");
  m->advance(200ms);
  EXPECT_EQ(m->get(".wf-payload-copy-btn").text(), "📋 Copy");

  // The system clipboard takes it: the page is not asked.
  auto mem = std::make_shared<platform::MemoryClipboard>();
  platform::set_clipboard(mem);
  // With the page refusing again, the success below can come only from the system clipboard.
  page_takes = false;
  m->get(".wf-payload-copy-btn").click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->get(".wf-payload-copy-btn").text() == "✅ Copied"; }));
  EXPECT_EQ(mem->text(), std::optional<std::string>("{\"a\": \"x\\\"y\"}"));
  // The two scripts are those of the failed and the successful page copy; the third copy added
  // none.
  EXPECT_EQ(scripts.size(), 2u);
  platform::set_clipboard(nullptr);
}

// The input holds markup on purpose, to show that the source view escapes it.
constexpr const char* kOrders = R"({"definition":{"actions":{"Say":{"type":"Compose","inputs":"<b>hi</b>"}}}})";
constexpr const char* kStorage = R"({"definition":{"actions":{"Keep":{"type":"Compose"}}}})";

// The highlight scripts the page was asked to run, oldest first.
std::vector<Json> highlights(const Mounted& m) {
  // Other scripts may be sent too, so the list is filtered by the library file they name. The
  // whole message is kept because a reply needs its id.
  std::vector<Json> out;
  for (const auto& e : m.sent_of("eval"))
    if (e.value("js", std::string()).find("highlight.min.js") != std::string::npos) out.push_back(e);
  return out;
}

// Mounted with nothing selected and a page that holds its answers back; then `wf` is
// selected with `source`.
std::unique_ptr<Mounted> mount_source(ViewShell& s, const std::string& wf, const char* source) {
  // The order matters. The page stops answering before there is any source, so no highlight is
  // answered by itself, and the text is set before the workflow, so the new workflow is not
  // rendered with the previous text.
  s.workflow.set(std::nullopt);
  auto m = Mounted::mount(ViewShellRoot, s);
  m->settle();
  m->answer_evals(false);
  s.base.source_text.set(source);
  s.workflow.set(wf);
  m->settle();
  return m;
}

// Replies are sent by hand and matched by id, which lets the test deliver them late, as failures
// or after the selection has moved on.
TEST(SourceView, PlainEscapedTextFirstThenTheHighlightMadeForTheWorkflowShown) {
  ViewShell s = shell_for("Source");
  auto m = mount_source(s, "orders", kOrders);
  const std::string orders_pretty = pretty_source_text(kOrders);
  EXPECT_NE(orders_pretty.find("\n  \"definition\": {"), std::string::npos);
  EXPECT_EQ(m->get("#source-pre").text(), orders_pretty);
  EXPECT_FALSE(m->find("#source-pre b")) << "the source is text, not markup";
  auto evals = highlights(*m);
  // One request per text shown; the check also guards the indexing on the next line.
  ASSERT_EQ(evals.size(), 1u);
  const std::string js = evals[0].value("js", std::string());
  EXPECT_TRUE(js.starts_with("return new Promise(")) << js.substr(0, 40);
  EXPECT_NE(js.find("'a/highlight.js/11.9.0/highlight.min.js'"), std::string::npos);
  EXPECT_NE(js.find("'a/highlight.js/11.9.0/styles/'"), std::string::npos);
  EXPECT_NE(js.find("const language = \"json\";"), std::string::npos);
  // The paths above are relative, and no absolute address may appear anywhere in the script.
  EXPECT_EQ(js.find("://"), std::string::npos) << "nothing is fetched from the network";

  // Another workflow is selected before the first highlight comes back: its plain text
  // shows, and the late markup of the first never does.
  s.base.source_text.set(kStorage);
  s.workflow.set(std::string("storage"));
  m->settle();
  const std::string storage_pretty = pretty_source_text(kStorage);
  EXPECT_EQ(m->get("#detail-header h2").text(), "storage");
  EXPECT_EQ(m->get("#source-pre").text(), storage_pretty);
  evals = highlights(*m);
  ASSERT_EQ(evals.size(), 2u);
  // This answers the request made for orders while storage is on show.
  m->page_message(
      {{"t", "reply"}, {"id", evals[0]["id"]}, {"ok", true}, {"v", "<span class=\"hljs-attr\">Say</span>"}});
  m->settle();
  EXPECT_FALSE(m->find("#source-pre .hljs-attr")) << m->html();
  EXPECT_EQ(m->get("#source-pre").text(), storage_pretty);
  // A highlighter that did not load leaves the plain text.
  m->page_message({{"t", "reply"}, {"id", evals[1]["id"]}, {"ok", false}, {"error", "highlight.js did not load"}});
  m->settle();
  EXPECT_EQ(m->get("#source-pre").text(), storage_pretty);
  // After the failed reply the element holds no spans, so the text is truly plain and not merely
  // equal in wording.
  EXPECT_FALSE(m->find("#source-pre span"));

  // Back to the first workflow: the markup made for it and its text shows at once, and
  // the new answer replaces it.
  s.base.source_text.set(kOrders);
  s.workflow.set(std::string("orders"));
  m->settle();
  // The late reply was not thrown away: it was stored for orders and shows now, before the third
  // request has been answered.
  EXPECT_EQ(m->get("#source-pre .hljs-attr").text(), "Say");
  evals = highlights(*m);
  // The stored markup does not save a request; coming back asks for a highlight again.
  ASSERT_EQ(evals.size(), 3u);
  m->page_message(
      {{"t", "reply"}, {"id", evals[2]["id"]}, {"ok", true}, {"v", "<span class=\"hljs-string\">again</span>"}});
  m->settle();
  EXPECT_EQ(m->get("#source-pre .hljs-string").text(), "again");

  // The file changed on disk: its new text shows plain until its own markup arrives.
  const char* edited = R"({"definition":{"actions":{"Said":{"type":"Compose"}}}})";
  // The workflow stays the same and only its text changes, so markup stored for orders must not be
  // used for the new text.
  s.base.source_text.set(edited);
  m->settle();
  EXPECT_EQ(m->get("#source-pre").text(), pretty_source_text(edited));
  evals = highlights(*m);
  ASSERT_EQ(evals.size(), 4u);
  m->page_message(
      {{"t", "reply"}, {"id", evals[3]["id"]}, {"ok", true}, {"v", "<span class=\"hljs-attr\">Said</span>"}});
  m->settle();
  EXPECT_EQ(m->get("#source-pre .hljs-attr").text(), "Said");
}

// The selection changes but the text does not, so a highlight stored by text alone would pass from
// one workflow to the other.
TEST(SourceView, TwoWorkflowsWithTheSameTextKeepTheirOwnHighlightAndAnEmptyFileLoadsNothing) {
  ViewShell s = shell_for("Source");
  auto m = mount_source(s, "orders", kStorage);
  s.workflow.set(std::string("copy-of-orders"));
  m->settle();
  auto evals = highlights(*m);
  // The second workflow sends its own request although its text is identical.
  ASSERT_EQ(evals.size(), 2u);
  // The first workflow's answer, although for the same text, is not the second's.
  m->page_message({{"t", "reply"}, {"id", evals[0]["id"]}, {"ok", true}, {"v", "<i>first</i>"}});
  m->settle();
  EXPECT_FALSE(m->find("#source-pre i"));
  m->page_message({{"t", "reply"}, {"id", evals[1]["id"]}, {"ok", true}, {"v", "<i>second</i>"}});
  m->settle();
  EXPECT_EQ(m->get("#source-pre i").text(), "second");

  s.base.source_text.set("");
  m->settle();
  // The count stays at two: empty text sends no highlight request.
  EXPECT_EQ(highlights(*m).size(), 2u);
  EXPECT_EQ(m->get("#source-pre").text(), "");
}

// The script names both themes and receives the flag as a literal, so the page makes the choice
// when it runs.
TEST(SourceView, TheThemeIsChosenByTheWindowAndTextThatIsNotJsonShowsAsItIs) {
  EXPECT_NE(highlight_script("x", false).find("const theme = false ? 'github' : 'github-dark';"), std::string::npos);
  EXPECT_NE(highlight_script("x", true).find("const theme = true ? 'github' : 'github-dark';"), std::string::npos);
  // The text reaches the page as one JSON string literal, whatever it holds.
  EXPECT_NE(highlight_script("a\"b\\c\n</script>", false).find("const raw = \"a\\\"b\\\\c\\n</script>\";"),
            std::string::npos);
  // Text that cannot be parsed comes back unchanged, while valid JSON is indented by two spaces
  // with its keys in their written order, b before a.
  EXPECT_EQ(pretty_source_text("{not json"), "{not json");
  EXPECT_EQ(pretty_source_text("{\"b\":1,\"a\":[1]}"), "{\n  \"b\": 1,\n  \"a\": [\n    1\n  ]\n}");
  // At 45 the entry 40 is the closest one not past the position, which gives index 2. At 10 the 40
  // is still ahead and the 2 at index 0 beats the 0 after it. Equal entries give the first index.
  EXPECT_EQ(section_at({2, 0, 40}, 45), 2u);
  EXPECT_EQ(section_at({2, 0, 40}, 10), 0u);
  EXPECT_EQ(section_at({0, 0}, 100), 0u);
}

}  // namespace
}  // namespace corvane::screens::run_detail
