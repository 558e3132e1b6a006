#include "handlers/mock/mock_server.h"

#include "core/project_dir.h"
#include "core/text.h"

#include <fmt/ranges.h>

#include "services/mock/contract.h"
#include "services/mock/rewrite.h"
#include "services/mock/scanner.h"
#include "services/project/local_overrides.h"
#include "services/project/project_json.h"
#include "services/project/mock_lease.h"
#include "services/project/mock_markers.h"
#include "services/project/run_readiness.h"
#include "common/utils.h"

namespace corvane {

namespace {

// The settings the rewrite pointed at this server whose earlier address it does not
// answer: a host started before the mock reaches it through them only after a restart.
// The checklist's addresses at the mock's fixed port are served as they are.
std::size_t settings_needing_restart(const std::vector<MockSettingChange>& changes, std::uint16_t port) {
  const bool answers_base = kMockBase.ends_with(format(":{}", port));
  std::size_t n = 0;
  for (const auto& c : changes) {
    if (c.key.starts_with(kMockBackupPrefix) || !c.before || !c.after.is_string()) continue;
    const Json& before = *c.before;
    const bool served =
        answers_base && before.is_string() && before.get_ref<const std::string&>().starts_with(kMockBase) && [&] {
          auto rest = std::string_view(before.get_ref<const std::string&>()).substr(kMockBase.size());
          return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
        }();
    if (!served) ++n;
  }
  return n;
}


void send_info(const MockEventSender& events, std::string text, MockWarningLevel level = MockWarningLevel::Info) {
  events.send(MockEvent{MockEvent::Info{std::move(text), level}});
}

// Shuts the server down, puts back what it changed in local.settings.json and ends its
// event pump; the console line says how the restore went.
// The caller keeps `handle` alive until this ends.
rt::awaitable<void> stop_handle(MockServerHandle& handle, const MockLogSink& log) {
  if (handle.server) co_await shut_down_mock_server(*handle.server);
  auto restore = [dir = handle.project_dir, changes = handle.redirect.changes] {
    return restore_settings_backup(dir, changes);
  };
  // Raw: the stop puts back the settings the server rewrote and says so, cancelled or not.
  auto restored = co_await rt::spawn_blocking(std::move(restore));
  if (handle.events) {
    if (!restored)
      send_info(*handle.events, "failed to restore settings: " + restored.error().text(), MockWarningLevel::Error);
    else if (*restored > 0) handle.events->send(MockEvent{MockEvent::SettingsRestored{}});
    else send_info(*handle.events, "nothing to restore — no setting still holds what the mock wrote");
    handle.events->send(MockEvent{MockEvent::Stopped{}});
  }
  if (!restored) {
    log("🎭 Mock server stopped — local.settings.json not restored: " + restored.error().text(), LogLevel::Error);
  } else if (*restored > 0) {
    log("🎭 Mock server stopped — local.settings.json restored.", LogLevel::Success);
    log("   Restart func to go back to the real endpoints.", LogLevel::Warning);
  } else {
    log("🎭 Mock server stopped — nothing to restore in local.settings.json.", LogLevel::Success);
  }
}

// No console line of the mock carries a credential: keys, signatures and tokens in
// queries and connection strings are masked, whatever line they come in.
MockLogSink masking(MockLogSink log) {
  return [log = std::move(log)](std::string text, LogLevel level) { log(mock_contract_redacted(text), level); };
}

std::string mock_refusal_line(const MockLeaseHolder& holder) {
  const std::string where = holder.port ? format("port {}", holder.port) : std::string("still starting");
  return format(
      "⚠ Mock APIs already runs for this workspace in another Corvane window (Corvane process {}, {}) — not started "
      "here, so local.settings.json keeps that window's addresses. Stop it in that window to run it from this one.",
      holder.pid, where);
}

void report_start_failure(const MockStatusSink& status, const MockLogSink& log, const WorkspaceError& error) {
  status(ServiceStatus::Stopped);
  log("❌ Mock server failed to start: " + error.text(), LogLevel::Error);
  log("   local.settings.json was not modified. Check the folder is a Logic Apps workspace (local.settings.json + "
      "*/workflow.json).",
      LogLevel::Info);
}

}  // namespace

MockLogSink mock_log_sink(const ConsoleLog& logs) {
  return [logs](std::string text, LogLevel level) { push_log(logs, std::move(text), level); };
}

MockStatusSink mock_status_sink(const ui::Signal<ServiceStatus>& status) {
  return [status](ServiceStatus s) { status.set(s); };
}

void launch_mock_server(std::string workspace, MockStatusSink status, std::shared_ptr<MockServerSlot> slot,
                        MockLogSink log, TaskSpawner spawn, MockServerOptions options) {
  status(ServiceStatus::Starting);
  auto task = [workspace = std::move(workspace), status, slot = std::move(slot), log, spawn, options] {
    return start_mock_server(workspace, status, slot, log, spawn, options);
  };
  spawn(std::move(task));
}

// g++ 12 reports the coroutine frame of this function, which asio allocates and frees
// with its own aligned operators, as freed by a mismatched operator delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::awaitable<void> start_mock_server(std::string workspace, MockStatusSink status,
                                      std::shared_ptr<MockServerSlot> slot, MockLogSink log, TaskSpawner spawn,
                                      MockServerOptions options) {
  log = masking(std::move(log));
  // The slot stays locked for the whole start, so starts (and stops) never overlap: a
  // second start would otherwise take the first one's mock URLs for the real values,
  // and a stop would put those back.
  auto guard = co_await slot->lock();
  // A server still running is stopped the normal way first, so that no setting is left
  // pointing at a port where nothing listens and the new scan sees the settings restored.
  std::optional<MockServerHandle> previous = std::exchange(*guard, std::nullopt);
  if (previous) {
    co_await stop_handle(*previous, log);
    previous.reset();
  }

  auto project = resolve_project_dir(workspace);
  // One mock server per workspace: a second one would take the first one's addresses for
  // the settings' values, and either stop would put back what the other still needs.
  // Without a settings file there is nothing to redirect (the scan says so below).
  auto take = [project]() -> std::expected<MockLease, MockLeaseHolder> {
    if (!has_metadata(project / "local.settings.json")) return MockLease();
    return MockLease::take(project);
  };
  // Raw: the lease taken here is handed on or given back by the lines below.
  auto taken = co_await rt::spawn_blocking(std::move(take));
  if (!taken) {
    status(ServiceStatus::Stopped);
    log(mock_refusal_line(taken.error()), LogLevel::Warning);
    co_return;
  }
  auto lease = std::make_shared<MockLease>(std::move(*taken));
  // What a mock server that did not stop left in the settings goes back first, from the
  // values it kept, so that the scan and the new backup see the real ones.
  auto repair = [project] { return repair_mock_leftovers(project); };
  // Raw: the settings put back here are reported below, cancelled or not.
  const auto repaired = co_await rt::spawn_blocking(std::move(repair));
  if (repaired && !repaired->repaired.empty()) {
    log(format("🎭 Put back {} setting(s) left pointing at a mock server that had stopped: {}",
               repaired->repaired.size(), fmt::join(repaired->repaired, ", ")),
        LogLevel::Success);
  }
  if (repaired && !repaired->unrecoverable.empty()) {
    log(format("⚠ {} setting(s) still point at a stopped mock server and nothing kept their values: {}",
               repaired->unrecoverable.size(), fmt::join(repaired->unrecoverable, ", ")),
        LogLevel::Warning);
  }
  auto events = open_mock_event_channel();
  {
    auto rx = std::make_shared<MockEventReceiver>(events.subscribe());
    auto pump = [rx, log]() { return pump_mock_events(std::move(*rx), log); };
    spawn(std::move(pump));
  }
  log("🎭 Starting mock server — scanning workspace for outbound HTTP calls…", LogLevel::Info);
  send_info(events, "scanning workspace: " + project.string());

  // The scan reads every workflow of the project: on a blocking worker, so the window
  // stays live while the toolbar shows the start.
  auto build = [project] { return build_mock_contract(project); };
  // Raw: the start holds the lease from above; the lines below set the status and hand the lease on.
  auto built = co_await rt::spawn_blocking(std::move(build));
  if (!built) {
    report_start_failure(status, log, built.error());
    co_return;
  }
  const MockContract& contract = built->first;
  const auto& contract_path = built->second;
  send_info(events, format("scan complete — {} endpoints, {} warnings (cached → {})", contract.endpoints.size(),
                           contract.warnings.size(), contract_path.string()));
  for (const auto& w : contract.warnings) {
    auto where = w.workflow.value_or("?") + (w.action ? "/" + *w.action : std::string());
    send_info(events, format("{}: {}", where, w.message), w.level);
  }

  auto listener = bind_mock_listener(options.preferred_port);
  if (!listener) {
    report_start_failure(status, log, listener.error());
    co_return;
  }
  auto port = listener->port();
  lease->note_port(port);
  events.send(MockEvent{MockEvent::Started{port}});
  auto shared = std::make_shared<const MockContract>(contract);
  auto server = spawn_mock_server(std::move(*listener), shared, events);
  send_info(events, format("mock server listening on :{}", port));

  auto rewrite = [project, shared, port] { return rewrite_settings_to_mock(project, *shared, port); };
  // Raw: the settings rewritten here must reach the handle whose stop puts them back.
  auto redirect = co_await rt::spawn_blocking(std::move(rewrite));
  if (!redirect) {
    co_await shut_down_mock_server(server);
    report_start_failure(status, log, redirect.error());
    co_return;
  }
  events.send(MockEvent{MockEvent::SettingsRewritten{redirect->backup.string(), redirect->count}});
  send_info(events, format("rewrote {} URL settings → backup: {}", redirect->count, redirect->backup.string()));

  const auto needs_restart = settings_needing_restart(redirect->changes, port);
  MockServerHandle handle;
  handle.server = std::move(server);
  handle.project_dir = project;
  handle.events.emplace(events);
  handle.redirect = std::move(*redirect);
  handle.lease = std::move(lease);
  *guard = std::move(handle);
  status(ServiceStatus::Running);
  log(format("🎭 Mock server running on :{}.", port), LogLevel::Success);
  if (needs_restart > 0)
    log(format("   local.settings.json now points {} URL setting(s) at the mock. Restart func so it picks them up — "
               "settings are read once at startup.",
               needs_restart),
        LogLevel::Warning);
}
#pragma GCC diagnostic pop

rt::awaitable<void> stop_mock_server(MockStatusSink status, std::shared_ptr<MockServerSlot> slot, MockLogSink log) {
  log = masking(std::move(log));
  std::optional<MockServerHandle> handle;
  {
    auto guard = co_await slot->lock();
    handle = std::exchange(*guard, std::nullopt);
  }
  if (!handle) {
    log("🎭 Mock server was not running.", LogLevel::Info);
    status(ServiceStatus::Stopped);
    co_return;
  }
  co_await stop_handle(*handle, log);
  handle.reset();
  status(ServiceStatus::Stopped);
}

rt::awaitable<void> close_mock_server(MockStatusSink status, std::shared_ptr<MockServerSlot> slot, MockLogSink log) {
  log = masking(std::move(log));
  std::optional<MockServerHandle> handle;
  {
    auto guard = co_await slot->lock();
    handle = std::exchange(*guard, std::nullopt);
  }
  if (!handle) co_return;
  co_await stop_handle(*handle, log);
  handle.reset();
  status(ServiceStatus::Stopped);
}

rt::awaitable<void> pump_mock_events(MockEventReceiver events, MockLogSink log) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      if (next.error().kind == rt::BroadcastError::Closed) co_return;
      log(format("🎭 … {} mock event(s) dropped (UI behind)", next.error().missed), LogLevel::Warning);
      continue;
    }
    if (std::holds_alternative<MockEvent::Stopped>(next->v)) co_return;
    if (auto line = format_mock_event(*next)) log(std::move(line->first), line->second);
  }
}

}  // namespace corvane
