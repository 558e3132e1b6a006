#include "services/azure_cli/sign_in.h"

#include "core/text.h"
#include "core/utf8.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"
#include "services/workflows/workflows_subscription.h"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

namespace corvane {

namespace {

// Both sign-in windows run this fixed script: the values arrive as positional
// parameters, so nothing the user or a project file supplies is ever read as shell
// text. The interactive shell at the end keeps the window open to read the outcome.
constexpr const char* kHoldOpenScript = "\"$@\"; exec \"${SHELL:-/bin/sh}\"";

constexpr const char* kLoginThenSetScript =
    "az=$1 tenant=$2 sub=$3\n"
    "if [ -n \"$tenant\" ]; then \"$az\" login --tenant \"$tenant\"; else \"$az\" login; fi"
    " && if [ -n \"$sub\" ]; then \"$az\" account set --subscription \"$sub\"; fi\n"
    "echo ''\n"
    "echo '✅ Done — close this window and retry in the runner.'\n"
    "exec \"${SHELL:-/bin/sh}\"\n";

// The desktop's terminal emulator along the inherited PATH: the distribution's
// x-terminal-emulator, else xterm (by bare name, so that a missing one fails to start).
std::string terminal_program() {
  const char* path = std::getenv("PATH");
  for (const char* name : {"x-terminal-emulator", "xterm"})
    if (path)
      if (auto found = platform::find_executable(name, path)) return found->string();
  return "xterm";
}

// Starts the terminal and leaves it running: a thread of its own reaps it when the
// user closes it.
std::expected<void, std::string> start_terminal(std::vector<std::string> args) {
  platform::Command cmd;
  cmd.program = terminal_program();
  cmd.args = std::move(args);
  cmd.pipe_stdout = cmd.pipe_stderr = false;
  cmd.stdin_null = true;
  auto child = platform::spawn(cmd);
  if (!child) return std::unexpected(child.error());
  std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
  return {};
}

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool looks_like_guid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

bool is_tenant_id_or_domain(std::string_view s) { return looks_like_guid(s) || is_safe_dns_name(s); }

std::expected<void, std::string> open_az_login_window(const std::optional<std::string>& tenant_id) {
  std::vector<std::string> az_args = {"login"};
  // NOLINTBEGIN(bugprone-unchecked-optional-access): present() checked it
  if (present(tenant_id)) {
    if (!is_tenant_id_or_domain(*tenant_id))
      return std::unexpected(fmt::format("Tenant is neither a tenant id nor a domain name: {}", *tenant_id));
    az_args.insert(az_args.end(), {"--tenant", *tenant_id});
  }
  // NOLINTEND(bugprone-unchecked-optional-access)
  az_args.insert(az_args.end(), {"--scope", std::string(kAzSignInScope)});

  std::string az = find_az_cli();
  if (az == "az")
    return std::unexpected(
        fmt::format("Azure CLI not found. Install it from {} then restart the app.", kAzInstallPage));

  std::vector<std::string> args = {"-T", "Azure CLI Login", "-e", "sh", "-c", kHoldOpenScript, "sh", az};
  args.insert(args.end(), az_args.begin(), az_args.end());
  if (auto started = start_terminal(std::move(args)); !started)
    return std::unexpected(fmt::format("Failed to start 'az login': {}", started.error()));
  return {};
}

void open_az_login_terminal(const std::optional<std::string>& tenant_id,
                            const std::optional<std::string>& subscription_id) {
  auto kept = [](const std::optional<std::string>& s, bool (*ok)(std::string_view)) {
    return present(s) && ok(*s) ? *s : std::string();
  };
  (void)start_terminal({"-e", "sh", "-c", kLoginThenSetScript, "sh", find_az_cli(),
                        kept(tenant_id, is_tenant_id_or_domain), kept(subscription_id, looks_like_guid)});
}

AzSignInCheck check_az_sign_in() {
  auto user = run_az_cli({"account", "show", "--query", "user.name", "-o", "tsv"});
  if (!user) return {std::move(user), std::nullopt};
  auto tenant = run_az_cli({"account", "show", "--query", "tenantId", "-o", "tsv"});
  return {std::move(user), tenant ? std::optional<std::string>(std::move(*tenant)) : std::nullopt};
}

std::optional<std::string> get_signed_in_user() {
  platform::Command cmd;
  cmd.program = "az";
  cmd.args = {"account", "show", "--query", "user.name", "-o", "tsv"};
  // The account is read from the CLI's local cache: a probe that should answer at once.
  auto r = platform::run_capture(std::move(cmd), std::chrono::seconds(30));
  if (!r || r->exit_code != 0) return std::nullopt;
  std::string name(trim(decode_utf8_lossy(r->out)));
  if (name.empty()) return std::nullopt;
  return name;
}

AzResult<std::vector<SubscriptionEntry>> list_subscriptions() {
  const std::vector<std::string> args = {"account", "list", "--query", "[].{id:id,name:name}", "-o", "tsv"};
  auto raw = run_az_raw(args);
  if (!raw) return std::unexpected(raw.error());
  std::string err(trim(raw->err));
  if (raw->exit_code != 0) {
    if (has_sign_in_marker(raw->out + " " + err))
      return std::unexpected(AzCliError::sign_in_failure(raw->out + " " + err));
    return std::unexpected(AzCliError::other(std::move(err)));
  }
  const std::string listed(trim(raw->out));
  // Signed out, the CLI lists nothing and only warns that it needs a sign-in: that is no
  // empty account.
  if (listed.empty() && has_sign_in_marker(err)) return std::unexpected(AzCliError::sign_in_failure(err));
  const std::optional<std::string> out = listed;
  std::vector<SubscriptionEntry> entries;
  for (auto line : split(*out, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto tab = line.find('\t');
    std::string id(trim(line.substr(0, tab)));
    if (id.empty()) continue;
    std::string name = tab == std::string_view::npos ? std::string() : std::string(trim(line.substr(tab + 1)));
    entries.emplace_back(std::move(id), std::move(name));
  }
  return entries;
}

void set_active_subscription(const std::string& workspace) {
  auto id = read_workflows_subscription_id(workspace);
  if (!id) return;
  (void)run_az_cli({"account", "set", "--subscription", *id});
}

boost::asio::awaitable<std::optional<AzSignInCheck>> poll_az_sign_in(
    std::string workspace, std::function<void(const AzSignInCheck&)> on_attempt, AzSignInPoll poll) {
  for (int attempt = 0; attempt < poll.attempts; ++attempt) {
    if (!co_await rt::sleep_for(poll.interval)) co_return std::nullopt;
    std::optional<AzSignInCheck> check;
    try {
      auto job = [] { return check_az_sign_in(); };
      check = co_await rt::spawn_peer_wait(std::move(job));
    } catch (const std::exception&) {
      check.reset();
    }
    if (!check) check = AzSignInCheck{std::unexpected(AzCliError::other("check failed")), std::nullopt};
    if (on_attempt) on_attempt(*check);
    if (check->user) {
      auto job = [workspace] { set_active_subscription(workspace); };
      co_await rt::spawn_peer_wait(std::move(job));
      co_return check;
    }
  }
  co_return std::nullopt;
}

}  // namespace corvane
