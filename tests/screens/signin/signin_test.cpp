// The toolbar's Azure sign-in block, the setup banners and the recording indicator,
// mounted on the window's shared state with an Azure CLI the tests script; the blob
// watcher's memory of listings and the stored-procedure probe's writes.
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

namespace {

// The comparison cases change one part of this id at a time, and one case only its letter case, so
// it has to stay a lower-case id with letters in it.
constexpr const char* kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";

// An Azure CLI whose answers the test lists: each check takes the next one (the last
// one repeats), and every call is counted.
struct ScriptedCli {
  // Guards the list of checks, the position in it and the recorded arguments, because the service
  // closures and the test body both reach them.
  std::mutex lock;
  std::vector<AzSignInCheck> checks;
  std::size_t next = 0;
  // Atomic so that a test can read the count inside a wait condition without taking the lock.
  std::atomic<int> check_calls{0};
  std::vector<std::optional<std::string>> window_tenants;
  std::expected<void, std::string> window_result;
  AzResult<std::string> logout_result = std::string();
  std::vector<std::string> subscriptions;

  // Each closure holds its own copy of the shared pointer, so the script lives as long as any
  // service does. The closures read the fields when they are called, so a test can change
  // window_result or logout_result after the mount and the next click sees it.
  std::shared_ptr<const AzSignInServices> services(std::shared_ptr<ScriptedCli> self) {
    auto s = std::make_shared<AzSignInServices>();
    s->check = [self] {
      std::lock_guard g(self->lock);
      ++self->check_calls;
      // The position is clamped to the last entry: with three checks, calls one to three read
      // indexes 0, 1 and 2, and a fourth call, with next at 3, reads 2 again. The list must hold
      // at least one entry; with none, at(0) throws.
      AzSignInCheck c = self->checks.at(std::min(self->next, self->checks.size() - 1));
      ++self->next;
      return c;
    };
    s->open_window = [self](const std::optional<std::string>& tenant) {
      std::lock_guard g(self->lock);
      self->window_tenants.push_back(tenant);
      return self->window_result;
    };
    s->logout = [self] {
      std::lock_guard g(self->lock);
      return self->logout_result;
    };
    s->set_subscription = [self](const std::string& ws) {
      std::lock_guard g(self->lock);
      self->subscriptions.push_back(ws);
    };
    return s;
  }
};

AzSignInCheck not_logged_in() { return {std::unexpected(AzCliError::not_logged_in()), std::nullopt}; }
AzSignInCheck signed_in(std::string user, std::optional<std::string> tenant) {
  return {std::move(user), std::move(tenant)};
}

// The defaulted comparison looks at the shared pointers' identity, not at what they point to, so
// changing the script's answers does not make the props differ.
struct HostProps {
  std::string workspace;
  std::shared_ptr<const AzSignInServices> cli;
  std::shared_ptr<std::optional<MainContext>> ctx_out;
  bool operator==(const HostProps&) const = default;
};

// Builds the part of the window under test. The context is made inside a hook, so a re-render
// keeps the same state, and the copy handed out through ctx_out shares its signals with the
// mounted one: tests set states through it and read what the block wrote. Both contexts are
// provided before the child elements are built, because those look them up.
ui::Element Host(ui::Scope& cx, const HostProps& p) {
  cx.provide_context(p.cli);
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  cx.provide_context(ctx);
  return ui::div().id("app")(setup_banner(p.workspace),
                             ui::div().id("toolbar")(azure_block(p.workspace), recording_indicator(ctx)));
}

// One mounted window with its own temporary folder, scripted CLI and context. Members are
// destroyed in reverse order, so the mounted tree goes first, while the script, the context holder
// and the folder still exist. The workspace path is derived from dir, which must therefore stay
// declared before it.
struct Block {
  TempDir dir;
  fs::path workspace = dir / "ws";
  std::shared_ptr<ScriptedCli> cli = std::make_shared<ScriptedCli>();
  std::shared_ptr<std::optional<MainContext>> ctx_out = std::make_shared<std::optional<MainContext>>();
  std::unique_ptr<Mounted> m;

  explicit Block(std::vector<AzSignInCheck> checks, std::optional<std::string> linked_tenant = std::nullopt) {
    fs::create_directories(workspace);
    // The folder exists and XDG_CONFIG_HOME points to its parent before the mount, so settings
    // code that follows that variable works on the test's own files. The value of an earlier Block
    // is overwritten.
    fs::create_directories(dir / "config" / "corvane");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    cli->checks = std::move(checks);
    m = Mounted::mount(Host, HostProps{workspace.string(), cli->services(cli), ctx_out});
    // The link can be written only after the mount, since the first render fills ctx_out, and it
    // goes in before the constructor settles the tree.
    if (linked_tenant) {
      ctx().config.update([&](AppConfig& c) {
        WorkspaceLink link;
        link.subscription_id = "sub-1";
        link.resource_group = "rg";
        link.tenant_id = linked_tenant;
        c.workspace_links[workspace.string()] = link;
      });
    }
    m->settle();
  }
  // Valid only after the mount: until Host has rendered, the optional is empty and must not be
  // dereferenced.
  MainContext& ctx() { return **ctx_out; }
  std::string block_class() { return m->get(".az-block").class_attr(); }
  // Waits for the whole class attribute to match, not one class in it. The result is for an
  // ASSERT, since the later lookups of a test depend on the block having reached that state.
  bool shows(const char* cls) {
    return settle_until(*m, [&] { return block_class() == cls; });
  }
};

}  // namespace

// The rule checked here: a warning needs two known, non-empty tenants whose full ids differ once
// letter case is ignored. A missing or empty id on either side gives none.
TEST(TenantMismatch, WholeIdsCompareAndUnknownTenantsNeverWarn) {
  struct Case {
    std::optional<std::string> active, configured;
    bool warns;
  } cases[] = {
      {kTenant, kTenant, false},
      {kTenant, "72F988BF-86F1-41AF-91AB-2D7CD011DB47", false},
      // Sharing the first eight characters does not make two tenants the same.
      {kTenant, "72f988bf-0000-41af-91ab-2d7cd011db47", true},
      {kTenant, "11111111-86f1-41af-91ab-2d7cd011db47", true},
      {"72f", kTenant, true},
      {"", kTenant, false},
      {kTenant, "", false},
      {std::nullopt, kTenant, false},
      {kTenant, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto title = tenant_mismatch(c.active, c.configured);
    // The placeholder lets a failure message tell a missing tenant from an empty one.
    EXPECT_EQ(title.has_value(), c.warns) << c.active.value_or("<none>") << " / " << c.configured.value_or("<none>");
  }
  // The short ids show that the title carries both values in full, active one first, and that the
  // ids are not checked for their form.
  EXPECT_EQ(
      tenant_mismatch("aaaa", "bbbb"),
      std::optional<std::string>("Tenant mismatch!\nActive:     aaaa\nConfigured: bbbb\nClick ⟳ or re-login to fix."));
}

// Follows a whole sign-in: the check at opening, the click, a poll that still finds nobody, and
// the poll that succeeds.
TEST(AzureBlock, LeavesCheckingOnItsOwnThenSignsInThroughThePoll) {
  // The first answer serves the opening check, the second the poll after 5 s and the third the
  // poll after 10 s.
  Block b({not_logged_in(), not_logged_in(), signed_in("dev@contoso.com", kTenant)}, kTenant);
  ASSERT_TRUE(b.shows("az-block az-block-out"));
  EXPECT_EQ(b.m->get(".az-account").text(), "Not signed in");
  EXPECT_EQ(b.cli->check_calls.load(), 1) << "the window checks once when it opens";

  auto login = b.m->get(".az-login-btn");
  EXPECT_EQ(login.attr("title"), "Sign in with az login");
  login.click();
  b.m->settle();
  // The block stays in this state until the clock is moved, because the next check is due only
  // after the poll's first wait.
  EXPECT_EQ(b.block_class(), "az-block az-block-checking");
  EXPECT_EQ(b.m->get(".az-account").text(), "Checking…");
  // With no button in the block while it is checking, a second sign-in cannot be started from it
  // during the first.
  EXPECT_TRUE(b.m->find_all(".az-status-wrap button").empty());
  // The tenant comes from the workspace's link in the config, so the sign-in window is asked for
  // the tenant the project needs.
  ASSERT_EQ(b.cli->window_tenants.size(), 1u);
  EXPECT_EQ(b.cli->window_tenants[0], std::optional<std::string>(kTenant));

  b.m->advance(5s);
  ASSERT_TRUE(b.shows("az-block az-block-out")) << "a failed attempt shows while the poll goes on";
  b.m->advance(5s);
  ASSERT_TRUE(b.shows("az-block az-block-ok"));
  EXPECT_EQ(b.m->get(".az-account").text(), "dev@contoso.com");
  EXPECT_EQ(b.m->get(".az-account").attr("title"), "dev@contoso.com");
  EXPECT_TRUE(b.m->find_all(".az-tenant-badge").empty());
  // Setting the subscription is awaited by itself, because the block can already show the user
  // before that call has been made.
  ASSERT_TRUE(settle_until(*b.m, [&] {
    std::lock_guard g(b.cli->lock);
    return b.cli->subscriptions.size() == 1;
  }));
  // The service is given the workspace path, not the subscription id sub-1 that the link holds.
  EXPECT_EQ(b.cli->subscriptions[0], b.workspace.string());
  EXPECT_EQ(b.ctx().az_tenant.peek(), std::optional<std::string>(kTenant));

  // Half a minute leaves room for six more polls of 5 s, so a poll still running would raise the
  // count above 3.
  b.m->advance(30s);
  b.m->settle();
  EXPECT_EQ(b.cli->check_calls.load(), 3) << "the poll ends with the first signed-in answer";
}

// The opening check answers with a tenant that differs from the linked one in its first group, and
// the re-check answers with the linked one.
TEST(AzureBlock, AnotherTenantShowsTheBadgeAndTheRecheckReplacesIt) {
  Block b({signed_in("dev@contoso.com", "11111111-86f1-41af-91ab-2d7cd011db47"), signed_in("dev@contoso.com", kTenant)},
          kTenant);
  // A tenant mismatch is a warning on top of a valid sign-in, so the block itself still counts as
  // signed in.
  ASSERT_TRUE(b.shows("az-block az-block-ok"));
  auto badge = b.m->get(".az-tenant-badge");
  EXPECT_EQ(badge.class_attr(), "az-tenant-badge az-tenant-mismatch");
  EXPECT_EQ(badge.text(), "⚠ tenant mismatch");
  EXPECT_EQ(badge.attr("title"),
            fmt::format("Tenant mismatch!\nActive:     11111111-86f1-41af-91ab-2d7cd011db47\nConfigured: {}\nClick ⟳ "
                        "or re-login to fix.",
                        kTenant));
  auto recheck = b.m->get(".az-action-btn");
  EXPECT_EQ(recheck.attr("title"), "Re-check login status");
  recheck.click();
  // The class alone would not do as a condition: the block already had it before the click. The
  // count of 2 shows that the re-check has really asked the CLI.
  ASSERT_TRUE(
      settle_until(*b.m, [&] { return b.cli->check_calls.load() == 2 && b.block_class() == "az-block az-block-ok"; }));
  EXPECT_TRUE(b.m->find_all(".az-tenant-badge").empty());
  // This is the difference from the poll after a login, which does set the workspace's
  // subscription.
  EXPECT_TRUE(b.cli->subscriptions.empty()) << "a re-check leaves the active subscription alone";
}

// Checks the failure path of the login click: the error text goes into the session state, the
// block returns to signed out, and no poll is left behind.
TEST(AzureBlock, ASignInWindowThatDoesNotStartSaysWhyAndPollsNothing) {
  Block b({not_logged_in()});
  ASSERT_TRUE(b.shows("az-block az-block-out"));
  // Set after the opening check so that just the click meets the failure; open_window reads the
  // field at the time of the call.
  b.cli->window_result = std::unexpected(std::string("Failed to start 'az login': no terminal"));
  b.m->get(".az-login-btn").click();
  b.m->settle();
  EXPECT_EQ(b.block_class(), "az-block az-block-out");
  EXPECT_EQ(b.ctx().az_status.peek(),
            AzSessionState(AzFailed{AzCliError::other("Failed to start 'az login': no terminal")}));
  // The block says so, with what to do instead.
  EXPECT_EQ(b.m->get(".az-signin-error").text(),
            "Failed to start 'az login': no terminal — no terminal window could be started; install xterm, or run az "
            "login in a terminal yourself.");
  // Ten seconds would cover two polls of 5 s, so the count staying at 1 means that just the
  // opening check ever ran.
  b.m->advance(10s);
  b.m->settle();
  EXPECT_EQ(b.cli->check_calls.load(), 1);
}

// Two kinds of failure are told apart from a window that did not start. Nobody being signed in is
// a normal state and gets no error element, while a missing CLI is shown word for word, without
// the advice about terminals, since its own text already says what to do.
TEST(AzureBlock, AMissingCliIsShownAsSuchAndNobodySignedInShowsNoError) {
  const std::string missing =
      "Azure CLI not found. Install it from https://learn.microsoft.com/cli/azure/install-azure-cli-linux then restart "
      "the app.";
  Block b({not_logged_in()});
  ASSERT_TRUE(b.shows("az-block az-block-out"));
  EXPECT_FALSE(b.m->find(".az-signin-error").has_value());
  b.cli->window_result = std::unexpected(missing);
  b.m->get(".az-login-btn").click();
  b.m->settle();
  EXPECT_EQ(b.m->get(".az-signin-error").text(), missing);
  // The title repeats the full message, so the text can still be read where the toolbar cuts it
  // short.
  EXPECT_EQ(b.m->get(".az-signin-error").attr("title"), missing);
}

// A logout that fails because no account is active has reached its goal, so it counts as signed
// out and logs no warning. Other errors, such as the denied permission here, leave the block
// signed in and put a warning in the log.
TEST(AzureBlock, SignOutSaysWhatTheLogoutDid) {
  struct Case {
    AzResult<std::string> logout;
    const char* block;
    bool warned;
  } cases[] = {
      {std::string(), "az-block az-block-out", false},
      {std::unexpected(AzCliError::other("ERROR: There are no active accounts.")), "az-block az-block-out", false},
      {std::unexpected(AzCliError::other("ERROR: permission denied: ~/.azure")), "az-block az-block-ok", true},
  };
  for (const auto& c : cases) {
    // Each case mounts a fresh block, so neither the session nor the log lines of the case before
    // can affect it.
    Block b({signed_in("dev@contoso.com", kTenant)});
    ASSERT_TRUE(b.shows("az-block az-block-ok"));
    b.cli->logout_result = c.logout;
    auto out = b.m->get(".az-logout-btn");
    EXPECT_EQ(out.text(), "↪ out");
    EXPECT_EQ(out.attr("title"), "Sign out");
    out.click();
    ASSERT_TRUE(b.shows(c.block)) << c.block;
    bool warned = false;
    for (const auto& e : b.ctx().logs.peek())
      if (e.text.starts_with("⚠ Sign-out failed: ERROR: permission denied")) warned = true;
    EXPECT_EQ(warned, c.warned);
    // After a logout that counts, the state equals that of a check finding nobody signed in, and
    // the tenant is cleared so that a later comparison does not use the old account's.
    if (!c.warned) {
      EXPECT_EQ(b.ctx().az_status.peek(), AzSessionState(AzFailed{AzCliError::not_logged_in()}));
      EXPECT_EQ(b.ctx().az_tenant.peek(), std::nullopt);
    }
  }
}

// The banner has to read the settings file and not just the window's config signal, because a link
// may be saved there without this window being told.
TEST(SetupBanner, ALinkWrittenToTheSettingsFileMeanwhileIsSeen) {
  Block b({not_logged_in()});
  auto& ctx = b.ctx();
  // The first list names settings that need a value and the second lists missing keys. With no
  // link known for the workspace, the first button offers to make one.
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
  // The list differs from the one before, so the state really changes and the banner is built
  // again, this time with the link in the file.
  ctx.setup_state.set(SetupState(setup_state::NeedsValues{{"A", "B"}, {}}));
  b.m->settle();
  EXPECT_EQ(b.m->find_all(".setup-banner-btn").at(0).text(), "Auto-Detect from Azure");
  // The window's own config still lacks the link, which proves that the new button text came from
  // the file.
  EXPECT_FALSE(ctx.config.peek().workspace_links.contains(b.workspace.string()));
}

// Steps one mounted banner through the setup states, so each step also checks that the rows and
// buttons of the state before are gone.
TEST(SetupBanner, EachStateShowsItsBannerAndButtons) {
  Block b({not_logged_in()});
  auto& ctx = b.ctx();
  // Collects the texts in document order, so comparing whole lists also catches a missing, extra
  // or swapped element.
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

  // Four names go through the same summary function as the banner, so this checks the count and
  // where the summary stands, not how a long list is shortened.
  ctx.setup_state.set(SetupState(setup_state::NeedsValues{{"A", "B", "C", "D"}, {}}));
  b.m->settle();
  EXPECT_EQ(b.m->get(".setup-banner").class_attr(), "setup-banner setup-banner-stack");
  EXPECT_EQ(
      texts(".setup-banner-row span"),
      (std::vector<std::string>{fmt::format("⚠ 4 setting(s) need a value: {}", summarize_list({"A", "B", "C", "D"}))}));
  EXPECT_EQ(texts(".setup-banner-btn"), (std::vector<std::string>{"🔗 Link to Azure", "Configure Manually"}));
  EXPECT_EQ(b.m->find_all(".setup-banner-btn")[0].attr("style"), "background: var(--blue); margin-right: 8px;");
  // The dialog flag is read straight after the click, without settling, so the handler has to set
  // it directly.
  b.m->find_all(".setup-banner-btn")[0].click();
  EXPECT_TRUE(ctx.link_dialog_open.peek());

  // An empty first list drops the row for values, and with it the link button, which is why index
  // 1 now is the manual edit button of the keys row.
  ctx.setup_state.set(SetupState(setup_state::NeedsValues{{}, {"sql_conn"}}));
  b.m->settle();
  EXPECT_EQ(b.m->find_all(".setup-banner-row").size(), 1u) << "only the keys row";
  EXPECT_EQ(texts(".setup-banner-btn"), (std::vector<std::string>{"Auto-stub Missing Keys", "Edit Manually"}));
  b.m->find_all(".setup-banner-btn")[1].click();
  b.m->settle();
  EXPECT_EQ(ctx.view.peek(), MainView::Settings);
  // Switching the view is not enough: the view must also be entered in the set of opened ones.
  EXPECT_TRUE(ctx.opened_views.peek().contains(MainView::Settings));

  ctx.setup_state.set(SetupState(setup_state::Ready{}));
  b.m->settle();
  EXPECT_TRUE(b.m->find_all(".setup-banner").empty());
}

// Stopping from the toolbar has to do three things: end the recording, clear the time of its last
// step and bring up the view with the tests.
TEST(RecordingIndicator, ShowsWhileRecordingAndStopOpensTheTests) {
  Block b({not_logged_in()});
  auto& ctx = b.ctx();
  EXPECT_TRUE(b.m->find_all(".rec-indicator").empty());
  ctx.recorder.update([](RecorderState& r) {
    r.recording = true;
    // An unnamed recording is allowed; the name element is still drawn, with empty text.
    r.name = "";
    // Given a value here so that the later check on last_step_at can tell that stopping cleared
    // it.
    r.last_step_at = std::chrono::steady_clock::now();
  });
  b.m->settle();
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

TEST(BlobWatcher, ContainersComeFromThePathsAndKeepAllTheirWorkflows) {
  // The container is the first path segment after any leading slash: orders/{name}.json gives
  // orders, and inbox/sub/x gives inbox. A bare slash names no container, so d-flow drops out.
  // Containers keep the order of first appearance, and b-flow, found twice on inbox, is listed
  // once.
  auto got = group_watched_containers({{"orders/{name}.json", "a-flow"},
                                       {"/inbox", "b-flow"},
                                       {"orders", "c-flow"},
                                       {"/", "d-flow"},
                                       {"inbox/sub/x", "b-flow"}});
  EXPECT_EQ(got, (std::vector<WatchedContainer>{{"orders", {"a-flow", "c-flow"}}, {"inbox", {"b-flow"}}}));
}

TEST(BlobWatcher, ListingsReportOnlyNamesNotSeenOnALastGoodListing) {
  using Listed = std::expected<std::vector<std::string>, std::string>;
  const Listed down = std::unexpected(std::string("connection refused"));
  struct Step {
    Listed listed;
    bool fresh;
  } steps[] = {
      {down, false},                                      // the storage is away at the start
      {Listed({"a.json", "b.json"}), false},              // the first good listing only sets what was there
      {Listed({"a.json", "b.json", "in/.keep"}), false},  // placeholders are no blobs
      {down, false},                                      // a restart of the storage
      {Listed({"a.json", "b.json"}), false},              // ...gives no event
      {Listed({"a.json"}), false},                        // deletions say nothing
      {Listed({"a.json", "c.json"}), true},               // a new name does
      {Listed({"c.json"}), false},
      {Listed({"b.json"}), true},  // a name seen before but not on the last listing
  };
  // One memory is carried through all the steps, so the order of the table matters: each answer
  // depends on the last good listing before it. In the last step that listing is c.json alone, so
  // b.json counts as new although earlier steps had it.
  RememberedBlobs remembered;
  int i = 0;
  for (const auto& s : steps) EXPECT_EQ(take_listing(remembered, s.listed), s.fresh) << "step " << i++;
}

// Runs the real watcher on scripted sources. One new blob must give one event for each workflow on
// its container, and an outage in between must give none.
TEST(BlobWatcher, EveryWorkflowOnTheContainerIsFollowedAndAFailedListingIsNoBlob) {
  // The sources are shared pointers because the closures keep using them from the watcher while
  // the test changes them.
  auto blobs = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"old.json"});
  auto failing = std::make_shared<std::atomic<bool>>(false);
  auto listed = std::make_shared<std::atomic<int>>(0);
  auto lock = std::make_shared<std::mutex>();
  auto flags = std::make_shared<WatchFlags>();
  // The flag is on before the watcher starts, so its first listing already counts as the state to
  // compare with.
  flags->func_running = true;
  BlobWatchSources sources{
      .watched =
          [](const fs::path&) {
            return std::vector<std::pair<std::string, std::string>>{{"orders/{name}", "a-flow"}, {"orders", "b-flow"}};
          },
      .list = [blobs, lock, failing,
               listed](const std::string& c) -> std::expected<std::vector<std::string>, std::string> {
        // A container name other than orders returns before the count goes up, so the later check
        // on the count also proves that orders/{name} was cut down to its container.
        if (c != "orders") return std::unexpected(std::string("wrong container ") + c);
        ++*listed;
        if (*failing) return std::unexpected(std::string("connection refused"));
        std::lock_guard g(*lock);
        return *blobs;
      },
      .period = 10ms};
  auto watcher = start_blob_watcher("/w", flags, sources);
  // The event receiver is taken out of the watcher once and then polled without blocking.
  auto rx = watcher.events()->take();
  ASSERT_TRUE(rx);
  // Gives up after 6000 tries of 5 ms, about 30 s, which a slow machine needs; when all is well it
  // returns on the first event.
  auto wait_event = [&]() -> std::optional<BlobEvent> {
    for (int i = 0; i < 6000; ++i) {
      if (auto ev = rx->try_recv()) return ev;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  };
  // The storage is up when the watcher starts: its first listing is what was there.
  for (int i = 0; i < 1000 && *listed == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GT(listed->load(), 0);
  *failing = true;
  // At a period of 10 ms, a wait of 60 ms leaves time for several listings, first failing and then
  // good again.
  std::this_thread::sleep_for(60ms);
  *failing = false;
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(rx->try_recv()) << "the storage coming back is no new blob";
  {
    // The list closure copies the vector under the same lock, so the push cannot meet a copy half
    // done.
    std::lock_guard g(*lock);
    blobs->push_back("new.json");
  }
  // Events come in the order in which the watched pairs were given: a-flow, then b-flow.
  EXPECT_EQ(wait_event(), (std::optional<BlobEvent>(BlobEvent{"orders", "a-flow"})));
  EXPECT_EQ(wait_event(), (std::optional<BlobEvent>(BlobEvent{"orders", "b-flow"})));
  // Several more listings with new.json still in them must stay quiet, since it is now part of the
  // last good listing.
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(rx->try_recv());
}

// The counterpart to the first listing that reports nothing: here the watcher started while the
// storage was away, so a blob found when it comes up is reported, although take_listing alone
// stays silent on a first good listing even after a failed one.
TEST(BlobWatcher, ABlobWaitingWhenTheStorageComesUpAfterTheStartIsFollowed) {
  auto failing = std::make_shared<std::atomic<bool>>(true);
  auto flags = std::make_shared<WatchFlags>();
  BlobWatchSources sources{
      .watched =
          [](const fs::path&) {
            return std::vector<std::pair<std::string, std::string>>{{"orders", "a-flow"}};
          },
      .list = [failing](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
        if (*failing) return std::unexpected(std::string("connection refused"));
        return std::vector<std::string>{"waiting.json"};
      },
      .period = 10ms};
  auto watcher = start_blob_watcher("/w", flags, sources);
  auto rx = watcher.events()->take();
  ASSERT_TRUE(rx);
  // The storage is down when the window opens, and then the user starts it.
  flags->func_running = true;
  // Gives the watcher time to meet failed listings with the flag already on, before the storage
  // answers.
  std::this_thread::sleep_for(60ms);
  *failing = false;
  std::optional<BlobEvent> ev;
  // Waits up to 1000 times 5 ms, about 5 s, and ends as soon as an event is there.
  for (int i = 0; i < 1000 && !ev; ++i) {
    ev = rx->try_recv();
    if (!ev) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ev, (std::optional<BlobEvent>(BlobEvent{"orders", "a-flow"})));
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(rx->try_recv()) << "reported once";
}

// Covers both halves of the probe: choosing the names and marking them in the presence map, then
// asking for each one and writing its answer.
TEST(ProcedureProbe, UnknownNamesShowAsProbingAndEachAnswerIsWrittenAsItComes) {
  Block b({not_logged_in()});
  auto presence = b.ctx().sproc_presence;
  // One name has an answer already, so the test can tell whether starting a probe throws away what
  // is known.
  presence.set({{"uspKnown", SprocPresence::Found}});
  WorkflowIoSummary io;
  io.stored_procedures = {SqlProcedureRef{"uspKnown", {}}, SqlProcedureRef{"uspDown", {}},
                          SqlProcedureRef{"etl.uspLoad", {}}};
  SqlConnectionTarget target;
  target.database = "orders";

  EXPECT_FALSE(probe_selected_procedures(io, {}, presence)) << "no SQL connection, no probe";
  EXPECT_FALSE(probe_selected_procedures(io, {SqlConnectionTarget{}}, presence)) << "no database, no probe";
  EXPECT_FALSE(probe_selected_procedures(WorkflowIoSummary{}, {target}, presence));
  // A refused probe must leave the map alone; otherwise names would show as probing with nobody to
  // answer for them.
  EXPECT_EQ(presence.peek().size(), 1u);

  auto probe = probe_selected_procedures(io, {target}, presence);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->database, "orders");
  EXPECT_EQ(probe->names, (std::vector<std::string>{"uspKnown", "uspDown", "etl.uspLoad"}));
  // All three names are asked again, but uspKnown keeps its old answer meanwhile; just the two
  // without an entry become Probing.
  EXPECT_EQ(presence.peek(), (NameMap<SprocPresence>{{"uspKnown", SprocPresence::Found},
                                                     {"uspDown", SprocPresence::Probing},
                                                     {"etl.uspLoad", SprocPresence::Probing}}));

  auto asked = std::make_shared<std::vector<std::string>>();
  auto asked_lock = std::make_shared<std::mutex>();
  // Gives the three possible outcomes: uspKnown is answered with false, uspDown with an error and
  // etl.uspLoad with true.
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
  // A name is recorded before its answer is written, so three recorded names are not enough. The
  // last one being Found shows that its answer is in, and the names are asked in turn.
  ASSERT_TRUE(settle_until(*b.m, [&] {
    std::lock_guard g(*asked_lock);
    return asked->size() == 3 && presence.peek().at("etl.uspLoad") == SprocPresence::Found;
  }));
  // The schema prefix of etl.uspLoad is passed on unchanged, and the order is that of the probe's
  // names.
  EXPECT_EQ(*asked, (std::vector<std::string>{"orders/uspKnown", "orders/uspDown", "orders/etl.uspLoad"}));
  // A failed check says nothing about the procedure, so uspDown stays Probing and is not written
  // as Missing, while the old Found of uspKnown gives way to the new answer.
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

// Mounts one background loop with no screen around it, so all the requests a test counts come from
// that loop or from the test itself.
ui::Element LoopHost(ui::Scope& cx, const LoopHostProps& p) {
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  ui::Scope* scope = &cx;
  // Spawned inside a hook so that it happens on the first render only; a re-render would otherwise
  // start a second loop. The returned value just gives the hook something to keep.
  cx.use_hook<bool>([&] {
    if (p.track) scope->spawn(track_running_workflows_loop(ctx));
    else scope->spawn(refresh_selected_runs_loop(ctx));
    return true;
  });
  return ui::div().id("loops");
}

// Builds a run in the shape the management API answers with: status and start time sit under
// properties, not beside the name.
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

// The loop shows the newest run's actions, but must not overwrite those of an older run the user
// opened until a new run appears. A late answer for a workflow no longer selected must be dropped.
TEST(RefreshSelectedRuns, AnOlderRunsActionsStayUntilANewRunComes) {
  MgmtHost host(Json{
      {"workflows", Json::array({{{"name", "orders"}}})},
      {"runs",
       {{"orders",
         Json::array({run("r2", "Succeeded", "2026-01-02T00:00:00Z"), run("r1", "Failed", "2026-01-01T00:00:00Z")})}}},
      {"actions", {{"orders/r2", Json::array({action("Newest")})}, {"orders/r1", Json::array({action("Older")})}}}});
  // Set before the mount, so that the loop's first request already goes to the test's host.
  set_management_api_base(host.base());
  auto out = std::make_shared<std::optional<MainContext>>();
  auto m = Mounted::mount(LoopHost, LoopHostProps{out, false});
  auto& ctx = **out;
  ctx.selected_workflow.set("orders");
  m->advance(2s);
  // Of the two runs, r2 started later and is listed first, so its action is the one shown.
  ASSERT_TRUE(
      settle_until(*m, [&] { return action_names(ctx.run_actions.peek()) == std::vector<std::string>{"Newest"}; }));
  EXPECT_EQ(ctx.runs.peek().size(), 2u);

  // The run detail shows the older run's actions, as expanding it does.
  ctx.run_actions.set({ActionItem{"Older", {}}});
  auto requests = [&] { return host.requests().size(); };
  // Two passes, because the actions must survive repeated refreshes and not just the next one.
  for (int pass = 0; pass < 2; ++pass) {
    const auto asked = requests();
    // Waiting for two more requests makes sure the loop has been at work again after the actions
    // were replaced; without that, the check below could pass with nothing refreshed.
    ASSERT_TRUE(tick_until(*m, 2s, [&] { return requests() >= asked + 2; }));
    m->settle();
    EXPECT_EQ(action_names(ctx.run_actions.peek()), std::vector<std::string>{"Older"}) << "pass " << pass;
  }

  // Firing the workflow adds a third run on the host.
  host.control("POST", "fire/orders", Json{{"body", ""}});
  // The clock moves again until the loop, which sleeps only once its last answer is in,
  // has taken the new run: one move could come before its wait.
  ASSERT_TRUE(tick_until(*m, 2s, [&] { return ctx.runs.peek().size() == 3; }));
  EXPECT_NE(action_names(ctx.run_actions.peek()), std::vector<std::string>{"Older"}) << "a new run is shown";

  // A workflow deselected while its answer is on the way leaves the lists alone.
  host.add_route(Json{{"method", "GET"},
                      {"path", "/workflows/orders/runs"},
                      {"status", 200},
                      {"delay_ms", 1500},
                      {"body_json", {{"value", Json::array({run("late", "Succeeded", "2026-01-03T00:00:00Z")})}}}});
  // Taken before the deselection, to compare with the lists after the delayed answer is in.
  const auto shown = ctx.runs.peek();
  const auto asked = requests();
  // Once the request is counted, its answer is still held back for 1500 ms, so the deselection
  // that follows falls between the two.
  ASSERT_TRUE(tick_until(*m, 2s, [&] { return requests() >= asked + 1; }));
  ctx.selected_workflow.set(std::nullopt);
  // Real time is waited here, 1900 ms against the answer's delay of 1500, which leaves 400 ms for
  // it to arrive and be handled.
  auto until = std::chrono::steady_clock::now() + 1900ms;
  settle_until(*m, [&] { return std::chrono::steady_clock::now() > until; });
  // The late answer holds one run and the window shows three, so applying it would be noticed.
  EXPECT_EQ(ctx.runs.peek(), shown);
  // The tree goes first, which ends its loop before the address changes. The address outlives the
  // test, so it must not keep pointing to a host that is about to be destroyed.
  m.reset();
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");
}

// The loop marks workflows with outside runs and removes its own marks again. Once a follow has
// taken over a name, the loop must leave it in the set, even when it sees nothing running.
TEST(TrackRunningWorkflows, AWorkflowAFollowTookOverIsNotDropped) {
  MgmtHost host(Json{{"workflows", Json::array({{{"name", "orders"}}})},
                     {"runs", {{"orders", Json::array({run("outside", "Running", "2026-01-01T00:00:00Z")})}}}});
  set_management_api_base(host.base());
  auto out = std::make_shared<std::optional<MainContext>>();
  auto m = Mounted::mount(LoopHost, LoopHostProps{out, true});
  auto& ctx = **out;
  WorkflowItem wf;
  wf.name = "orders";
  // Filled in by hand, because no other part is mounted that would load the workflows the loop
  // goes through.
  ctx.workflows.set({wf});
  m->advance(3s);
  ASSERT_TRUE(settle_until(*m, [&] { return ctx.running_workflows.peek().contains("orders"); }))
      << "a run started elsewhere marks its workflow";

  // A run request starts a follow: a new cut-off and trigger time, then the name in the
  // live set.
  ctx.flush_cutoffs.update([](auto& c) { c["orders"] = "2026-06-01T00:00:00Z"; });
  ctx.last_triggered.update([](auto& t) { t["orders"] = 1780272000; });
  // The host's run started in January, before the June cut-off, so to the loop nothing is running
  // any more. The name was in the set already, so the insert changes nothing; the new trigger time
  // and cut-off are what tell the follow's mark from the loop's.
  ctx.running_workflows.update([](NameSet& s) { s.insert("orders"); });
  for (int pass = 0; pass < 2; ++pass) {
    const auto asked = host.requests().size();
    ASSERT_TRUE(tick_until(*m, 3s, [&] { return host.requests().size() >= asked + 1; }));
    m->settle();
    // Checked after a fresh request has been made and settled, so the loop has had its chance to
    // drop the name.
    EXPECT_TRUE(ctx.running_workflows.peek().contains("orders")) << "the follow owns the name, pass " << pass;
  }
  m.reset();
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");
}

// The reverse of the test above: without a follow, the mark belongs to the loop, which must take
// it away once a Flush hides the run behind it.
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

  // The Flush works on the selected workflow, so orders gets a cut-off and billing does not,
  // although both have the same kind of run.
  ctx.selected_workflow.set("orders");
  screens::flush_runs(ctx);
  const auto asked = host.requests().size();
  // Two workflows are tracked, so at least two more requests are awaited before the marks are
  // looked at.
  ASSERT_TRUE(tick_until(*m, 3s, [&] { return host.requests().size() >= asked + 2; }));
  ASSERT_TRUE(settle_until(*m, [&] { return !ctx.running_workflows.peek().contains("orders"); }))
      << "the Flush hid the only running run";
  EXPECT_TRUE(ctx.running_workflows.peek().contains("billing")) << "an unflushed workflow keeps its mark";

  // A later outside run after the cut-off marks it again, and its end clears it.
  host.add_route(Json{{"method", "GET"},
                      {"path", "/workflows/orders/runs"},
                      {"status", 200},
                      {"body_json", {{"value", Json::array({run("later", "Running", "2200-01-01T00:00:00Z")})}}}});
  // The start in 2200 lies after the cut-off that hid the run of January 2026, so this run counts
  // although the workflow was flushed.
  ASSERT_TRUE(tick_until(*m, 3s, [&] { return ctx.running_workflows.peek().contains("orders"); }));
  // The same path is given a new answer with the same run finished, so the mark has to go because
  // of the status and not the cut-off.
  host.add_route(Json{{"method", "GET"},
                      {"path", "/workflows/orders/runs"},
                      {"status", 200},
                      {"body_json", {{"value", Json::array({run("later", "Succeeded", "2200-01-01T00:00:00Z")})}}}});
  ASSERT_TRUE(tick_until(*m, 3s, [&] { return !ctx.running_workflows.peek().contains("orders"); }));
  m.reset();
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");
}
