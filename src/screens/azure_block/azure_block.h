#pragma once
// The toolbar's Azure sign-in block: whether the Azure CLI is signed in, as whom, and
// whether its tenant is the one the workspace is linked to, with sign-in, re-check and
// sign-out. The block keeps no state: the checks write MainContext.az_status and
// MainContext.az_tenant, and the block follows them.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "services/azure_cli/sign_in.h"
#include "ui/component.h"

namespace corvane::screens {

// What the block asks of the Azure CLI. The defaults run the real CLI; a test provides
// its own through the component context (a std::shared_ptr<const AzSignInServices>).
struct AzSignInServices {
  std::function<AzSignInCheck()> check;
  std::function<std::expected<void, std::string>(const std::optional<std::string>& tenant)> open_window;
  std::function<AzResult<std::string>()> logout;
  std::function<void(const std::string& workspace)> set_subscription;
  AzSignInPoll poll;
  // The longest one CLI call may take before it counts as failed.
  std::chrono::milliseconds call_limit{60'000};
};
std::shared_ptr<const AzSignInServices> default_az_sign_in_services();

// The badge's title when the active and the configured tenant differ, none when they
// agree or either is unknown (absent or empty). Tenant ids are compared whole, without
// regard to letter case.
std::optional<std::string> tenant_mismatch(const std::optional<std::string>& active,
                                           const std::optional<std::string>& configured);

// Writes one check's result: the status, then the tenant.
void store_sign_in_check(const MainContext& ctx, const AzSignInCheck& check);

// One check on the blocking pool, bounded by the services' call limit; a check that did
// not finish or could not run is Other "check failed".
rt::awaitable<AzSignInCheck> check_sign_in_once(std::shared_ptr<const AzSignInServices> services);

// "⟳" (and the window's first check): Checking, then one check.
rt::awaitable<void> recheck_az_sign_in(MainContext ctx, std::shared_ptr<const AzSignInServices> services);

// After "Sign in" opened the sign-in window: a check every poll interval until one finds
// a user (then the workspace's subscription becomes the active one) or the attempts are
// used up.
rt::awaitable<void> poll_az_sign_in_task(MainContext ctx, std::string workspace,
                                         std::shared_ptr<const AzSignInServices> services);

// "↪ out": runs the CLI's logout and reports what it did. A logout that worked, or found
// nobody signed in, leaves the block signed out; one that failed is followed by a check,
// so the block shows who is still signed in, and a warning line names the failure.
rt::awaitable<void> az_logout_task(MainContext ctx, std::shared_ptr<const AzSignInServices> services);

struct AzureBlockProps {
  std::string workspace;
  bool operator==(const AzureBlockProps&) const = default;
};
// The block ("az-status-wrap"); when it mounts it runs the first check, so the window
// leaves "Checking…" without a click.
ui::Element AzureBlock(ui::Scope& cx, const AzureBlockProps& props);
inline ui::Element azure_block(std::string workspace) {
  return ui::component(AzureBlock, AzureBlockProps{std::move(workspace)}, "AzureBlock");
}

}  // namespace corvane::screens
