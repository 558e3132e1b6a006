// The Functions panel in the component harness: the file list walked off the UI thread,
// the first file chosen by itself, the plain source before its highlighted markup, a late
// highlight for a file no longer shown, Copy with its 2-second reset, and the Java button.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/dialogs.h"
#include "screens/func_panel/func_panel.h"
#include "screens/screens_support.h"
#include "support/test_support.h"
#include "ui/clock.h"
#include "ui/testing.h"

namespace corvane::screens {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::testing::Mounted;
using testing::settle_until;

// Gives every panel its own ManagedProcess and sets the status before the mount, so the first
// render already shows it. A test that keeps its copy of the props can still reach the mounted
// panel: JavaButtonFollowsTheStatus sets java_status and reads logs through it.
FuncPanelProps props_for(const fs::path& folder, ServiceStatus status = ServiceStatus::Stopped) {
  FuncPanelProps p{folder.string(), {}, std::make_shared<ManagedProcess>(), {}, {}};
  p.java_status.set(status);
  return p;
}

TEST(FuncPanel, EmptyFolder) {
  testing::TempDir dir;
  // "missing" is never created, so the walk meets a path that does not exist. That must end in the
  // same empty state as a folder without sources.
  auto m = Mounted::mount(FuncPanel, props_for(dir / "missing"));
  ASSERT_TRUE(settle_until(*m, [&] { return m->find("#workflow-list .empty-state").has_value(); }));
  EXPECT_EQ(m->get("#wf-title-row h2").text(), "Functions (0)");
  EXPECT_EQ(m->get("#workflow-list .empty-state").text(), "No source files found.");
  EXPECT_EQ(m->get(".func-source-label").text(), "No file selected");
  EXPECT_EQ(m->get(".func-source-label").attr("style"), "opacity:0.35");
  // The Copy and Open buttons belong to a chosen file, so with an empty list they are absent
  // rather than disabled.
  EXPECT_FALSE(m->find("button[title=\"Copy to clipboard\"]"));
  EXPECT_FALSE(m->find("button[title=\"Open in editor\"]"));
  EXPECT_EQ(m->get(".detail-empty p").text(), "Select a file to view its source");
  EXPECT_EQ(m->get("#wf-title-row span").class_attr(), "dot stopped");
  EXPECT_EQ(m->get(".func-status-label").text(), "Not running");
}

TEST(FuncPanel, PlainSourceFirstThenItsHighlightAndALateHighlightIsDropped) {
  testing::TempDir dir;
  testing::write_file(dir / "a/Same.java", "class A {}\n");
  testing::write_file(dir / "b/Same.java", "class B <x> {}\n");
  testing::write_file(dir / "c.py", "print(1)\n");
  auto m = Mounted::mount(FuncPanel, props_for(dir.path()));
  // The test then sends the replies itself with page_message, in the order it needs.
  m->answer_evals(false);  // the page holds its answers back
  ASSERT_TRUE(settle_until(
      *m, [&] { return m->find("#func-source-pre").has_value() && !m->get("#func-source-pre").text().empty(); }));
  // Two rows with the same name; only the chosen one is marked.
  auto rows = m->find_all(".workflow-item .workflow-name");
  // Ends the test on a wrong count, because the rows are read by index below. The third row is
  // c.py.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text(), "Same.java");
  EXPECT_EQ(rows[1].text(), "Same.java");
  // Matching the selection by name would mark both Same.java rows and give 2 here.
  EXPECT_EQ(m->find_all(".workflow-item.selected").size(), 1u);
  EXPECT_EQ(m->get(".func-source-label").text(), "☕ Same.java");
  // The walk's order decides which of the two comes first.
  const std::string first = m->get("#func-source-pre").text();
  // Takes whichever body is not on screen. The `<x>` in class B must come back from text()
  // unchanged, so the plain source has to be escaped before it goes into the page.
  const std::string second = first == "class A {}\n" ? "class B <x> {}\n" : "class A {}\n";
  ASSERT_TRUE(first == "class A {}\n" || first == "class B <x> {}\n") << first;
  const auto evals = m->sent_of("eval");
  ASSERT_EQ(evals.size(), 1u);
  const std::string js = evals[0].value("js", std::string());
  // The highlighter is loaded by a relative path, and the check for "cdnjs" below rules out
  // fetching it from that host.
  EXPECT_NE(js.find("a/highlight.js/11.9.0/highlight.min.js"), std::string::npos);
  EXPECT_NE(js.find("\"java\""), std::string::npos);
  EXPECT_EQ(js.find("cdnjs"), std::string::npos);

  // The second file is chosen before the first file's markup comes back.
  m->find_all(".workflow-item")[1].click();
  // Waiting for the other body proves that the panel has moved on before the first file's reply is
  // delivered.
  ASSERT_TRUE(settle_until(*m, [&] { return m->get("#func-source-pre").text() == second; }));
  const auto evals2 = m->sent_of("eval");
  ASSERT_EQ(evals2.size(), 2u);
  // The reply carries the id of the first request, which is how an answer is matched to the file
  // it was asked for.
  m->page_message(
      {{"t", "reply"}, {"id", evals2[0]["id"]}, {"ok", true}, {"v", "<span class=\"hljs-keyword\">A</span>"}});
  m->settle();
  // The settle above gives the late reply its chance to be applied; without it this check would
  // pass before the reply was handled.
  EXPECT_FALSE(m->find("#func-source-pre .hljs-keyword")) << m->html();
  EXPECT_EQ(m->get("#func-source-pre").text(), second);
  m->page_message(
      {{"t", "reply"}, {"id", evals2[1]["id"]}, {"ok", true}, {"v", "<span class=\"hljs-keyword\">class</span> Z"}});
  m->settle();
  EXPECT_TRUE(m->find("#func-source-pre .hljs-keyword")) << m->html();
  // Neither file contains "Z", so this text can only come from the second reply. The span is
  // missing from it because the reply is inserted as markup, not as text.
  EXPECT_EQ(m->get("#func-source-pre").text(), "class Z");
}

// A page without the library answers null: the plain source stays, never the text "null".
TEST(FuncPanel, AnAnswerThatIsNotTextLeavesThePlainSource) {
  testing::TempDir dir;
  testing::write_file(dir / "x.ts", "let a = 1;\n");
  // The third argument answers the evals of this mount, and Json() is a JSON null.
  auto m = Mounted::mount(FuncPanel, props_for(dir.path()),
                          [](const std::string&) -> std::expected<Json, std::string> { return Json(); });
  // The request has to be out before the settle, or the text below would be checked before any
  // answer had arrived.
  ASSERT_TRUE(settle_until(*m, [&] { return !m->sent_of("eval").empty(); }));
  m->settle();
  EXPECT_EQ(m->get("#func-source-pre").text(), "let a = 1;\n");
}

TEST(FuncPanel, CopyWritesTheRawTextAndResetsAfterTwoSeconds) {
  testing::TempDir dir;
  testing::write_file(dir / "x.ts", "let a = 1 < 2;\n");
  // An in-memory clipboard lets the test read back what was copied. It is installed before the
  // mount and taken out again at the end, because the setting is not tied to one panel.
  auto clip = std::make_shared<platform::MemoryClipboard>();
  platform::set_clipboard(clip);
  auto m = Mounted::mount(FuncPanel, props_for(dir.path()),
                          [](const std::string&) -> std::expected<Json, std::string> { return Json("<i>let</i> a"); });
  // Once the markup is in, the panel shows "let a" while the file holds "let a = 1 < 2;". The
  // clipboard check below can therefore tell the raw text from the displayed one.
  ASSERT_TRUE(settle_until(*m, [&] { return m->find("#func-source-pre i").has_value(); })) << m->html();
  m->get("button[title=\"Copy to clipboard\"]").click();
  // The 2 s start once the clipboard is written: the clock moves only after that wait began.
  const auto reset_at = ui::Clock::now() + 2s;
  // Equality works because the test's clock stands still until advance() is called, so the
  // deadline is exactly now plus 2 s.
  ASSERT_TRUE(settle_until(*m, [&] { return ui::Clock::next_deadline() == reset_at; }));
  EXPECT_EQ(clip->text(), std::optional<std::string>("let a = 1 < 2;\n"));
  EXPECT_EQ(m->get("button[title=\"Copy to clipboard\"]").text(), "✅ Copied");
  m->advance(1900ms);
  EXPECT_EQ(m->get("button[title=\"Copy to clipboard\"]").text(), "✅ Copied");
  // 1900 ms and 200 ms add up to 2100 ms, just past the 2000 ms deadline; the check before it was
  // 100 ms short.
  m->advance(200ms);
  EXPECT_EQ(m->get("button[title=\"Copy to clipboard\"]").text(), "❐ Copy");
  platform::set_clipboard(nullptr);
}

TEST(FuncPanel, CopyWaitsForTheChosenFilesText) {
  testing::TempDir dir;
  // A pipe holds the read back until the test writes the text.
  const fs::path pipe = dir / "a.js";
  // Opening a FIFO for reading blocks until something opens it for writing. The file can be listed
  // and chosen while its text stays unread.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto m = Mounted::mount(FuncPanel, props_for(dir.path()));
  ASSERT_TRUE(settle_until(*m, [&] { return m->find("button[title=\"Copy to clipboard\"]").has_value(); }));
  EXPECT_TRUE(m->get("button[title=\"Copy to clipboard\"]").attr("disabled").has_value())
      << "no text to copy yet: " << m->html();
  // Opening for writing blocks in turn until the panel's reader is there, so it runs on a thread
  // of its own while the main thread keeps the panel going. Closing the descriptor gives the
  // reader its end of file.
  std::thread writer([&] {
    int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, "let b = 2;\n", 11);
    ::close(fd);
  });
  ASSERT_TRUE(settle_until(
      *m, [&] { return m->find("#func-source-pre").has_value() && !m->get("#func-source-pre").text().empty(); }));
  writer.join();
  EXPECT_FALSE(m->get("button[title=\"Copy to clipboard\"]").attr("disabled").has_value());
}

TEST(FuncPanel, JavaButtonFollowsTheStatus) {
  testing::TempDir dir;
  auto p = props_for(dir / "none");
  auto m = Mounted::mount(FuncPanel, p);
  m->settle();
  auto b = m->get(".func-source-header button");
  EXPECT_EQ(b.text(), "▶ Run");
  // The whole class attribute is compared, so a leftover class from another state would fail as
  // well.
  EXPECT_EQ(b.class_attr(), "btn btn-small btn-run");
  EXPECT_EQ(b.attr("title"), "Start Java Functions (mvn azure-functions:run)");
  // The folder is missing: the start reports it and the status stays Stopped.
  b.click();
  EXPECT_EQ(p.java_status.peek(), ServiceStatus::Stopped);
  // No settle comes between the click and this check: the missing folder is reported during the
  // click itself. The assertion also guards the [0] below.
  ASSERT_FALSE(p.logs.peek().empty());
  EXPECT_EQ(p.logs.peek()[0].text, "⚠ function_apps directory not found: " + (dir / "none").string());

  // From here the status is set by hand, with no process behind it, which shows that the button
  // and labels follow the signal alone.
  p.java_status.set(ServiceStatus::Starting);
  m->settle();
  b = m->get(".func-source-header button");
  EXPECT_EQ(b.text(), "Starting…");
  EXPECT_TRUE(b.attr("disabled"));
  EXPECT_TRUE(m->find(".func-source-header button .wf-spinner"));
  EXPECT_EQ(m->get(".func-status-label").text(), "Starting…");
  p.java_status.set(ServiceStatus::Running);
  m->settle();
  b = m->get(".func-source-header button");
  EXPECT_EQ(b.text(), "⏹ Stop");
  EXPECT_EQ(b.class_attr(), "btn btn-small btn-warn");
  EXPECT_EQ(m->get("#wf-title-row span").class_attr(), "dot running");
  EXPECT_EQ(m->get(".func-status-label").text(), "mvn azure-functions:run · :7072");
}

}  // namespace
}  // namespace corvane::screens
