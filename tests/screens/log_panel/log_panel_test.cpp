/*
 * Mounts the log panel over signals the test owns, pushes lines into them, and checks what each
 * tab shows, counts, hides, masks or scrolls to. Lines normally go from a signal through a settle
 * into the page, where they are read back by the tab's scroll id; the Azurite list is also filled
 * by a tailer that reads a file on another thread. Filter and pause belong to one tab each, so
 * tests switch tabs to show that these states stay apart. Time is the harness's own clock, which
 * must be advanced for the tailer to poll, with short real sleeps so its reads can finish.
 */
#include "screens/log_panel/log_panel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <thread>

#include "services/mock/events.h"
#include "support/test_support.h"
#include "ui/testing.h"

using namespace corvane;
using namespace corvane::screens;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;

namespace {

using Lines = std::vector<std::string>;

// The props get copies of these signals that share their state, so a test can write to a list or
// peek at it from outside the panel. on_clear_console holds this, so a Panel must not be moved
// once built.
struct Panel {
  corvane::testing::TempDir dir;
  ConsoleLog console;
  ui::Signal<Lines> azurite;
  ui::Signal<Lines> sb;
  ui::Signal<Lines> java;
  ui::Signal<Lines> sqldev;
  int cleared = 0;
  std::unique_ptr<Mounted> m;

  explicit Panel(std::string workspace = "") {
    LogPanelProps props{.workspace = std::move(workspace),
                        .console_log = console,
                        .azurite_log = azurite,
                        .sb_log = sb,
                        .java_log = java,
                        .sqldev_log = sqldev,
                        .on_clear_console =
                            [this] {
                              // The panel leaves emptying the console to its owner, and the
                              // counter shows how often it asked.
                              ++cleared;
                              console.set({});
                            },
                        .debug_log = dir / "debug.log"};
    m = Mounted::mount(LogPanel, std::move(props));
  }
  // The panel's tailer reads on the blocking pool; the harness must not go away while a
  // read is on its way back. Once a read has delivered this marker, the tailer sleeps on
  // the harness's clock and nothing is in flight.
  ~Panel() {
    std::ofstream(dir / "debug.log", std::ios::app) << "end of test\n";
    // The loop ends as soon as the marker is the newest Azurite line. Each pass moves the harness
    // clock by 500 ms to wake the tailer and sleeps 2 ms of real time for the pool; the bound
    // keeps a tailer that never delivers from hanging the test run.
    for (int i = 0; i < 2000; ++i) {
      if (!azurite.peek().empty() && azurite.peek().back() == "end of test") break;
      m->advance(std::chrono::milliseconds(500));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Settles after the update, so the page already shows the line when this returns. The time is
  // fixed, which lets tests compare it exactly.
  void log(std::string text, LogLevel level = LogLevel::Info) {
    console.update([&](std::vector<LogEntry>& l) { l.push_back({"10:00:00", std::move(text), level}); });
    m->settle();
  }
  void add(const ui::Signal<Lines>& s, std::vector<std::string> lines) {
    s.update([&](Lines& l) { l.insert(l.end(), lines.begin(), lines.end()); });
    m->settle();
  }
  // Matches the start of the label, because a tab that is not active may carry a count: "Java"
  // also finds "Java (2)". When nothing matches, the failure is recorded and the first tab stands
  // in, so that there is an element to return.
  El tab(const std::string& label_start) {
    for (auto& b : m->find_all(".log-tabs-left button"))
      if (b.text().starts_with(label_start)) return b;
    ADD_FAILURE() << "no tab " << label_start;
    return m->get(".log-tabs-left button");
  }
  // Takes just the message spans, so times are left out, and so is the Azurite polling summary,
  // which is a .log-line without such a span. Empty-state texts are message spans and do count.
  std::vector<std::string> messages(const std::string& scroll_id) {
    std::vector<std::string> out;
    for (auto& e : m->find_all("#" + scroll_id + " .log-line span.log-msg")) out.push_back(e.text());
    return out;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (auto& b : m->find_all(".log-tabs-left button")) out.push_back(b.text());
    return out;
  }
  std::vector<std::string> scripts() {
    std::vector<std::string> out;
    for (auto& j : m->sent_of("eval")) out.push_back(j.value("js", std::string()));
    return out;
  }
  El pause() { return m->get(".log-pause-btn"); }
  // Picked by its text, since the pause button sits in the same group of controls.
  El clear() {
    for (auto& b : m->find_all(".log-controls-right button"))
      if (b.text() == "Clear") return b;
    return m->get("button");
  }
};

TEST(LogPanel, PageStructure) {
  Panel p;
  EXPECT_TRUE(p.m->find("#log-panel #log-header .log-tabs-left"));
  EXPECT_TRUE(p.m->find("#log-panel #log-header .log-controls-right .log-filter-wrap input.log-filter-input"));
  // The tabs and the panes below do not share one order: Java comes before SQL Dev here, but
  // sql-log-scroll comes before java-log-scroll.
  EXPECT_EQ(p.labels(), (std::vector<std::string>{"Console", "Azurite", "Service Bus", "Java", "SQL Dev", "Mock"}));
  EXPECT_EQ(p.m->get(".log-tabs-left button").class_attr(), "log-tab active");
  std::vector<std::string> ids;
  for (auto& s : p.m->find_all(".log-tab-scroll")) {
    ids.push_back(*s.attr("id"));
    // All six panes are in the page at once and hidden by style, so messages() can read a tab that
    // is not active.
    EXPECT_EQ(s.attr("style"), ids.back() == "log-scroll" ? "" : "display:none");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"log-scroll", "az-log-scroll", "sb-log-scroll", "sql-log-scroll",
                                           "java-log-scroll", "mock-log-scroll"}));
  auto input = p.m->get(".log-filter-input");
  EXPECT_EQ(input.attr("type"), "text");
  EXPECT_EQ(input.attr("placeholder"), "Filter console…");
  EXPECT_FALSE(p.m->find(".log-filter-clear"));
  EXPECT_EQ(p.pause().class_attr(), "btn btn-small log-pause-btn");
  EXPECT_EQ(p.pause().attr("title"), "Pause — freeze display here");
  EXPECT_EQ(p.pause().text(), "⏸");
  EXPECT_EQ(p.clear().attr("style"), "background:#21262d;color:#8b949e");
  // Empty-state lines of the tabs that have one.
  EXPECT_EQ(p.messages("az-log-scroll"), Lines{"Waiting for Azurite debug.log…"});
  EXPECT_EQ(p.messages("sb-log-scroll"), Lines{"SB Emulator not running — start it from the toolbar."});
  EXPECT_EQ(p.messages("java-log-scroll"), Lines{"Java Functions not running — start them from the toolbar."});
  EXPECT_EQ(p.messages("sql-log-scroll"), Lines{"No SQL Dev activity yet — use SQL Dev Console in Connectors."});
  EXPECT_EQ(
      p.messages("mock-log-scroll"),
      Lines{"Click \"▶ Scan workspace\" to discover external HTTP dependencies. Results cached under .vesk-cache/."});
  // The console has no empty-state line, unlike the other five tabs.
  EXPECT_TRUE(p.messages("log-scroll").empty());
}

TEST(LogPanel, SwitchingTabsOnlyChangesStylesAndControls) {
  Panel p;
  p.tab("Java").click();
  EXPECT_EQ(p.m->get("#java-log-scroll").attr("style"), "");
  EXPECT_EQ(p.m->get("#log-scroll").attr("style"), "display:none");
  EXPECT_EQ(p.m->get(".log-filter-input").attr("placeholder"), "Filter Java…");
  EXPECT_EQ(p.tab("Java").class_attr(), "log-tab active");
  EXPECT_EQ(p.m->find_all(".log-tab-scroll").size(), 6u);
}

TEST(LogPanel, ConsoleHidesNoiseAndServiceBusFoldsIt) {
  Panel p;
  p.log("Host started", LogLevel::Success);
  // A stack frame and download progress are dropped from the console and appear nowhere else. The
  // two Service Bus errors that follow are dropped there too, but move to the Service Bus tab
  // under a divider.
  p.log("   at Foo.Bar()");
  p.log("Progress (1): 4 kB");
  p.log("An unhandled exception occurred in the message batch receive loop", LogLevel::Error);
  p.log("ServiceProviderActionJob serviceBus failed", LogLevel::Error);
  EXPECT_EQ(p.messages("log-scroll"), Lines{"Host started"});
  EXPECT_EQ(p.m->get("#log-scroll .log-line span.log-msg").class_attr(), "log-msg ok");
  EXPECT_EQ(p.m->get("#log-scroll .log-line span.log-time").text(), "10:00:00");
  p.add(p.sb, {"10:00:00 Emulator is ready", "10:00:00 queue q1 created", "10:00:00 ERROR x error y"});
  // Three lines of its own plus the two taken over from the console make 5; the divider is not
  // counted, and neither are the two lines hidden everywhere.
  EXPECT_EQ(p.labels()[2], "Service Bus (5)");
  p.tab("Service Bus").click();
  EXPECT_EQ(p.labels()[2], "Service Bus");
  EXPECT_EQ(p.messages("sb-log-scroll"),
            (Lines{"Emulator is ready", "queue q1 created", "ERROR x error y", "── func Service Bus noise ──",
                   "An unhandled exception occurred in the message batch receive loop",
                   "ServiceProviderActionJob serviceBus failed"}));
}

TEST(LogPanel, ServiceBusWithOnlyConsoleNoise) {
  Panel p;
  p.log("onNewMessagesFromQueueSession failed");
  // The empty-state line depends on the tab's own list alone, so it stays even when console noise
  // is shown below it.
  EXPECT_EQ(p.messages("sb-log-scroll"),
            (Lines{"SB Emulator not running — start it from the toolbar.", "── func Service Bus noise ──",
                   "onNewMessagesFromQueueSession failed"}));
}

TEST(LogPanel, FabricLinesBecomeOneCount) {
  Panel p;
  Lines lines;
  // 0, 3, 6 and 9 become BufferQueue lines, which are folded into one count of 4. The other six
  // stay in order, and the count comes last, so seven rows are shown.
  for (int i = 0; i < 10; ++i)
    lines.push_back(i % 3 == 0 ? fmt::format("10:00:00 BufferQueue {}", i) : fmt::format("10:00:00 line {}", i));
  p.add(p.sb, lines);
  auto shown = p.messages("sb-log-scroll");
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[0], "line 1");
  EXPECT_EQ(shown[6], "4 internal Windows Fabric / SQL Edge lines hidden (expected on Linux — do not affect AMQP)");
}

TEST(LogPanel, LabelsCountLiveListsWhenNotActive) {
  Panel p;
  p.add(p.java, {"a", "b"});
  Lines sql;
  // Goes past 1000 so that the label is seen to give the real length of the list, without a cap or
  // a shortened number.
  for (int i = 0; i < 1001; ++i) sql.push_back(fmt::format("10:00:00   ▸ (L{}) SELECT 1", i));
  p.add(p.sqldev, sql);
  EXPECT_EQ(p.labels(),
            (std::vector<std::string>{"Console", "Azurite", "Service Bus", "Java (2)", "SQL Dev (1001)", "Mock"}));
  p.tab("SQL Dev").click();
  EXPECT_EQ(p.labels()[4], "SQL Dev");
  EXPECT_EQ(p.m->get("#sql-log-scroll .log-line span.log-time").text(), "10:00:00");
}

TEST(LogPanel, FilterIsCaseBlindPerTabAndClearable) {
  Panel p;
  p.log("Host error: timeout", LogLevel::Error);
  p.log("Host started");
  p.m->get(".log-filter-input").input("ERROR");
  EXPECT_EQ(p.messages("log-scroll"), Lines{"Host error: timeout"});
  p.log("10:00:00 other");  // the time is never matched
  EXPECT_EQ(p.messages("log-scroll"), Lines{"Host error: timeout"});
  EXPECT_EQ(p.m->get(".log-filter-input").attr("value"), "ERROR");
  // Another tab has its own filter; a filter matching nothing shows the empty state.
  p.add(p.java, {"[INFO] BUILD SUCCESS"});
  p.tab("Java").click();
  EXPECT_EQ(p.m->get(".log-filter-input").attr("value"), "");
  p.m->get(".log-filter-input").input("nothing");
  // The list holds a line, yet the empty-state text appears, because it goes by the rows left
  // after filtering.
  EXPECT_EQ(p.messages("java-log-scroll"), Lines{"Java Functions not running — start them from the toolbar."});
  auto x = p.m->get(".log-filter-clear");
  EXPECT_EQ(x.attr("title"), "Clear filter");
  EXPECT_EQ(x.text(), "×");
  x.click();
  // The "[INFO] " prefix is taken off for display.
  EXPECT_EQ(p.messages("java-log-scroll"), Lines{"BUILD SUCCESS"});
  p.tab("Console").click();
  // The console's own filter is still in force after the visit to Java: "Host started" stays
  // hidden.
  EXPECT_EQ(p.messages("log-scroll"), Lines{"Host error: timeout"});
}

TEST(LogPanel, PauseFreezesCountsAndResumeShowsTheNewLines) {
  Panel p;
  p.log("one");
  p.pause().click();
  EXPECT_EQ(p.pause().class_attr(), "btn btn-small log-pause-btn paused");
  EXPECT_EQ(p.pause().attr("title"), "Resume — scroll to live tail");
  EXPECT_EQ(p.pause().text(), "▶");
  EXPECT_TRUE(p.m->find(".log-tabs-left button .log-paused-badge"));
  // Drops the scripts sent so far, as each line logged before the pause may have scrolled the tab.
  p.m->clear_sent();
  for (int i = 0; i < 5; ++i) p.log(fmt::format("new {}", i));
  p.log("   at Hidden.Frame()");  // a hidden kind doesn't count
  EXPECT_EQ(p.messages("log-scroll"), Lines{"one"});
  // Six lines arrived, but the stack frame is of a kind the console hides, so the badge counts
  // five.
  EXPECT_EQ(p.m->get(".log-pause-btn .log-new-count").text(), "+5");
  for (auto& js : p.scripts()) EXPECT_EQ(js.find("'log-scroll'"), std::string::npos) << "a paused tab never scrolls";
  // A filter on a paused tab filters the snapshot.
  p.m->get(".log-filter-input").input("new");
  // The snapshot holds just "one". The five "new" lines are in the list but not in the snapshot,
  // so nothing matches.
  EXPECT_TRUE(p.messages("log-scroll").empty());
  p.m->get(".log-filter-clear").click();
  p.pause().click();
  // "one" and the five new lines; the hidden frame is still left out.
  EXPECT_EQ(p.messages("log-scroll").size(), 6u);
  EXPECT_EQ(p.pause().text(), "⏸");
  const auto s = p.scripts();
  EXPECT_NE(std::find(s.begin(), s.end(), log_scroll_script("log-scroll")), s.end()) << "resuming scrolls";
}

TEST(LogPanel, TabClickScrollsOnlyALiveTab) {
  Panel p;
  p.tab("Java").click();
  p.pause().click();
  p.tab("Console").click();
  // Must come after the click on Console, which is live and may scroll. From here on, scripts can
  // stem only from the two clicks below: returning to the paused Java tab sends none, opening SQL
  // Dev sends exactly one.
  p.m->clear_sent();
  p.tab("Java").click();
  EXPECT_TRUE(p.scripts().empty());
  p.tab("SQL Dev").click();
  EXPECT_EQ(p.scripts(), Lines{log_scroll_script("sql-log-scroll")});
}

TEST(LogPanel, ClearEmptiesTheTabsListAndResumesIt) {
  Panel p;
  p.add(p.sb, {"a", "b"});
  p.log("x");
  p.tab("Service Bus").click();
  p.pause().click();
  p.clear().click();
  // Clearing the Service Bus tab empties two lists, since the tab also shows noise taken from the
  // console; left in place, those lines would come straight back. Clearing Java further down
  // leaves the console alone, so cleared stays at 1.
  EXPECT_TRUE(p.sb.peek().empty());
  EXPECT_TRUE(p.console.peek().empty());
  EXPECT_EQ(p.cleared, 1);
  EXPECT_EQ(p.pause().text(), "⏸");
  p.add(p.java, {"j"});
  p.tab("Java").click();
  p.m->get(".log-filter-input").input("j");
  p.clear().click();
  EXPECT_TRUE(p.java.peek().empty());
  EXPECT_EQ(p.m->get(".log-filter-input").attr("value"), "j");  // the filter stays
  EXPECT_EQ(p.cleared, 1);
}

TEST(LogPanel, AzuriteSummary) {
  Panel p;
  // Builds an access-log line for one trigger's table poll. The summary shows the name behind
  // "WHEN" in the row key, so poll("a") and poll("b") are folded into "Polling: a, b" and count as
  // two noise lines.
  auto poll = [](const char* trigger) {
    return fmt::format(
        "127.0.0.1 - - [x] \"GET /devstoreaccount1/flowxjobdefinitions(RowKey='FlowTriggerJob-WHEN{}') HTTP/1.1\" 200 -",
        trigger);
  };
  p.add(p.azurite, {poll("a"), poll("b"), "2026-12-15T15:19:09.232Z \t info: Azurite Blob service is starting"});
  auto summary = p.m->get("#az-log-scroll .az-poll-summary");
  EXPECT_EQ(summary.class_attr(), "log-line az-poll-summary");
  EXPECT_EQ(summary.text(), "📡Polling: a, b(2 noise lines hidden)");
  EXPECT_EQ(p.m->find_all("#az-log-scroll .az-poll-queue").size(), 2u);
  // Separators stand between names, so two names need one.
  EXPECT_EQ(p.m->find_all("#az-log-scroll .az-poll-sep").size(), 1u);
  EXPECT_EQ(p.messages("az-log-scroll"), Lines{"info: Azurite Blob service is starting"});
  // Taken from the ISO stamp at the start of the line: 2026-12-15T15:19:09.232Z is cut down to its
  // time of day.
  EXPECT_EQ(p.m->get("#az-log-scroll .log-line span.log-time").text(), "15:19:09");
}

TEST(LogPanel, AzuriteWithoutFoldShowsNoSummary) {
  Panel p;
  p.add(p.azurite, {"just one line"});
  EXPECT_FALSE(p.m->find("#az-log-scroll .az-poll-summary"));
}

TEST(LogPanel, SecretsShowMasked) {
  Panel p;
  p.log("AzureWebJobsStorage=DefaultEndpointsProtocol=https;AccountName=a;AccountKey=SuperSecret==;");
  p.log("🎭 → GET https://h/api/run?code=hostkey123");
  p.add(p.java, {"jdbc Password=hunter2;"});
  // Searches the whole page, so the Java pane is covered although it is hidden. The mask has to
  // work on every tab, not just the one in view.
  const auto html = p.m->html();
  EXPECT_EQ(html.find("SuperSecret"), std::string::npos);
  EXPECT_EQ(html.find("hostkey123"), std::string::npos);
  EXPECT_EQ(html.find("hunter2"), std::string::npos);
  // Only the value is masked; the address and the name of the parameter stay readable.
  EXPECT_EQ(p.messages("log-scroll")[1], "🎭 → GET https://h/api/run?code=***");
}

// Takes the path a mock server event follows: formatted into a text and a level, pushed to the
// console list, then shown. The formatter may return nothing, hence the assertion before the
// result is used.
TEST(LogPanel, MockServerEventsReachTheConsoleTab) {
  Panel p;
  for (const auto& ev :
       {MockEvent{MockEvent::Info{"Mock server listening on http://127.0.0.1:7123", MockWarningLevel::Info}},
        MockEvent{MockEvent::Request{"1", "GET", "/api?code", {}, {}}}}) {
    auto line = format_mock_event(ev);
    ASSERT_TRUE(line);
    push_log(p.console, line->first, line->second);
  }
  p.m->settle();
  auto shown = p.messages("log-scroll");
  ASSERT_EQ(shown.size(), 2u);
  for (auto& s : shown) EXPECT_TRUE(s.starts_with("🎭 ")) << s;
}

TEST(LogPanel, RowsKeepTheirKeysWhenLinesArriveAndOldOnesGo) {
  Panel p;
  for (int i = 0; i < 3; ++i) p.log(fmt::format("line {}", i));
  auto keys = [&] {
    std::vector<std::string> out;
    for (auto& r : p.m->find_all("#log-scroll .log-line")) out.push_back(*r.attr("data-key"));
    return out;
  };
  const auto before = keys();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_NE(before[0], before[1]);
  // Both changes are made in one update, so the list has three lines before and after, and its
  // length alone can't tell that it changed. A key must go with its line: the old second and third
  // keys move up, and the new line gets one not seen before.
  p.console.update([](std::vector<LogEntry>& l) {
    l.erase(l.begin());
    l.push_back({"10:00:01", "line 3", LogLevel::Info});
  });
  p.m->settle();
  const auto after = keys();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_EQ(after[1], before[2]);
  EXPECT_TRUE(std::find(before.begin(), before.end(), after[2]) == before.end());
}

TEST(LogPanel, AppendingALineRendersOnlyItsTab) {
  Panel p;
  p.log("console-only-text");
  // Leaves only what the Java line causes, since the console text was itself sent in an earlier
  // patch.
  p.m->clear_sent();
  p.add(p.java, {"[INFO] java line"});
  // The patch carries the new Java row and the header's count, not the console's rows.
  std::string patch;
  for (auto& j : p.m->sent_of("patch")) patch += j.dump();
  EXPECT_NE(patch.find("java line"), std::string::npos);
  EXPECT_EQ(patch.find("console-only-text"), std::string::npos);
  // dump() escapes quotes inside strings, so the text searched for has to contain the backslashes
  // as well.
  EXPECT_EQ(patch.find("id=\\\"log-scroll\\\""), std::string::npos);
}

// Long tabs put only the rows around their view in the page, made as the list asks for
// them; what the rows show must still be the tab's lines: the newest last, the filter
// over every line, a paused tab's frozen copy, each row's key the one its line keeps.
TEST(LogPanel, LongTabsShowTheirLinesInAWindow) {
  // The same steps run on the console, which holds entries with a level, and on Java, which holds
  // plain strings.
  struct Case {
    const char* tab;
    const char* scroll_id;
    bool console;
  };
  for (const Case c : {Case{"Console", "log-scroll", true}, Case{"Java", "java-log-scroll", false}}) {
    SCOPED_TRACE(c.tab);
    Panel p;
    // Adds the lines from up to but not including to, in one update, so fill(2000, 2001) adds a
    // single line.
    auto fill = [&](int from, int to) {
      if (c.console) {
        p.console.update([&](std::vector<LogEntry>& l) {
          for (int i = from; i < to; ++i) l.push_back({"10:00:00", fmt::format("host line {}", i), LogLevel::Info});
        });
        p.m->settle();
      } else {
        Lines lines;
        for (int i = from; i < to; ++i) lines.push_back(fmt::format("[INFO] host line {}", i));
        p.add(p.java, lines);
      }
    };
    fill(0, 2000);
    if (!c.console) p.tab("Java").click();
    const std::string box = std::string("#") + c.scroll_id;
    // data-rows gives the number of rows the tab has in total, however few of them are in the
    // page.
    EXPECT_EQ(p.m->get(box).attr("data-rows"), "2000");
    auto shown = p.messages(c.scroll_id);
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), 200u) << "only a window of the rows is in the page";
    EXPECT_EQ(shown.back(), "host line 1999");

    // A new line is the last row, and the scroll that follows it names that row's key.
    p.m->clear_sent();
    // The list is now 2001 long, and its newest line must be both the last row in the page and the
    // one the scroll script names by key.
    fill(2000, 2001);
    shown = p.messages(c.scroll_id);
    EXPECT_EQ(shown.back(), "host line 2000");
    const auto rows = p.m->find_all(box + " .log-line");
    const std::string newest_key = *rows.back().attr("data-key");
    bool named = false;
    for (auto& js : p.scripts()) named = named || js.find(newest_key) != std::string::npos;
    EXPECT_TRUE(named) << "no scroll to " << newest_key;

    // The filter runs over every line, not only those in the page.
    p.m->get(".log-filter-input").input("host line 7");
    EXPECT_EQ(p.messages(c.scroll_id).front(), "host line 7");
    EXPECT_EQ(p.m->get(box).attr("data-rows"), "111");  // 7, 70-79, 700-799
    p.m->get(".log-filter-clear").click();

    // Paused, the tab keeps showing what it showed; the lines that came meanwhile show on resume.
    p.pause().click();
    // Adds 2001 and 2002 behind the pause. The frozen copy ends at 2000 and has 2001 rows;
    // resuming shows all 2003.
    fill(2001, 2003);
    EXPECT_EQ(p.messages(c.scroll_id).back(), "host line 2000");
    EXPECT_EQ(p.m->get(box).attr("data-rows"), "2001");
    p.pause().click();
    EXPECT_EQ(p.messages(c.scroll_id).back(), "host line 2002");
    EXPECT_EQ(p.m->get(box).attr("data-rows"), "2003");
  }
}

TEST(LogPanel, TailerFillsTheAzuriteTab) {
  Panel p;
  std::ofstream(p.dir / "debug.log") << "2026-12-15T15:19:09.232Z \t info: Azurite Blob service is starting\n";
  // Advancing the clock lets the tailer poll, the sleep gives its read real time to finish, and
  // settling brings the result into the panel. It ends at the first line, or after 400 passes,
  // when the assertion below fails.
  for (int i = 0; i < 400 && p.azurite.peek().empty(); ++i) {
    p.m->advance(std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    p.m->settle();
  }
  ASSERT_EQ(p.azurite.peek().size(), 1u);
  EXPECT_EQ(p.messages("az-log-scroll"), Lines{"info: Azurite Blob service is starting"});
}

TEST(LogPanel, MockScanWithoutWorkspace) {
  // A workspace made of blanks is treated as none, so no scan starts and the button stays usable.
  Panel p("   ");
  p.tab("Mock").click();
  p.m->get("#mock-log-scroll button").click();
  auto shown = p.messages("mock-log-scroll");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "⚠ No workspace selected — pick one in the Workspaces tab first.");
  EXPECT_EQ(p.m->get("#mock-log-scroll .log-line span.log-msg").class_attr(), "log-msg warn");
  EXPECT_FALSE(p.m->get("#mock-log-scroll button").attr("disabled"));
}

// The scan button is disabled while a scan runs, so the scan has ended once it is enabled again.
// Call this after the click has taken effect, or it returns at once. It gives up after 1000 passes
// of 5 ms or more.
void wait_scan(Panel& p) {
  for (int i = 0; i < 1000; ++i) {
    p.m->settle();
    if (!p.m->get("#mock-log-scroll button").attr("disabled")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the scan never ended";
}

TEST(LogPanel, MockScanReportsCountsAndTheFirst50Warnings) {
  corvane::testing::TempDir ws;
  std::string actions = "{";
  // Sixty actions, each with its own address, go beyond the 50 warnings shown. The two-digit names
  // keep text order equal to number order, so A00 is the first whether sorted or not.
  for (int i = 0; i < 60; ++i) {
    if (i) actions += ",";
    actions +=
        fmt::format(R"J("A{:02}":{{"type":"Http","inputs":{{"method":"GET","uri":"https://example.com/{}"}}}})J", i, i);
  }
  actions += "}";
  corvane::testing::write_file(ws / "local.settings.json", R"({"Values":{"X":"1"}})");
  // The text closes the definition and the root object; the actions object was already closed
  // above.
  corvane::testing::write_file(ws / "flow/workflow.json",
                               R"J({"definition":{"triggers":{},"actions":)J" + actions + "}}");
  Panel p(ws.path().string());
  p.tab("Mock").click();
  p.m->get("#mock-log-scroll button").click();
  // Disabled as soon as the click returns, which is what wait_scan relies on.
  EXPECT_TRUE(p.m->get("#mock-log-scroll button").attr("disabled"));
  wait_scan(p);
  auto shown = p.messages("mock-log-scroll");
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], fmt::format("▶ Scanning {}…", ws.path().string()));
  EXPECT_TRUE(shown[1].starts_with("✓ 60 endpoints, 1 settings, ")) << shown[1];
  std::size_t warn_lines = 0;
  // Warnings are the lines that start with "[", as in "[Warn] flow/A00: ...".
  for (auto& s : shown) warn_lines += s.starts_with("[") ? 1 : 0;
  EXPECT_EQ(warn_lines, 50u);
  // One line for the start, one for the counts and 50 warnings make 52. The ten warnings left out
  // get no line of their own.
  EXPECT_EQ(shown.size(), 52u);
  EXPECT_TRUE(shown[2].starts_with("[Warn] flow/A00: ")) << shown[2];
  auto status = p.m->get("#mock-log-scroll span").text();
  EXPECT_TRUE(status.starts_with("Scan: 60 endpoints, 1 settings, ")) << status;
  EXPECT_TRUE(status.ends_with((ws / ".vesk-cache/mock-contract.json").string())) << status;
  EXPECT_EQ(p.labels()[5], "Mock");
  p.tab("Console").click();
  // The count appears when the tab is no longer active and includes every line of the scan, here
  // 52.
  EXPECT_EQ(p.labels()[5], fmt::format("Mock ({})", shown.size()));

  // A failed scan keeps the status of the successful one.
  std::filesystem::remove(ws / "local.settings.json");
  p.tab("Mock").click();
  p.m->get("#mock-log-scroll button").click();
  wait_scan(p);
  shown = p.messages("mock-log-scroll");
  EXPECT_EQ(shown.back(), "✗ Scan failed: local.settings.json missing — is this a Logic Apps workspace?");
  EXPECT_EQ(p.m->get("#mock-log-scroll span").text(), status);
}

}  // namespace

// A filtered tab's rows follow its list however it changes: lines added at the end, the
// oldest dropped, the whole list replaced by one as long, the newest removed, all cleared.
TEST(LogPanel, FilteredTabsFollowEveryChangeOfTheirList) {
  // The count line is expected under the filter "KEEP" although it does not contain that word: the
  // filter picks the folded lines, not the line that counts them.
  const std::string fabric =
      "1 internal Windows Fabric / SQL Edge lines hidden (expected on Linux — do not affect AMQP)";
  struct Step {
    const char* what;
    std::function<void(Lines&, const std::string& prefix)> change;
    Lines java;  // the rows shown; the Service Bus tab folds the fabric line
    Lines sb;
  };
  // The steps build on each other and must run in this order on one panel: each change starts from
  // the list the previous step left, and the expected rows follow from that whole list.
  const std::vector<Step> steps = {
      {"appended",
       [](Lines& l, const std::string& p) {
         l.insert(l.end(), {p + "keep 1", p + "drop 2", p + "keep BufferQueue 3"});
       },
       {"keep 1", "keep BufferQueue 3"},
       {"keep 1", fabric}},
      {"appended again",
       [](Lines& l, const std::string& p) { l.push_back(p + "keep 4"); },
       {"keep 1", "keep BufferQueue 3", "keep 4"},
       {"keep 1", "keep 4", fabric}},
      {"oldest dropped",
       [](Lines& l, const std::string& p) {
         // One line goes and one comes, so the list still has four lines although its content
         // moved. "keep 1" disappears, and the dropped "drop 2" was never shown.
         l.erase(l.begin());
         l.push_back(p + "keep 5");
       },
       {"keep BufferQueue 3", "keep 4", "keep 5"},
       {"keep 4", "keep 5", fabric}},
      {"replaced whole",
       [](Lines& l, const std::string& p) {
         // Four lines again, as before the change, but none of them is the same. Rows kept because
         // the length matched would be stale.
         l = {p + "keep a", p + "drop b", p + "drop c", p + "keep d"};
       },
       {"keep a", "keep d"},
       {"keep a", "keep d"}},
      {"newest removed", [](Lines& l, const std::string&) { l.pop_back(); }, {"keep a"}, {"keep a"}},
      {"cleared",
       [](Lines& l, const std::string&) { l.clear(); },
       {"Java Functions not running — start them from the toolbar."},
       {"SB Emulator not running — start it from the toolbar."}},
  };
  for (const bool sb : {false, true}) {
    SCOPED_TRACE(sb ? "Service Bus" : "Java");
    Panel p;
    // A reference to the signal, so the updates below reach the list the panel watches.
    const auto& list = sb ? p.sb : p.java;
    // A prefix the tab strips for display, a time or a level, so both tabs show the same plain
    // texts. It must not contain the filter word.
    const std::string prefix = sb ? "10:00:00 " : "[INFO] ";
    const std::string scroll = sb ? "sb-log-scroll" : "java-log-scroll";
    p.tab(sb ? "Service Bus" : "Java").click();
    // Upper case on purpose, as matching ignores case. It is set while the list is empty and stays
    // set through all the steps.
    p.m->get(".log-filter-input").input("KEEP");
    for (const auto& s : steps) {
      SCOPED_TRACE(s.what);
      list.update([&](Lines& l) { s.change(l, prefix); });
      p.m->settle();
      EXPECT_EQ(p.messages(scroll), sb ? s.sb : s.java);
    }
  }
}
