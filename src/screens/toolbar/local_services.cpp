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
#include "handlers/mock/mock_server.h"
#include "handlers/project/setup_actions.h"
#include "handlers/servicebus/sb_emulator.h"
#include "handlers/sql/sql_emulator.h"
#include "handlers/storage/azurite.h"
#include "screens/main_screen_parts.h"
#include "ui/screen_tasks.h"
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
  return {
      {"Azurite", fmt::format("azurite --location {}", azurite_data_dir().string())},
      {"SB Emulator",
       fmt::format("docker run -p 127.0.0.1:{0}:{0} -e ACCEPT_EULA=Y {1}", kSbAmqpPort, kSbEmulatorImage)},
      {"SQL Dev", fmt::format("docker run -d --name {} -p 127.0.0.1:{}:{} -e ACCEPT_EULA=Y {}", kSqlEdgeContainer,
                              local_sql_port(), 1433, kSqlEdgeImage)},
      {"Cosmos", cosmos_emulator_command_text()},
      {"Mock APIs", "scan workflows → serve stubbed HTTP on localhost (start before func)"},
      {"func start", "func start"},
  };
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
    push_log(logs, fmt::format("❌ Could not clear bundle cache: {}", outcome.error()), 3);
  } else if (outcome->empty()) {
    push_log(logs, "ℹ No extension-bundle cache found — nothing to clear.", 0);
  } else {
    push_log(logs,
             fmt::format("🧹 Cleared extension-bundle cache ({}). Start func — it will re-download the bundle.",
                         fmt::join(*outcome, ", ")),
             1);
  }
}

rt::awaitable<void> refresh_msi_workflows(std::string workspace, ui::Signal<NameSet> msi) {
  co_await ui::sleep_for(800ms);
  auto job = [workspace] { return find_local_msi_connections(fs::path(workspace)); };
  auto found = co_await run_blocking(std::move(job));
  msi.set(found ? NameSet(found->begin(), found->end()) : NameSet{});
}

namespace {

constexpr std::uint8_t kWarn = 2;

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

SbEmulatorHandles sb_handles(const MainContext& ctx) {
  return SbEmulatorHandles{.status = ctx.sb_status,
                           .slot = ctx.sb_process.peek(),
                           .log = ctx.logs,
                           .sb_log = ctx.sb_log,
                           .executor = std::nullopt};
}

}  // namespace

Element LocalServices(Scope& cx, const LocalServicesProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  const std::string workspace = props.workspace;

  // Handlers keep the spawner in tasks that may outlive this component (a reset restarts
  // the host seconds later): once it is gone they start nothing.
  const TaskSpawner spawn = bound_spawner(cx);

  const auto details = service_details();
  auto block = [&](std::size_t row, const ui::Signal<ServiceStatus>& status, Callback<> start, Callback<> stop) {
    return components::service_block({.label = details[row].label,
                                      .command = details[row].detail,
                                      .on_start = std::move(start),
                                      .on_stop = std::move(stop),
                                      .status = status.get()})
        .key(details[row].label);
  };

  Element azurite = block(
      0, ctx.azurite_status, [ctx] { start_azurite(ctx.azurite_status, ctx.azurite_process, ctx.logs); },
      [ctx] { stop_azurite(ctx.azurite_status, ctx.azurite_process, ctx.logs); });
  Element reset_storage =
      button()
          .cls("btn btn-warn btn-svc")
          .title("Stop func + Azurite, wipe storage, restart both — fixes 'run not recording' and 'runtime state is "
                 "missing'")
          .on_click([ctx, spawn, workspace] {
            reset_azurite(ctx.azurite_status, ctx.azurite_process, func_host_handles(ctx, spawn), fs::path(workspace));
          })("⟳ Reset");

  Element sb = block(
      1, ctx.sb_status,
      [ctx, spawn, workspace] { spawn([h = sb_handles(ctx), workspace] { return start_sb_emulator(h, workspace); }); },
      [ctx, spawn, workspace] { spawn([h = sb_handles(ctx), workspace] { return stop_sb_emulator(h, workspace); }); });
  Element reset_sb =
      button()
          .cls("btn btn-warn btn-svc")
          .title("Stop emulator, wipe Config.json + Docker volumes, restart fresh — fixes wrong namespace, "
                 "NullReferenceException, SQL Edge corruption")
          .on_click([ctx, spawn, workspace] {
            spawn([h = sb_handles(ctx), workspace] { return reset_sb_emulator(h, workspace); });
          })("⟳ Reset");

  Element sql = block(
      2, ctx.sql_status,
      [ctx, spawn] {
        ctx.sql_status.set(ServiceStatus::Starting);
        spawn([sinks = sql_edge_sinks(ctx.logs, ctx.sql_status)] { return start_sql_edge(sinks); });
      },
      [ctx, spawn] {
        push_log(ctx.logs, fmt::format("Stopping SQL Edge ({})…", kSqlEdgeContainer), kWarn);
        spawn([sinks = sql_edge_sinks(ctx.logs, ctx.sql_status)] { return stop_sql_edge(sinks); });
      });
  Element cosmos = block(
      3, ctx.cosmos_status, [ctx] { start_cosmos_emulator(ctx.cosmos_status, ctx.logs); },
      [ctx] { stop_cosmos_emulator(ctx.cosmos_status, ctx.logs); });
  Element mock = block(
      4, ctx.mock_status,
      [ctx, spawn, workspace] {
        launch_mock_server(workspace, mock_status_sink(ctx.mock_status), ctx.mock_server.peek(),
                           mock_log_sink(ctx.logs), spawn);
      },
      [ctx, spawn] {
        spawn([status = mock_status_sink(ctx.mock_status), slot = ctx.mock_server.peek(),
               log = mock_log_sink(ctx.logs)] { return stop_mock_server(status, slot, log); });
      });
  Element func = block(
      5, ctx.func_status, [ctx, spawn, workspace] { start_func(func_host_handles(ctx, spawn), fs::path(workspace)); },
      [ctx, spawn, workspace] { stop_func(func_host_handles(ctx, spawn), fs::path(workspace)); });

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

  return fragment({std::move(azurite), std::move(reset_storage), std::move(sb), std::move(reset_sb), std::move(sql),
                   std::move(cosmos), std::move(mock), std::move(func), std::move(bundle_clear), std::move(auto_watch),
                   azure_block(workspace), std::move(badge), std::move(setup_button), recording_indicator(ctx)});
}

}  // namespace corvane::screens
