// The toolbar's Azure sign-in block on the window's shared state, with an Azure CLI the
// tests script.
#include "screens/azure_block/azure_block.h"

#include <gtest/gtest.h>

#include "screens/azure_block/azure_block_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An id in another letter case counts as the same tenant, while an empty or absent id on either
// side gives no warning. Anything else that differs warns, even a fragment such as "72f", because
// whole ids are compared and not prefixes.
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
    // The result doubles as the verdict: a value is the tooltip to show, and nullopt means no
    // badge.
    auto title = tenant_mismatch(c.active, c.configured);
    EXPECT_EQ(title.has_value(), c.warns) << c.active.value_or("<none>") << " / " << c.configured.value_or("<none>");
  }
  // The labels are padded to the same width so that the two ids stand one above the other in the
  // tooltip.
  EXPECT_EQ(
      tenant_mismatch("aaaa", "bbbb"),
      std::optional<std::string>("Tenant mismatch!\nActive:     aaaa\nConfigured: bbbb\nClick ⟳ or re-login to fix."));
}

TEST(AzureBlock, LeavesCheckingOnItsOwnThenSignsInThroughThePoll) {
  // The scripted answers are used up one per check: the first by the check on opening, the second
  // and third by the two polls that follow the sign-in click.
  Block b({not_logged_in(), not_logged_in(), signed_in("dev@contoso.com", kTenant)}, kTenant);
  ASSERT_TRUE(b.shows("az-block az-block-out"));
  EXPECT_EQ(b.m->get(".az-account").text(), "Not signed in");
  EXPECT_EQ(b.cli->check_calls.load(), 1) << "the window checks once when it opens";

  auto login = b.m->get(".az-login-btn");
  EXPECT_EQ(login.attr("title"), "Sign in with az login");
  login.click();
  // Settling does not move the fake clock, so the first poll is not due yet and the block must
  // still read as checking.
  b.m->settle();
  EXPECT_EQ(b.block_class(), "az-block az-block-checking");
  EXPECT_EQ(b.m->get(".az-account").text(), "Checking…");
  // With no button on show while checking, a second sign-in or re-check cannot be started from the
  // block.
  EXPECT_TRUE(b.m->find_all(".az-status-wrap button").empty());
  ASSERT_EQ(b.cli->window_tenants.size(), 1u);
  EXPECT_EQ(b.cli->window_tenants[0], std::optional<std::string>(kTenant));

  // The poll runs every five seconds: this step takes the second "not logged in" answer, the next
  // one the signed-in answer.
  b.m->advance(5s);
  ASSERT_TRUE(b.shows("az-block az-block-out")) << "a failed attempt shows while the poll goes on";
  b.m->advance(5s);
  ASSERT_TRUE(b.shows("az-block az-block-ok"));
  EXPECT_EQ(b.m->get(".az-account").text(), "dev@contoso.com");
  EXPECT_EQ(b.m->get(".az-account").attr("title"), "dev@contoso.com");
  EXPECT_TRUE(b.m->find_all(".az-tenant-badge").empty());
  // The subscription call may end after the block already reads ok, so it is waited for, and the
  // fake's lock is held while its list is read.
  ASSERT_TRUE(settle_until(*b.m, [&] {
    std::lock_guard g(b.cli->lock);
    return b.cli->subscriptions.size() == 1;
  }));
  EXPECT_EQ(b.cli->subscriptions[0], b.workspace.string());
  EXPECT_EQ(b.ctx().az_tenant.peek(), std::optional<std::string>(kTenant));

  // Thirty seconds would leave room for six more polls, yet the count stays at three: one check on
  // opening and two polls.
  b.m->advance(30s);
  b.m->settle();
  EXPECT_EQ(b.cli->check_calls.load(), 3) << "the poll ends with the first signed-in answer";
}

// The first answer names a foreign tenant and the second the configured one, so a single re-check
// is enough to clear the badge.
TEST(AzureBlock, AnotherTenantShowsTheBadgeAndTheRecheckReplacesIt) {
  Block b({signed_in("dev@contoso.com", "11111111-86f1-41af-91ab-2d7cd011db47"), signed_in("dev@contoso.com", kTenant)},
          kTenant);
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
  // The class alone would already hold before the re-check begins, and the count alone may be
  // reached before its answer is drawn, so both are awaited.
  ASSERT_TRUE(
      settle_until(*b.m, [&] { return b.cli->check_calls.load() == 2 && b.block_class() == "az-block az-block-ok"; }));
  EXPECT_TRUE(b.m->find_all(".az-tenant-badge").empty());
  EXPECT_TRUE(b.cli->subscriptions.empty()) << "a re-check leaves the active subscription alone";
}

TEST(AzureBlock, ASignInWindowThatDoesNotStartSaysWhyAndPollsNothing) {
  Block b({not_logged_in()});
  ASSERT_TRUE(b.shows("az-block az-block-out"));
  // Set only after the opening check, so that the block is in its plain signed-out state when the
  // click fails.
  b.cli->window_result = std::unexpected(std::string("Failed to start 'az login': no terminal"));
  b.m->get(".az-login-btn").click();
  b.m->settle();
  EXPECT_EQ(b.block_class(), "az-block az-block-out");
  // The shared state keeps the bare error; the advice after the dash is added only in the text the
  // block shows.
  EXPECT_EQ(b.ctx().az_status.peek(),
            AzSessionState(AzFailed{AzCliError::other("Failed to start 'az login': no terminal")}));
  // The block says so, with what to do instead.
  EXPECT_EQ(b.m->get(".az-signin-error").text(),
            "Failed to start 'az login': no terminal — no terminal window could be started; install xterm, or run az "
            "login in a terminal yourself.");
  // Ten seconds cover two poll intervals, so a poll started by mistake would raise the count above
  // the opening check.
  b.m->advance(10s);
  b.m->settle();
  EXPECT_EQ(b.cli->check_calls.load(), 1);
}

TEST(AzureBlock, AMissingCliIsShownAsSuchAndNobodySignedInShowsNoError) {
  const std::string missing =
      "Azure CLI not found. Install it from https://learn.microsoft.com/cli/azure/install-azure-cli-linux then restart "
      "the app.";
  Block b({not_logged_in()});
  ASSERT_TRUE(b.shows("az-block az-block-out"));
  // Being signed out is itself a failed state, but an expected one, so it gets no error line.
  EXPECT_FALSE(b.m->find(".az-signin-error").has_value());
  b.cli->window_result = std::unexpected(missing);
  b.m->get(".az-login-btn").click();
  b.m->settle();
  // The message already says what to do, so the hint about a terminal window is not appended, and
  // the title repeats it in full.
  EXPECT_EQ(b.m->get(".az-signin-error").text(), missing);
  EXPECT_EQ(b.m->get(".az-signin-error").attr("title"), missing);
}

// A logout that fails because no account is active has reached its goal and counts as signed out.
// Any other failure, here the denied permission, must keep the block signed in and leave a warning
// in the log.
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
    // A new block for each case keeps log lines and sign-in state from one logout out of the next.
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
    if (!c.warned) {
      // Both ways of being signed out end in the same state as never having signed in, with the
      // active tenant cleared so that no stale id is compared later.
      EXPECT_EQ(b.ctx().az_status.peek(), AzSessionState(AzFailed{AzCliError::not_logged_in()}));
      EXPECT_EQ(b.ctx().az_tenant.peek(), std::nullopt);
    }
  }
}
