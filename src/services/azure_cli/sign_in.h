#pragma once
// The Azure CLI's own sign-in, which every Azure request rides on: opening an
// interactive `az login` for the user, finding out who is signed in and where, listing
// subscriptions and making the project's subscription the active one.
#include "services/azure_cli/az_cli.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The `.default` scope of the Azure service-management resource (two slashes before
// ".default": the resource URI ends in one).
inline constexpr std::string_view kAzSignInScope = "https://management.core.windows.net//.default";

inline constexpr std::string_view kAzInstallPage = "https://learn.microsoft.com/cli/azure/install-azure-cli-linux";

// True for a tenant or subscription id in the 8-4-4-4-12 hexadecimal form.
bool looks_like_guid(std::string_view s);

// True for what `az login --tenant` accepts from us: a tenant id (GUID) or a domain name
// of the tenant such as contoso.onmicrosoft.com (is_safe_dns_name).
bool is_tenant_id_or_domain(std::string_view s);

// Opens a terminal window titled "Azure CLI Login" running `az login [--tenant T]
// --scope …` that stays open afterwards, and returns once it has started. An empty
// tenant means none; a tenant that is neither a GUID nor a domain name is refused.
std::expected<void, std::string> open_az_login_window(const std::optional<std::string>& tenant_id);

// Opens a terminal running `az login [--tenant T]`, then, after a successful sign-in,
// `az account set --subscription S`, and a closing note. A tenant that is neither a
// GUID nor a domain name, and a subscription that is no GUID, are left out; a terminal
// that cannot be started is ignored.
void open_az_login_terminal(const std::optional<std::string>& tenant_id,
                            const std::optional<std::string>& subscription_id);

// Who is signed in: the user name (possibly empty) or why not, and the tenant id.
struct AzSignInCheck {
  AzResult<std::string> user;
  std::optional<std::string> tenant_id;
};
AzSignInCheck check_az_sign_in();

// The signed-in user's name from `az` on the inherited PATH; none on any failure.
std::optional<std::string> get_signed_in_user();

// (subscription id, display name) in the CLI's order; the name may be empty.
using SubscriptionEntry = std::pair<std::string, std::string>;
AzResult<std::vector<SubscriptionEntry>> list_subscriptions();

// Makes the workspace's subscription (read_workflows_subscription_id) the CLI's active
// one. Does nothing without one; the outcome is not reported.
void set_active_subscription(const std::string& workspace);

// The repeated check after an interactive sign-in was opened.
struct AzSignInPoll {
  std::chrono::milliseconds interval{5000};
  int attempts = 24;
};

// Waits `interval`, checks the sign-in on the blocking pool and hands the result to
// `on_attempt`, up to `attempts` times. On the first signed-in result it makes the
// workspace's subscription the active one and returns that result; none when no attempt
// found a signed-in user. A check that could not run counts as Other "check failed".
boost::asio::awaitable<std::optional<AzSignInCheck>> poll_az_sign_in(
    std::string workspace, std::function<void(const AzSignInCheck&)> on_attempt, AzSignInPoll poll = {});

}  // namespace corvane
