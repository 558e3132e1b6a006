// The action row in the component harness against the stand-in management API: a loop's
// children keep their real name and repetition in every request ("[i] " is only shown),
// a failed action gets its error text also when it failed while followed live, the
// detail is escaped text and cut past 1 MB with its size and a way to see all, and the
// output export says what happened to the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/dialogs.h"
#include "screens/run_detail/action_row.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"
#include "screens/screens_support.h"
#include "ui/testing.h"

namespace corvane::screens::run_detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::settle_until;
using ui::testing::Mounted;

// Builds one entry of an action listing. The extra properties are merged over the defaults, so
// they can add a key or replace one: {"type", "Compose"} adds the type and leaves the status and
// the one-second run as they are.
Json act(const std::string& name, const std::string& status, Json extra = Json::object()) {
  Json props = {{"status", status}, {"startTime", "2026-01-10T10:00:00Z"}, {"endTime", "2026-01-10T10:00:01Z"}};
  props.update(extra);
  return {{"name", name}, {"properties", props}};
}

// 1200 * 1024 is 1,228,800 bytes, enough to go past the cut on its own, before any JSON is wrapped
// around it.
const std::string kBig(1200 * 1024, 'x');

// The keys join workflow, run, action and, for a loop's child, the repetition. A loop is followed
// through the sections in turn: For_each lists repetitions 000000 and 000001, each of these lists
// a Compose, the document orders/run1/Compose/000000 names in0 and out0, and links holds their
// bodies. Tests also rely on what is absent: Send's error stands only in its document, and there
// is no document for an action called Nope.
Json scenario() {
  return {{"workflows", Json::array({{{"name", "orders"}}})},
          {"repetitions",
           {{"orders/run1/For_each", Json::array({{{"name", "000000"}, {"properties", {{"status", "Succeeded"}}}},
                                                  {{"name", "000001"}, {"properties", {{"status", "Failed"}}}}})}}},
          {"actions",
           {{"orders/run1/For_each/000000", Json::array({act("Compose", "Succeeded", {{"type", "Compose"}})})},
            {"orders/run1/For_each/000001", Json::array({act("Compose", "Failed", {{"type", "Compose"}})})}}},
          {"action_docs",
           {{"orders/run1/Compose/000000",
             {{"name", "Compose"},
              {"properties",
               {{"status", "Succeeded"},
                {"inputsLink", {{"uri", "{origin}/links/in0"}}},
                {"outputsLink", {{"uri", "{origin}/links/out0"}}}}}}},
            {"orders/run1/Compose/000001",
             {{"name", "Compose"}, {"properties", {{"status", "Failed"}, {"code", "NotSpecified"}}}}},
            {"orders/run1/Send",
             {{"name", "Send"},
              {"properties",
               {{"status", "Failed"}, {"error", {{"code", "Timeout"}, {"message", "the queue did not answer"}}}}}}},
            {"orders/run1/BigFail",
             {{"name", "BigFail"},
              {"properties", {{"status", "Failed"}, {"outputsLink", {{"uri", "{origin}/links/bigobj"}}}}}}},
            {"orders/run1/Big",
             {{"name", "Big"},
              {"properties", {{"status", "Succeeded"}, {"outputsLink", {{"uri", "{origin}/links/big"}}}}}}}}},
          {"links",
           {{"in0", {{"body_json", {{"item", "<b>line-0</b>"}}}}},
            {"out0", {{"body_json", {{"body", {{"composed", "zero & one"}}}}}}},
            {"big", {{"body_json", {{"body", kBig}}}}},
            {"bigobj", {{"body_json", {{"body", {{"rows", kBig}}}}}}}}}};
}

// The row with its action coming from the run's latest listing.
struct Shell {
  // A signal and not a plain value, because a test writes to it after mounting and expects the
  // mounted row to follow.
  ui::Signal<ActionItem> action;
  bool live = false;
  bool operator==(const Shell&) const = default;
};
// Reading the signal with get ties the drawing to it, so a later set or update draws the row
// again. The entry uses the action's name as its label too and carries no repetition, which makes
// this a top-level row; the closing 0 is its depth.
ui::Element ShellRoot(ui::Scope&, const Shell& s) {
  const ActionItem a = s.action.get();
  return action_row(ActionRowProps{
      ActionEntry{a, a.name, std::nullopt, std::nullopt}, "orders", "run1", std::nullopt, {}, 1000, s.live, 0});
}

// Makes a finished action that ran for one second. A test that needs a running one has to reset
// the end time as well as choose the status. No error is set, so a failed item makes the row look
// for one.
ActionItem item(std::string name, std::string status, std::optional<std::string> type = std::nullopt) {
  ActionItem a{std::move(name), {}};
  a.properties.status = std::move(status);
  a.properties.start_time = "2026-01-10T10:00:00Z";
  a.properties.end_time = "2026-01-10T10:00:01Z";
  a.properties.type = std::move(type);
  return a;
}

std::vector<std::string> texts(const std::vector<ui::testing::El>& els) {
  std::vector<std::string> out;
  for (const auto& e : els) out.push_back(e.text());
  return out;
}

// Each test gets its own fixture object, so the host starts with an empty request log and the
// counts below cover that test alone.
class ActionRows : public ::testing::Test {
 protected:
  void SetUp() override { set_management_api_base(host.base()); }
  // The API base and the file dialogs are set for the whole process. Both are put back here,
  // before the host member is destroyed, or a later test would talk to a host that is gone or use
  // up another test's dialog answers.
  void TearDown() override {
    set_management_api_base(std::string(MANAGEMENT_API_BASE));
    platform::set_file_dialogs(nullptr);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : host.requests()) out.push_back(r.value("path", ""));
    return out;
  }
  // Counts by the end of the path, so callers can leave out the prefix. A request for
  // /actions/Compose/repetitions/000000 therefore doesn't count as one for /actions/Compose.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& p : paths())
      if (p.ends_with(path)) ++n;
    return n;
  }

  testing::MgmtHost host{scenario()};
  testing::TempDir dir;
};

// Walks one loop through expanding, error lookup, detail, export and reopening, then judges the
// requests the host logged. The loop has an error message of its own, so the only error to fetch
// is that of the failed child.
TEST_F(ActionRows, ALoopChildKeepsItsRealNameAndRepetitionInEveryRequest) {
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  platform::set_file_dialogs(dialogs);
  Shell s;
  s.action.set(item("For_each", "Failed", "Foreach"));
  s.action.update([](ActionItem& a) {
    a.properties.error = ActionError{std::string("ActionFailed"), std::string("An action failed.")};
  });
  auto m = Mounted::mount(ShellRoot, s);
  m->settle();
  m->get(".action-expand").click();
  // Three names are the loop and its two children. The children need the repetitions and then the
  // actions of each one, so the test waits for them.
  ASSERT_TRUE(settle_until(*m, [&] { return m->find_all(".action-name").size() == 3; })) << m->html();
  EXPECT_EQ(texts(m->find_all(".action-name")), (std::vector<std::string>{"For_each", "[0] Compose", "[1] Compose"}));
  // The failed iteration's error is fetched from the repetition it ran in, by its real name.
  ASSERT_TRUE(settle_until(*m, [&] { return m->find_all(".action-error").size() == 2; })) << m->html();
  EXPECT_EQ(m->find_all(".action-error")[0].text(), "An action failed.");
  // The child's document has the code NotSpecified and no message, so the row adds a hint that
  // names the action type.
  EXPECT_EQ(m->find_all(".action-error")[1].text(),
            "NotSpecified — Logic Apps Standard does not expose Compose errors via API. Check the func start "
            "console (Logs → console) for the schema/expression message.");
  EXPECT_EQ(m->find_all(".action-error")[1].attr("style"), "padding-left:18px");
  EXPECT_EQ(requests_to("/runs/run1/actions/Compose/repetitions/000001"), 1u);

  // Detail and save of the first child name it and its repetition.
  auto rows = m->find_all(".action-row");
  ASSERT_EQ(rows.size(), 3u);
  // Index 0 is the loop's own button, so index 1 belongs to "[0] Compose".
  m->find_all(".action-detail-btn[title=\"Show input / output\"]")[1].click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-detail-pre").has_value(); })) << m->html();
  EXPECT_NE(m->get(".action-detail-pre").text().find("\"composed\": \"zero & one\""), std::string::npos);
  const fs::path out = dir / "compose.json";
  // The answer must be queued before the click, since the dialog takes it when the export asks for
  // a path.
  dialogs->push_answer(out);
  m->find_all("button[title=\"Save this action's output to disk (auto-detects CSV / JSON / text)\"]")[1].click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-export-note").has_value(); })) << m->html();
  EXPECT_EQ(m->get(".action-export-note").text(), "Saved to " + out.string());
  EXPECT_EQ(m->get(".action-export-note").class_attr(), "action-export-note");
  ASSERT_EQ(dialogs->calls().size(), 1u);
  // "Compose" is seven characters long; had the label been used, the name would begin with "[0]
  // Com".
  EXPECT_EQ(dialogs->calls()[0].request.default_name.substr(0, 7), "Compose");
  // Once for the detail and once for the export, which asks for the document again.
  EXPECT_EQ(requests_to("/runs/run1/actions/Compose/repetitions/000000"), 2u);
  // A label that slipped into a request would show as a bracket, either plain or percent-encoded
  // as %5B.
  for (const auto& p : paths()) {
    EXPECT_EQ(p.find("%5B"), std::string::npos) << p;
    EXPECT_EQ(p.find('['), std::string::npos) << p;
  }
  // Collapsing and opening again shows the children already loaded, without listing
  // them again; the failed child's row, drawn anew, shows the error text it fetched then.
  m->get(".action-expand").click();
  EXPECT_EQ(m->find_all(".action-name").size(), 1u);
  m->get(".action-expand").click();
  EXPECT_EQ(m->find_all(".action-name").size(), 3u);
  EXPECT_EQ(m->find_all(".action-error").size(), 2u);
  // Settling before the counts gives a repeated fetch, if the redraw started one, time to show up
  // in the log.
  m->settle();
  EXPECT_EQ(requests_to("/runs/run1/actions/Compose/repetitions/000001"), 1u);
  EXPECT_EQ(requests_to("/runs/run1/actions/For_each/repetitions"), 1u);
  EXPECT_EQ(requests_to("/repetitions/000000/actions"), 1u);
  EXPECT_EQ(requests_to("/repetitions/000001/actions"), 1u);
}

TEST_F(ActionRows, AnActionThatFailsWhileFollowedLiveGetsItsErrorText) {
  Shell s;
  s.live = true;
  s.action.set(item("Send", "Running"));
  // The item helper fills in an end time, which a running action must not have; without it the
  // duration is drawn as an ellipsis.
  s.action.update([](ActionItem& a) { a.properties.end_time.reset(); });
  auto m = Mounted::mount(ShellRoot, s);
  m->settle();
  EXPECT_EQ(m->get(".action-row").class_attr(), "action-row action-row-live");
  EXPECT_EQ(m->get(".action-icon").class_attr(), "action-icon spin");
  EXPECT_EQ(m->get(".action-duration").text(), "…");
  EXPECT_FALSE(m->find(".action-error"));
  EXPECT_EQ(requests_to("/runs/run1/actions/Send"), 0u);

  // The next poll lists it failed, without a message of its own.
  s.action.set(item("Send", "Failed"));
  // The listing says only that it failed, so the message must come from the action's document. The
  // row also loses its live look although the shell is still live, because that depends on the
  // action's status too.
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-error").has_value(); })) << m->html();
  EXPECT_EQ(m->get(".action-error").text(), "the queue did not answer");
  EXPECT_EQ(m->get(".action-row").class_attr(), "action-row");
  // Later renders do not fetch it again.
  s.action.update([](ActionItem& a) { a.properties.end_time = "2026-01-10T10:00:02Z"; });
  m->settle();
  // From 10:00:00 to 10:00:02 gives 2.0s. The changed text proves that the row was drawn again, so
  // the single request below means something.
  EXPECT_EQ(m->get(".action-duration").text(), "2.0s");
  EXPECT_EQ(requests_to("/runs/run1/actions/Send"), 1u);
}

TEST_F(ActionRows, AFailedActionWithItsOwnErrorCodeShowsItAndFetchesNothing) {
  Shell s;
  s.action.set(item("Send", "Failed"));
  s.action.update([](ActionItem& a) { a.properties.error = ActionError{std::string("Timeout"), std::nullopt}; });
  auto m = Mounted::mount(ShellRoot, s);
  m->settle();
  // With a code but no message, the code is the text. The host's document for Send does have a
  // message, so a needless fetch could show up here as well as in the count.
  EXPECT_EQ(m->get(".action-error").text(), "Timeout");
  EXPECT_EQ(requests_to("/runs/run1/actions/Send"), 0u);
}

// A failed action without an error of its own shows its raw properties; a large one is cut too.
TEST_F(ActionRows, AFailedActionsLargeRawPropertiesAreCutWithAWayToSeeAll) {
  Shell s;
  s.action.set(item("BigFail", "Failed"));
  auto m = Mounted::mount(ShellRoot, s);
  // Nothing is clicked: the failure alone starts the fetch. The page is trimmed in the failure
  // output because it holds over a megabyte of text.
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-detail-cut").has_value(); })) << m->html().substr(0, 400);
  EXPECT_EQ(m->get(".action-detail-pre").text().size(), kDetailShownBytes);
  // The 1,228,800 bytes of kBig plus a little JSON around them come out as 1.2 MB. The closing
  // words are the button's label, which is part of the note's text.
  EXPECT_EQ(m->get(".action-detail-cut").text(), "Shown: the first 1.0 MB of 1.2 MB. Show all");
  m->get(".action-detail-cut button").click();
  // No settling is needed, as the full text was already fetched and only its display was cut.
  EXPECT_FALSE(m->find(".action-detail-cut"));
  EXPECT_NE(m->get(".action-detail-pre").text().find(kBig), std::string::npos);
}

TEST_F(ActionRows, TheDetailIsEscapedTextAndALargeOneIsCutWithItsSizeAndAWayToSeeAll) {
  Shell big;
  big.action.set(item("Big", "Succeeded"));
  auto m = Mounted::mount(ShellRoot, big);
  m->settle();
  m->get(".action-detail-btn[title=\"Show input / output\"]").click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-detail-cut").has_value(); })) << m->html().substr(0, 400);
  const std::string shown = m->get(".action-detail-pre").text();
  EXPECT_EQ(shown.size(), kDetailShownBytes);
  // The detail is indented JSON that starts with the action's name, and the cut keeps its
  // beginning.
  EXPECT_TRUE(shown.starts_with("{\n  \"name\": \"Big\""));
  const std::string note = m->get(".action-detail-cut").text();
  EXPECT_EQ(note, "Shown: the first 1.0 MB of 1.2 MB. Show all");
  m->get(".action-detail-cut button").click();
  EXPECT_FALSE(m->find(".action-detail-cut"));
  const std::string all = m->get(".action-detail-pre").text();
  // Longer than kBig because the JSON around it is shown too; the next check makes sure the long
  // run itself is unbroken.
  EXPECT_GT(all.size(), kBig.size());
  EXPECT_NE(all.find(kBig), std::string::npos);
  // Hiding and showing again keeps what was fetched.
  m->get(".action-detail-btn").click();
  EXPECT_FALSE(m->find(".action-detail-pre"));
  m->get(".action-detail-btn").click();
  EXPECT_TRUE(m->find(".action-detail-pre"));
  // Showing all, hiding and showing again all work from the first answer.
  EXPECT_EQ(requests_to("/runs/run1/actions/Big"), 1u);
}

TEST_F(ActionRows, InputsAndOutputsOfAChildAreShownAsText) {
  // The unary plus turns the lambda into a plain function pointer, the same kind of root as
  // ShellRoot. The entry keeps the real name, the label and the repetition apart, as for a child
  // of a loop.
  auto m = Mounted::mount(
      +[](ui::Scope&, const Shell&) {
        return action_row(
            ActionRowProps{ActionEntry{item("Compose", "Succeeded"), "[0] Compose", "000000", std::nullopt},
                           "orders",
                           "run1",
                           std::nullopt,
                           {},
                           1000,
                           false,
                           1});
      },
      Shell{});
  m->settle();
  EXPECT_EQ(m->get(".action-name").text(), "[0] Compose");
  m->get(".action-detail-btn[title=\"Show input / output\"]").click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-detail-pre").has_value(); })) << m->html();
  const std::string text = m->get(".action-detail-pre").text();
  EXPECT_NE(text.find("\"item\": \"<b>line-0</b>\""), std::string::npos) << text;
  // The tags must appear as characters in the text; a b element inside the block would mean that
  // the input had been taken as markup.
  EXPECT_FALSE(m->find(".action-detail-pre b"));
  // Depth 1, the last value in the props, gives an indent of 18px.
  EXPECT_EQ(m->get(".action-detail-pre").attr("style"), "padding-left:18px");
  EXPECT_EQ(requests_to("/runs/run1/actions/Compose/repetitions/000000"), 1u);
}

TEST_F(ActionRows, TheExportSaysWhenTheFileCouldNotBeWrittenAndACancelSaysNothing) {
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  platform::set_file_dialogs(dialogs);
  Shell s;
  s.action.set(item("Big", "Succeeded"));
  auto m = Mounted::mount(ShellRoot, s);
  m->settle();
  // The parent folder is never created, so opening the file for writing fails.
  const fs::path nowhere = dir / "missing-folder" / "big.txt";
  dialogs->push_answer(nowhere);
  auto save = [&] {
    m->get("button[title=\"Save this action's output to disk (auto-detects CSV / JSON / text)\"]").click();
  };
  save();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-export-note").has_value(); })) << m->html().substr(0, 300);
  EXPECT_EQ(m->get(".action-export-note").text(), "Not saved: could not write " + nowhere.string());
  EXPECT_EQ(m->get(".action-export-note").class_attr(), "action-export-note error");
  EXPECT_FALSE(fs::exists(nowhere));

  // Cancelled: the note goes, nothing is written.
  save();
  // No answer is queued this time, which the scripted dialog treats as a cancel. The old failure
  // note must disappear, or it would seem to belong to this attempt.
  ASSERT_TRUE(settle_until(*m, [&] { return !m->find(".action-export-note").has_value(); }));
  // The second call shows that the dialog did open and was then cancelled.
  EXPECT_EQ(dialogs->calls().size(), 2u);

  const fs::path ok = dir / "big.txt";
  dialogs->push_answer(ok);
  save();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-export-note").has_value(); }));
  EXPECT_EQ(m->get(".action-export-note").text(), "Saved to " + ok.string());
  // Read as binary so that no line-ending translation can alter what is compared.
  std::ifstream in(ok, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The output is an object whose body is a string. The file gets that string alone, without the
  // object around it, quotes or a cut: the display limit doesn't apply to exports.
  EXPECT_EQ(content, kBig);
}

TEST_F(ActionRows, AnActionWithoutOutputsSaysSoAndOpensNoDialog) {
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  platform::set_file_dialogs(dialogs);
  Shell s;
  // The scenario has no document for this name, so there is nothing to export.
  s.action.set(item("Nope", "Succeeded"));
  auto m = Mounted::mount(ShellRoot, s);
  m->settle();
  m->get("button[title=\"Save this action's output to disk (auto-detects CSV / JSON / text)\"]").click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".action-export-note").has_value(); }));
  EXPECT_EQ(m->get(".action-export-note").text(), "This action has no output to save.");
  EXPECT_EQ(m->get(".action-export-note").class_attr(), "action-export-note error");
  // The output is looked up before a path is asked for, so the user isn't made to choose a file
  // that would never be written.
  EXPECT_TRUE(dialogs->calls().empty());
}

}  // namespace
}  // namespace corvane::screens::run_detail
