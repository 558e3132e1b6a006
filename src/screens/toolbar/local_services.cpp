#include "screens/toolbar/local_services.h"

#include "screens/azure_block/azure_block.h"
#include "screens/project_banners/project_banners.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "screens/toolbar/service_block.h"
#include "handlers/cosmos/cosmos_emulator.h"
#include "handlers/funchost/func_output.h"
#include "handlers/funchost/func_start.h"
#include "handlers/local_services.h"
#include "handlers/mock/mock_server.h"
#include "handlers/project/setup_actions.h"
#include "handlers/servicebus/sb_emulator.h"
#include "handlers/sql/sql_emulator.h"
#include "handlers/storage/azurite.h"
#include "screens/main_screen_parts.h"
#include "screens/screen_tasks.h"
#include "services/project/setup_manager.h"
#include "services/servicebus/sb_amqp.h"
#include "services/sql/sql_runner.h"
#include "services/storage/azurite_health.h"
#include "ui/clock.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;

std::vector<ServiceDetail> service_details() {
  std::vector<ServiceDetail> out;
  for (const auto& kind : local_service_kinds())
    if (kind.start && kind.stop) out.push_back({std::string(kind.label), kind.command ? kind.command() : ""});
  return out;
}

StorageBadge storage_badge(StorageEnvironment mode) {
  switch (mode) {
    case StorageEnvironment::Local: return {"env-badge local", "🏠 Local"};
    case StorageEnvironment::Azure: return {"env-badge azure", "☁ Azure"};
    case StorageEnvironment::Mixed: return {"env-badge mixed", "⚠ Mixed"};
    case StorageEnvironment::Unknown: break;
  }
  return {"env-badge unknown", "? Env"};
}

rt::awaitable<void> clear_extension_bundle_cache(ConsoleLog logs) {
  auto job = [] { return delete_bundle_cache_dirs(); };
  auto done = co_await run_blocking(std::move(job));
  std::expected<std::vector<std::string>, std::string> outcome =
      done ? std::move(*done) : std::unexpected(fmt::format("task failed: {}", done.error()));
  if (!outcome) {
    push_log(logs, fmt::format("❌ Could not clear bundle cache: {}", outcome.error()), LogLevel::Error);
  } else if (outcome->empty()) {
    push_log(logs, "ℹ No extension-bundle cache found — nothing to clear.", LogLevel::Info);
  } else {
    push_log(logs,
             fmt::format("🧹 Cleared extension-bundle cache ({}). Start func — it will re-download the bundle.",
                         fmt::join(*outcome, ", ")),
             LogLevel::Success);
  }
}

rt::awaitable<void> refresh_msi_workflows(std::string workspace, ui::Signal<NameSet> msi) {
  co_await ui::sleep_for(800ms);
  auto job = [workspace] { return find_local_msi_connections(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  msi.set(found ? NameSet(found->begin(), found->end()) : NameSet{});
}

namespace {

// Runs the setup defaults with the workspace's link as the settings file holds it now.
rt::awaitable<void> setup_defaults_task(std::string workspace, ConsoleLog logs,
                                        ui::Signal<std::optional<SetupState>> state) {
  auto read = [workspace] {
    AppConfig cfg = load_app_config();
    auto it = cfg.workspace_links.find(workspace);
    return it == cfg.workspace_links.end() ? std::optional<WorkspaceLink>() : std::optional<WorkspaceLink>(it->second);
  };
  auto read_link = co_await run_blocking(std::move(read));
  // Named before the co_await: g++ 12 builds a class-type temporary that no call returns
  // (the value of `?:`, a lambda, an aggregate built in place) in one slot of the
  // coroutine frame and moves from and destroys another, never built, when the temporary
  // stands inside a co_await's full-expression. `link ? std::move(*link) : std::nullopt`
  // as the argument here gave the setup a WorkspaceLink of garbage, and its destructor
  // aborted the program. scripts/check-coawait finds the pattern in the tree.
  std::optional<WorkspaceLink> link;
  if (read_link) link = std::move(*read_link);
  co_await run_setup_defaults(fs::path(workspace), std::move(link), logs, state);
}

}  // namespace

Element LocalServices(Scope& cx, const LocalServicesProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  const std::string workspace = props.workspace;

  // Handlers keep the spawner in tasks that may outlive this component (a reset restarts
  // the host seconds later): once it is gone they start nothing.
  const TaskSpawner spawn = bound_spawner(cx);

  // One block per service record that has a start and a stop, in the records' order,
  // each followed by its reset when it has one.
  std::vector<Element> services;
  for (const LocalService& service : *ctx.services) {
    if (!service.start || !service.stop) continue;
    const ServiceKey key = service.key;
    auto call = [ctx, spawn, workspace, key](ServiceAction LocalService::*action) {
      const LocalService& s = ctx.service(key);
      ServiceCall c{ctx, s, spawn, workspace};
      if (action == &LocalService::start) start_local_service(c);
      else if (s.*action) (s.*action)(c);
    };
    services.push_back(screens::service_block({.label = service.label,
                                               .command = service.command,
                                               .on_start = [call] { call(&LocalService::start); },
                                               .on_stop = [call] { call(&LocalService::stop); },
                                               .status = service.status.get()})
                           .key(service.label));
    if (service.reset) {
      services.push_back(button().cls("btn btn-warn btn-svc").title(service.reset_title).on_click([call] {
        call(&LocalService::reset);
      })("⟳ Reset"));
    }
  }

  Element bundle_clear =
      button()
          .cls("btn btn-svc btn-icon-only")
          .title("Clear bundle cache — delete the func extension-bundle cache so it re-downloads cleanly. Fixes 'File "
                 "already exists in ExtensionBundles' / SSL / missing-DLL start failures. Then Start func again.")
          .on_click([ctx, spawn] { spawn([logs = ctx.logs] { return clear_extension_bundle_cache(logs); }); })("⟳");

  const bool auto_on = ctx.auto_trigger.get();
  Element auto_watch =
      button()
          .cls(auto_on ? "btn auto-watch-btn on" : "btn auto-watch-btn off")
          .title(auto_on ? "Auto-trigger ON — watching Azurite for new blobs every 2.5 s. Click to pause."
                         : "Auto-trigger OFF. Click to resume.")
          .on_click([flag = ctx.auto_trigger] { flag.set(!flag.peek()); })(auto_on ? "⚡ Auto" : "⚡ Off");

  // No badge while the project has neither its settings nor their template, nor before
  // the first detection.
  const auto& setup = ctx.setup_state.get();
  Element badge;
  if (setup && !std::holds_alternative<setup_state::NoSettings>(*setup)) {
    const StorageBadge b = storage_badge(ctx.storage_env.get());
    badge = span().cls(b.cls).title("Blob storage mode — open Connectors to switch")(b.text);
  }

  Element setup_button =
      button()
          .cls("btn btn-svc btn-icon-only")
          .title("Setup — re-run setup: patch connections.json (MSI → connectionString), stub missing keys, "
                 "auto-detect Azure resources")
          .on_click([ctx, spawn, workspace] {
            spawn([workspace, logs = ctx.logs, state = ctx.setup_state] {
              return setup_defaults_task(workspace, logs, state);
            });
            spawn([workspace, msi = ctx.msi_workflows] { return refresh_msi_workflows(workspace, msi); });
          })("⚙");

  for (Element* e : {&bundle_clear, &auto_watch}) services.push_back(std::move(*e));
  services.push_back(azure_block(workspace));
  for (Element* e : {&badge, &setup_button}) services.push_back(std::move(*e));
  services.push_back(recording_indicator(ctx));
  return fragment(std::move(services));
}

}  // namespace corvane::screens
