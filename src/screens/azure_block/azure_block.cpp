#include "screens/azure_block/azure_block.h"

#include <fmt/format.h>

#include "core/text.h"
#include "services/azure_cli/az_words.h"
#include "services/scenario/executor_await.h"
#include "screens/screen_tasks.h"

namespace corvane::screens {

using namespace ui;

std::shared_ptr<const AzSignInServices> default_az_sign_in_services() {
  static const auto services = [] {
    auto s = std::make_shared<AzSignInServices>();
    s->check = [] { return check_az_sign_in(); };
    s->open_window = [](const std::optional<std::string>& tenant) { return open_az_login_window(tenant); };
    s->logout = [] { return run_az_cli({"logout"}); };
    s->set_subscription = [](const std::string& workspace) { set_active_subscription(workspace); };
    return std::shared_ptr<const AzSignInServices>(std::move(s));
  }();
  return services;
}

std::optional<std::string> tenant_mismatch(const std::optional<std::string>& active,
                                           const std::optional<std::string>& configured) {
  if (!active || !configured) return std::nullopt;
  const std::string a(trim(*active));
  const std::string c(trim(*configured));
  if (a.empty() || c.empty() || iequals_ascii(a, c)) return std::nullopt;
  return fmt::format("Tenant mismatch!\nActive:     {}\nConfigured: {}\nClick ⟳ or re-login to fix.", a, c);
}

void store_sign_in_check(const MainContext& ctx, const AzSignInCheck& check) {
  if (check.user) ctx.az_status.set(AzSessionState(AzSignedIn{*check.user}));
  else ctx.az_status.set(AzSessionState(AzFailed{check.user.error()}));
  ctx.az_tenant.set(check.tenant_id);
}

namespace {

AzSignInCheck check_failed() { return AzSignInCheck{std::unexpected(AzCliError::other("check failed")), std::nullopt}; }

// A CLI call on the blocking pool within the services' limit; none when it did not end
// in time or threw.
template <class R>
rt::awaitable<std::optional<R>> bounded_cli_call(const std::shared_ptr<const AzSignInServices>& services,
                                                 std::function<R()> job) {
  auto task = run_blocking(std::move(job));
  std::optional<std::expected<R, std::string>> answered = co_await await_within(std::move(task), services->call_limit);
  co_await stop_if_cancelled();
  std::optional<R> out;
  if (answered && *answered) out.emplace(std::move(**answered));
  co_return out;
}

bool found_nobody_signed_in(const AzCliError& e) {
  return e.is_not_logged_in() || e.message.find("no active accounts") != std::string::npos;
}

}  // namespace

rt::awaitable<AzSignInCheck> check_sign_in_once(std::shared_ptr<const AzSignInServices> services) {
  std::function<AzSignInCheck()> job = [services] { return services->check(); };
  std::optional<AzSignInCheck> check = co_await bounded_cli_call<AzSignInCheck>(services, std::move(job));
  AzSignInCheck out = check_failed();
  if (check) out = std::move(*check);
  co_return out;
}

rt::awaitable<void> recheck_az_sign_in(MainContext ctx, std::shared_ptr<const AzSignInServices> services) {
  ctx.az_status.set(AzSessionState(AzChecking{}));
  AzSignInCheck check = co_await check_sign_in_once(services);
  store_sign_in_check(ctx, check);
}

rt::awaitable<void> poll_az_sign_in_task(MainContext ctx, std::string workspace,
                                         std::shared_ptr<const AzSignInServices> services) {
  for (int attempt = 0; attempt < services->poll.attempts; ++attempt) {
    co_await ui::sleep_for(services->poll.interval);
    AzSignInCheck check = co_await check_sign_in_once(services);
    store_sign_in_check(ctx, check);
    if (check.user) {
      // The project's subscription becomes the active one; how that went is not shown.
      std::function<bool()> job = [services, workspace] {
        services->set_subscription(workspace);
        return true;
      };
      (void)co_await bounded_cli_call<bool>(services, std::move(job));
      co_return;
    }
  }
}

rt::awaitable<void> az_logout_task(MainContext ctx, std::shared_ptr<const AzSignInServices> services) {
  ctx.az_status.set(AzSessionState(AzChecking{}));
  ctx.az_tenant.set(std::nullopt);
  std::function<AzResult<std::string>()> job = [services] { return services->logout(); };
  std::optional<AzResult<std::string>> done =
      co_await bounded_cli_call<AzResult<std::string>>(services, std::move(job));
  if (done && (*done || found_nobody_signed_in(done->error()))) {
    ctx.az_status.set(AzSessionState(AzFailed{AzCliError::nobody_signed_in()}));
    co_return;
  }
  const std::string why = !done ? std::string("the Azure CLI did not answer") : done->error().message;
  push_log(ctx.logs, fmt::format("⚠ Sign-out failed: {}", why), LogLevel::Warning);
  AzSignInCheck check = co_await check_sign_in_once(services);
  store_sign_in_check(ctx, check);
}

namespace {

std::optional<std::string> configured_tenant(const MainContext& ctx, const std::string& workspace, bool tracked) {
  auto link = current_workspace_link(ctx, workspace, tracked);
  if (!link) return std::nullopt;
  return link->tenant_id;
}

}  // namespace

Element AzureBlock(Scope& cx, const AzureBlockProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  const std::string workspace = props.workspace;
  std::shared_ptr<const AzSignInServices> services = default_az_sign_in_services();
  if (auto* given = cx.try_use_context<std::shared_ptr<const AzSignInServices>>(); given && *given) services = *given;

  // Handlers may run after the block is gone (a click racing an unmount): they then
  // start nothing.
  auto& alive = cx.use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(true); });
  Scope* scope = &cx;
  auto spawn = [scope, flag = alive](std::function<rt::awaitable<void>()> task) {
    if (*flag) scope->spawn(std::move(task));
  };
  cx.use_effect([flag = alive] { return [flag] { *flag = false; }; });

  // The window's first check, once, so the block does not stay at "Checking…".
  cx.use_effect([spawn, ctx, services] { spawn([ctx, services] { return recheck_az_sign_in(ctx, services); }); });

  const AzSessionState& status = ctx.az_status.get();
  Element block;
  if (std::holds_alternative<AzChecking>(status)) {
    block = div().cls("az-block az-block-checking")(span().cls("dot starting"), span().cls("az-account")("Checking…"));
  } else if (std::holds_alternative<AzFailed>(status)) {
    // Why the last check or sign-in failed, unless it is only that nobody is signed in.
    const AzCliError& failure = std::get<AzFailed>(status).error;
    Element why;
    if (!failure.is_not_logged_in()) {
      const std::string words = az_failure_words(failure);
      why = span().cls("az-signin-error").title(words)(words);
    }
    block = div().cls("az-block az-block-out")(
        span().cls("dot stopped"), span().cls("az-account az-account-out")("Not signed in"), std::move(why),
        button().cls("az-login-btn").title("Sign in with az login").on_click([ctx, spawn, services, workspace] {
          auto opened = services->open_window(configured_tenant(ctx, workspace, false));
          if (!opened) {
            ctx.az_status.set(AzSessionState(AzFailed{AzCliError::other(opened.error())}));
            return;
          }
          ctx.az_status.set(AzSessionState(AzChecking{}));
          spawn([ctx, workspace, services] { return poll_az_sign_in_task(ctx, workspace, services); });
        })("Sign in"));
  } else {
    const std::string& user = std::get<AzSignedIn>(status).user;
    Element badge;
    if (auto title = tenant_mismatch(ctx.az_tenant.get(), configured_tenant(ctx, workspace, true)))
      badge = span().cls("az-tenant-badge az-tenant-mismatch").title(*title)("⚠ tenant mismatch");
    block = div().cls("az-block az-block-ok")(
        span().cls("dot running"), span().cls("az-account").title(user)(user), std::move(badge),
        button().cls("az-action-btn").title("Re-check login status").on_click([ctx, spawn, services] {
          spawn([ctx, services] { return recheck_az_sign_in(ctx, services); });
        })("⟳"),
        button().cls("az-action-btn az-logout-btn").title("Sign out").on_click([ctx, spawn, services] {
          spawn([ctx, services] { return az_logout_task(ctx, services); });
        })("↪ out"));
  }
  return div().cls("az-status-wrap")(std::move(block));
}

}  // namespace corvane::screens
