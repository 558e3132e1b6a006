/*
 * Mounts the maps tab over a temporary workspace and drives it as a user would: open a tester from
 * a row's button, type input, run it, read the output. A test writes its map files first and then
 * mounts, because the harness returns once the loading mark is gone. The tab works asynchronously,
 * so results are awaited with settle_until. PATH decides the engine: without dotnet the built-in
 * one renders, while the fake dotnet, steered by environment variables, plays an absent tool, an
 * install or a hang.
 */
#include "screens/data_panel/maps_tab.h"

#include <gtest/gtest.h>

#include "screens/screens_support.h"
#include "support/test_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;

namespace {

// Both kinds of separator count and the last one ends the folder: x\y/a.liquid gives x\y. A name
// with no separator, or with just a leading one, gives an empty text.
TEST(MapsTab, FolderTextIsThePathUpToItsLastSeparator) {
  struct Case {
    const char* rel;
    const char* want;
  };
  const Case cases[] = {
      {"a.liquid", ""},
      {"Maps/a.liquid", "Maps"},
      {"Artifacts/Maps/a.liquid", "Artifacts/Maps"},
      {"Maps\\Order.xsl", "Maps"},
      {"/a.liquid", ""},
      {"\\a.liquid", ""},
      {"x\\y/a.liquid", "x\\y"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_folder_text(c.rel), c.want) << c.rel;
}

// The rows' "▶ Test" buttons in list order.
std::vector<corvane::ui::testing::El> test_buttons(Mounted& m) {
  std::vector<corvane::ui::testing::El> out;
  for (auto& b : m.find_all(".sftp-row-header button"))
    if (b.text() == "▶ Test") out.push_back(b);
  return out;
}

// Members go in reverse order after the destructor body: the tab, then the PATH override, then the
// folder. The mounted tab does not outlive what it reads.
struct MapsHarness {
  TempDir ws;
  ScopedEnv path{"PATH", "/usr/bin:/bin"};  // no dotnet: the built-in engine renders
  std::unique_ptr<Mounted> m;
  // The tool checks end before the tab goes.
  ~MapsHarness() {
    if (!m) return;
    settle_until(*m, [&] { return !m->find(".maps-engine[data-checked=0]"); });
  }
  // A failed wait is reported with EXPECT because ASSERT needs a void function and this one
  // returns the tab.
  Mounted& mount() {
    m = Mounted::mount(MapsTab, MapsTabProps{ws.path().string()});
    EXPECT_TRUE(settle_until(*m, [&] { return !m->find(".maps-loading"); }));
    return *m;
  }
};

TEST(MapsTab, AWorkspaceWithoutMapsShowsOnlyTheEmptyState) {
  MapsHarness t;
  auto& m = t.mount();
  EXPECT_EQ(m.get(".empty-state").text(), "No .liquid / .xslt files found under this directory.");
  EXPECT_FALSE(m.find(".db-section").has_value());
}

TEST(MapsTab, TwoMapsOfOneStemShareTheTesterAndEachRunRendersItsOwnFile) {
  MapsHarness t;
  std::filesystem::create_directories(t.ws.path() / "one");
  std::filesystem::create_directories(t.ws.path() / "two");
  write_file(t.ws.path() / "one" / "same.liquid", "one {{ x }}");
  write_file(t.ws.path() / "two" / "same.liquid", "two {{ x }}");
  auto& m = t.mount();
  auto tests = test_buttons(m);
  ASSERT_EQ(tests.size(), 2u);
  tests[0].click();
  // One click opens both testers, since the open state goes by the stem and not by the file.
  ASSERT_TRUE(settle_until(m, [&] { return m.find_all(".maps-tester").size() == 2; }));
  ASSERT_TRUE(settle_until(m, [&] { return m.get("textarea.maps-tester-area").attr("value") != ""; }));
  m.get("textarea.maps-tester-area").input(R"({"x": 1})");
  auto runs = m.find_all(".maps-tester button");
  runs[1].click();
  ASSERT_TRUE(settle_until(m, [&] { return m.find(".maps-tester-engine").has_value(); }));
  // The output is shared too: this reads the first tester's area, yet shows what the second row's
  // run rendered.
  EXPECT_EQ(m.get("pre.maps-tester-area").text(), "two 1");
  m.find_all(".maps-tester button")[0].click();
  ASSERT_TRUE(settle_until(m, [&] { return m.get("pre.maps-tester-area").text() == "one 1"; }));
  // Closing keeps the output; the next opening resets it.
  test_buttons(m)[1].click();
  EXPECT_FALSE(m.find(".maps-tester").has_value());
}

TEST(MapsTab, AMapThatCanNoLongerBeReadRendersTheReadError) {
  MapsHarness t;
  const auto file = t.ws.path() / "gone.liquid";
  write_file(file, "{{ a }}");
  auto& m = t.mount();
  test_buttons(m).at(0).click();
  ASSERT_TRUE(settle_until(m, [&] { return m.get("textarea.maps-tester-area").attr("value") != ""; }));
  // Removed after the tester has filled, so it is the run that meets the missing file: a run reads
  // the map from disk again.
  std::filesystem::remove(file);
  m.get(".maps-tester button").click();
  ASSERT_TRUE(settle_until(m, [&] { return m.find(".maps-tester-engine").has_value(); }));
  EXPECT_TRUE(m.get("pre.maps-tester-area").text().starts_with("read error: ")) << m.get("pre.maps-tester-area").text();
}

TEST(MapsTab, InstallingTheScriptRunnerShowsItsProgressThenItsOutcome) {
  struct Case {
    const char* label;
    const char* exit_code;
    std::string message;
    const char* colour;
  };
  const Case cases[] = {
      {"success", "0", "✓ dotnet-script installed — restart to use DotLiquid", "var(--green)"},
      {"failure", "1", "✗ no network", "var(--red)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MapsHarness t;
    // Declared after the harness, so it replaces the harness's PATH and is undone before it.
    ScopedEnv path{"PATH", peer("fake-dotnet").string() + ":/usr/bin:/bin"};
    ScopedEnv absent{"FAKE_DOTNET_SCRIPT", "absent"};
    ScopedEnv code{"FAKE_DOTNET_INSTALL_EXIT", c.exit_code};
    ScopedEnv err{"FAKE_DOTNET_INSTALL_STDERR", "no network\n"};
    write_file(t.ws.path() / "a.liquid", "{{ a }}");
    auto& m = t.mount();
    ASSERT_TRUE(settle_until(m, [&] { return m.find(".maps-engine[data-checked=1]").has_value(); }));
    EXPECT_EQ(m.get(".maps-engine").text(), "Corvane Liquid 1.0Install dotnet-script");
    m.get(".maps-engine button").click();
    // The button goes first, then the outcome replaces the text. Both cases write to stderr, but
    // the exit code decides: 0 hides that text, 1 shows it without its newline.
    ASSERT_TRUE(settle_until(m, [&] { return !m.find(".maps-engine button"); }));
    ASSERT_TRUE(settle_until(m, [&] { return m.get(".maps-engine").text() == c.message; }));
    EXPECT_NE(m.get(".maps-engine span").attr("style")->find(c.colour), std::string::npos);
  }
}

struct LimitedProps {
  std::string workspace;
  bool operator==(const LimitedProps&) const = default;
};
// The tab under a short limit for `dotnet script` renders.
ui::Element Limited(ui::Scope& cx, const LimitedProps& p) {
  // Provided above MapsTab so the tab finds it; a hung script run is then given up after 1.5
  // seconds.
  cx.provide_context(MapsTabLimits{std::chrono::milliseconds(1500)});
  return ui::component(MapsTab, MapsTabProps{p.workspace}, "MapsTab");
}

TEST(MapsTab, ARunThatASecondRunOvertookIsDroppedAndAHungDotnetGivesWayToTheBuiltinEngine) {
  TempDir ws;
  ScopedEnv path{"PATH", peer("fake-dotnet").string() + ":/usr/bin:/bin"};
  ScopedEnv hang{"FAKE_DOTNET_RUN_HANG", "1"};
  write_file(ws.path() / "greet.liquid", "Hi {{ who }}");
  auto m = Mounted::mount(Limited, LimitedProps{ws.path().string()});
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".maps-engine[data-checked=1]").has_value(); }));
  EXPECT_EQ(m->get(".maps-engine").text(), "✓ DotLiquid via dotnet-script");
  test_buttons(*m).at(0).click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->get("textarea.maps-tester-area").attr("value") != ""; }));
  m->get("textarea.maps-tester-area").input(R"({"who": "first"})");
  m->get(".maps-tester button").click();
  m->get("textarea.maps-tester-area").input(R"({"who": "second"})");
  // Cleared here so that the last check covers what is sent from the second run on. It searches
  // the messages and not just the final text, because an outdated result could appear and be
  // replaced between two reads.
  m->clear_sent();
  m->get(".maps-tester button").click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".maps-tester-engine").has_value(); }));
  EXPECT_EQ(m->get("pre.maps-tester-area").text(), "Hi second");
  EXPECT_EQ(m->get(".maps-tester-engine").text(), "✓ Corvane Liquid 1.0 + DotLiquid filters");
  for (const auto& msg : m->sent()) EXPECT_EQ(msg.dump().find("Hi first"), std::string::npos) << msg.dump();
}

}  // namespace
