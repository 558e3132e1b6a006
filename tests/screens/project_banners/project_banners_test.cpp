// The setup banners and the recording indicator, mounted on the window's shared state
// beside the toolbar's Azure block.
#include "screens/project_banners/project_banners.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "screens/azure_block/azure_block_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The banner is drawn twice around a write that goes only to the settings file. The first drawing
// finds no link and offers to make one; the second must find the link in the file, although
// nothing in the window's shared state announced it.
TEST(SetupBanner, ALinkWrittenToTheSettingsFileMeanwhileIsSeen) {
  Block b({not_logged_in()});
  auto& ctx = b.ctx();
  ctx.setup_state.set(SetupState(setup_state::NeedsValues{{"A"}, {}}));
  b.m->settle();
  ASSERT_EQ(b.m->find_all(".setup-banner-btn").at(0).text(), "🔗 Link to Azure");
  // Another window links the project: only config.json knows.
  update_app_config([&](AppConfig& c) {
    WorkspaceLink link;
    link.subscription_id = "sub-1";
    link.resource_group = "rg";
    c.workspace_links[b.workspace.string()] = link;
  });
  // The list grows from A to A and B, so this state differs from the last one and the banner has a
  // reason to be drawn again.
  ctx.setup_state.set(SetupState(setup_state::NeedsValues{{"A", "B"}, {}}));
  b.m->settle();
  EXPECT_EQ(b.m->find_all(".setup-banner-btn").at(0).text(), "Auto-Detect from Azure");
  // The window's own copy of the settings still lacks the link, which proves that the new label
  // did not come from there.
  EXPECT_FALSE(ctx.config.peek().workspace_links.contains(b.workspace.string()));
}

TEST(SetupBanner, EachStateShowsItsBannerAndButtons) {
  Block b({not_logged_in()});
  auto& ctx = b.ctx();
  // Gathers the texts of the matches into one list, so a single comparison catches a missing,
  // extra, reordered or misworded entry.
  auto texts = [&](std::string_view sel) {
    std::vector<std::string> out;
    for (auto& e : b.m->find_all(sel)) out.push_back(e.text());
    return out;
  };
  // Nothing shows before the first detection.
  EXPECT_TRUE(b.m->find_all(".setup-banner").empty());
  ctx.setup_state.set(SetupState(setup_state::NoSettings{}));
  b.m->settle();
  EXPECT_EQ(texts(".setup-banner span"),
            (std::vector<std::string>{"⚠ local.settings.json is missing and no template was found."}));
  EXPECT_EQ(texts(".setup-banner-btn"), (std::vector<std::string>{"Bootstrap Default Settings"}));

  ctx.setup_state.set(SetupState(setup_state::TemplateAvailable{}));
  b.m->settle();
  EXPECT_EQ(texts(".setup-banner-btn"), (std::vector<std::string>{"Bootstrap Settings"}));
  ctx.setup_state.set(SetupState(setup_state::RemoteStorage{}));
  b.m->settle();
  EXPECT_EQ(texts(".setup-banner-btn"), (std::vector<std::string>{"Fix → UseDevelopmentStorage=true"}));

  // The first list holds settings without a value, the second holds missing keys; each list that
  // isn't empty gets its own row. The expected text calls summarize_list itself, so this pins the
  // count and the wording around the list, not how four names are shortened.
  ctx.setup_state.set(SetupState(setup_state::NeedsValues{{"A", "B", "C", "D"}, {}}));
  b.m->settle();
  EXPECT_EQ(b.m->get(".setup-banner").class_attr(), "setup-banner setup-banner-stack");
  EXPECT_EQ(
      texts(".setup-banner-row span"),
      (std::vector<std::string>{fmt::format("⚠ 4 setting(s) need a value: {}", summarize_list({"A", "B", "C", "D"}))}));
  EXPECT_EQ(texts(".setup-banner-btn"), (std::vector<std::string>{"🔗 Link to Azure", "Configure Manually"}));
  EXPECT_EQ(b.m->find_all(".setup-banner-btn")[0].attr("style"), "background: var(--blue); margin-right: 8px;");
  b.m->find_all(".setup-banner-btn")[0].click();
  // Checked without settling first: the click handler sets the flag before click returns.
  EXPECT_TRUE(ctx.link_dialog_open.peek());

  // With the first list empty its row must go, and the button indexes below now refer to the keys
  // row.
  ctx.setup_state.set(SetupState(setup_state::NeedsValues{{}, {"sql_conn"}}));
  b.m->settle();
  EXPECT_EQ(b.m->find_all(".setup-banner-row").size(), 1u) << "only the keys row";
  EXPECT_EQ(texts(".setup-banner-btn"), (std::vector<std::string>{"Auto-stub Missing Keys", "Edit Manually"}));
  b.m->find_all(".setup-banner-btn")[1].click();
  b.m->settle();
  EXPECT_EQ(ctx.view.peek(), MainView::Settings);
  // Switching must also record the view as opened, not only make it current.
  EXPECT_TRUE(ctx.opened_views.peek().contains(MainView::Settings));

  ctx.setup_state.set(SetupState(setup_state::Ready{}));
  b.m->settle();
  EXPECT_TRUE(b.m->find_all(".setup-banner").empty());
}

TEST(RecordingIndicator, ShowsWhileRecordingAndStopOpensTheTests) {
  Block b({not_logged_in()});
  auto& ctx = b.ctx();
  EXPECT_TRUE(b.m->find_all(".rec-indicator").empty());
  ctx.recorder.update([](RecorderState& r) {
    r.recording = true;
    r.name = "";
    // Set here so that the check after Stop can show it being cleared.
    r.last_step_at = std::chrono::steady_clock::now();
  });
  b.m->settle();
  // An empty name still draws its element, just without text.
  EXPECT_EQ(b.m->get(".rec-name").text(), "");
  EXPECT_EQ(b.m->get(".rec-count").text(), "0 step(s)");
  auto stop = b.m->get(".rec-indicator button");
  EXPECT_EQ(stop.text(), "■ Stop");
  stop.click();
  b.m->settle();
  EXPECT_FALSE(ctx.recorder.peek().recording);
  EXPECT_FALSE(ctx.recorder.peek().last_step_at);
  EXPECT_EQ(ctx.view.peek(), MainView::Tests);
  EXPECT_TRUE(b.m->find_all(".rec-indicator").empty());
}
