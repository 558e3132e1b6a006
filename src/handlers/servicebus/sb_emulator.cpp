#include "handlers/servicebus/sb_emulator.h"

#include "core/text.h"
#include "handlers/child_watch.h"
#include "runtime/blocking.h"
#include "runtime/timer.h"
#include "services/app/tools.h"

#include <boost/asio.hpp>
#include <fmt/format.h>

#include <system_error>

namespace corvane {
namespace fs = std::filesystem;

namespace {

using tcp = asio::ip::tcp;

asio::any_io_executor executor_of(const SbEmulatorHandles& h) {
  return h.executor ? *h.executor : rt::Runtime::global().ui_executor();
}

// Starts a follow-up task: through the handles' spawner when they have one, else on
// their executor.
void follow_up(const SbEmulatorHandles& h, rt::awaitable<void> task) {
  if (h.spawn) {
    auto held = std::make_shared<rt::awaitable<void>>(std::move(task));
    h.spawn([held] { return std::move(*held); });
    return;
  }
  asio::co_spawn(executor_of(h), std::move(task), asio::detached);
}

// Runs a compose command to its end on the blocking pool; its outcome is of no interest.
rt::awaitable<void> run_compose(std::vector<std::string> args) {
  auto job = [args = std::move(args)] {
    auto cmd = sb_compose_command(args);
    cmd.stdin_null = true;
    (void)platform::run_capture(std::move(cmd), kDockerCommandLimit);
    return 0;
  };
  co_await rt::spawn_peer_wait(std::move(job));
}

bool compose_file_exists() {
  std::error_code ec;
  return fs::exists(sb_compose_file(), ec);
}

rt::awaitable<bool> tcp_port_open(std::uint16_t port) {
  tcp::socket s(co_await asio::this_coro::executor);
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  auto [ec] = co_await s.async_connect(ep, asio::as_tuple(asio::use_awaitable));
  if (!ec) {
    boost::system::error_code ignored;
    s.close(ignored);
  }
  co_return !ec;
}

// The queue named in a session-filter time-out line.
std::string idle_queue(std::string_view line) {
  constexpr std::string_view mark = "source(address:/";
  auto at = line.find(mark);
  if (at == std::string_view::npos) return "(unknown queue)";
  auto rest = line.substr(at + mark.size());
  auto end = rest.find(',');
  if (end == std::string_view::npos) end = rest.find(')');
  if (end == std::string_view::npos) return "(unknown queue)";
  return std::string(rest.substr(0, end));
}

rt::awaitable<void> reset_task(SbEmulatorHandles h, std::string root, SbEmulatorTiming timing) {
  auto config = sb_emulator_config_file();
  std::error_code ec;
  if (fs::exists(config, ec)) {
    if (fs::remove(config, ec)) {
      push_log(h.log, "🗑 Config.json removed — will be regenerated with correct settings.", LogLevel::Success);
    } else {
      push_log(h.log, fmt::format("⚠ Could not remove Config.json: {}", ec.message()), LogLevel::Warning);
    }
  }
  co_await rt::sleep_for(timing.reset_pause);
  push_log(h.log, "✅ Reset complete — restarting SB Emulator…", LogLevel::Success);
  auto start = start_sb_emulator(std::move(h), std::move(root), timing);
  co_await std::move(start);
}

}  // namespace

rt::awaitable<void> restore_sb_setting(ConsoleLog log, std::string root);

SbLogAnswer humanize_sb_emulator_log_line(SbLogFollowerState& state, std::string_view line, std::size_t log_length) {
  std::string text;
  if (contains(line, "com.microsoft:session-filter:") &&
      (contains(line, "did not complete within the allotted timeout") || contains(line, "com.microsoft:timeout"))) {
    text = fmt::format("ℹ {}: idle — waiting for session-tagged message (normal)", idle_queue(line));
  } else if (contains(line, "TenantCache") && contains(line, "PlatformNotSupportedException")) {
    text = "ℹ TenantCache refresh skipped on this platform (harmless)";
  } else {
    text = std::string(line);
  }
  if (state.last && *state.last == text && state.position >= 0) {
    ++state.repeats;
    return {true, static_cast<std::size_t>(state.position), fmt::format("{}  (×{})", text, state.repeats + 1)};
  }
  state.last = text;
  state.repeats = 0;
  state.position = static_cast<long>(log_length);
  return {false, 0, std::move(text)};
}

void apply_sb_log_answer(SbLogFollowerState& state, const SbLogAnswer& answer, std::vector<std::string>& log) {
  if (answer.replace) {
    if (answer.position < log.size()) {
      log[answer.position] = answer.text;
      return;
    }
    // The folded line is gone: start it again at the end.
    state.repeats = 0;
    state.position = static_cast<long>(log.size());
    log.push_back(state.last.value_or(answer.text));
  } else {
    log.push_back(answer.text);
  }
  if (log.size() > kSbLogLines) {
    auto drop = log.size() - kSbLogLines;
    log.erase(log.begin(), log.begin() + static_cast<long>(drop));
    state.position = state.position >= static_cast<long>(drop) ? state.position - static_cast<long>(drop) : -1;
  }
}

rt::awaitable<void> follow_sb_emulator_logs(OutputReceiver lines, std::shared_ptr<std::atomic<bool>> mount_problem,
                                            std::string folder, ConsoleLog log,
                                            ui::Signal<std::vector<std::string>> sb_log) {
  SbLogFollowerState state;
  for (;;) {
    auto next = co_await lines.recv();
    if (!next) break;
    auto line = trim(next->text);
    if (line.empty()) continue;
    if (contains(line, "ConfigFiles/Config.json") && contains(line, "was not found") &&
        !mount_problem->exchange(true)) {
      push_log(
          log,
          fmt::format("❌ The emulator's config mount is empty — Docker cannot see {}. Docker Desktop: add the folder "
                      "under Settings → Resources → File sharing. Colima/Lima/Rancher: restart the VM with that path "
                      "mounted, e.g. `colima start --mount {}:w`.",
                      folder, folder),
          LogLevel::Error);
    }
    auto answer = humanize_sb_emulator_log_line(state, line, sb_log.peek().size());
    sb_log.update([&](std::vector<std::string>& v) { apply_sb_log_answer(state, answer, v); });
  }
}

rt::awaitable<void> await_sb_emulator_ready(ui::Signal<ServiceStatus> status, std::string root,
                                            std::shared_ptr<std::atomic<bool>> mount_problem, ConsoleLog log,
                                            SbEmulatorTiming timing, std::shared_ptr<ManagedProcess> slot,
                                            std::uint64_t generation) {
  auto superseded = [&] { return slot && !managed_process_current(*slot, generation); };
  bool port_open = false;
  for (int i = 0; i < timing.port_attempts; ++i) {
    co_await rt::sleep_for(timing.port_pause);
    if (superseded()) co_return;
    if (mount_problem->load()) break;
    auto probe = tcp_port_open(timing.port);
    if (co_await std::move(probe)) {
      port_open = true;
      break;
    }
  }
  bool ready = false;
  if (port_open) {
    push_log(log, "⏳ Port open — waiting for AMQP broker…", LogLevel::Info);
    for (int i = 0; i < timing.broker_attempts && !ready; ++i) {
      co_await rt::sleep_for(timing.broker_pause);
      if (superseded()) co_return;
      auto probe = probe_sb_broker("localhost", timing.port);
      ready = co_await std::move(probe);
    }
  }
  if (superseded()) co_return;
  if (!ready) {
    status.set(ServiceStatus::Stopped);
    if (!mount_problem->load())
      push_log(log, "⚠ SB emulator didn't bind in 4 min — see Service Bus tab for errors.", LogLevel::Error);
    co_return;
  }
  status.set(ServiceStatus::Running);
  push_log(log, fmt::format("Service Bus emulator ready — AMQP :{} (see Service Bus tab for logs)", kSbAmqpPort),
           LogLevel::Success);
  auto job = [root] { return point_sb_settings_to_emulator(root); };
  // Raw: the setting rewritten here is reported below, cancelled or not.
  auto result = co_await rt::spawn_blocking(std::move(job));
  if (!result) {
    push_log(log,
             fmt::format("⚠ Could not update local.settings.json: {} — set manually: {}", result.error(),
                         kSbEmulatorConnectionString),
             LogLevel::Warning);
  } else if (result->updated) {
    push_log(log, fmt::format("✅ local.settings.json updated — {} set to emulator.", result->setting),
             LogLevel::Success);
  } else {
    push_log(log, fmt::format("ℹ {} already set — emulator conn str: {}", result->setting, kSbEmulatorConnectionString),
             LogLevel::Info);
  }
}

std::string sb_docker_problem_line(const DockerProblem& p) {
  switch (p.kind) {
    case DockerProblem::Kind::NotInstalled:
      return fmt::format(
          "❌ SB Emulator not started: Docker is not installed ({}). Install Docker Engine with its Compose "
          "plugin: https://docs.docker.com/engine/install/",
          p.detail);
    case DockerProblem::Kind::DaemonDown:
      return fmt::format("❌ SB Emulator not started: the Docker daemon is not running ({}). Start it (sudo systemctl "
                         "start docker, or open Docker Desktop), then click Start again.",
                         p.detail);
    case DockerProblem::Kind::ComposeMissing: break;
  }
  return fmt::format("❌ SB Emulator not started: `docker compose` is missing ({}). Install Docker's Compose plugin: "
                     "https://docs.docker.com/compose/install/linux/ (Debian/Ubuntu: sudo apt-get install "
                     "docker-compose-plugin).",
                     p.detail);
}

rt::awaitable<void> start_sb_emulator(SbEmulatorHandles h, std::string root, SbEmulatorTiming timing) {
  h.status.set(ServiceStatus::Starting);
  // A start that can't succeed is said at once, not after the readiness wait.
  auto probe = [] { return docker_problem(true); };
  // A probe that could not finish says nothing; the compose start below reports its own failure.
  auto probed = co_await rt::run_blocking(std::move(probe));
  if (auto problem = probed ? std::move(*probed) : std::nullopt) {
    h.status.set(ServiceStatus::Stopped);
    push_log(h.log, sb_docker_problem_line(*problem), LogLevel::Error);
    co_return;
  }
  // Refused before the compose project is taken down: that would end the running one.
  if (managed_process_running(*h.slot)) {
    h.status.set(ServiceStatus::Stopped);
    push_log(h.log, "Service Bus emulator error: Process already started — is Docker installed and running?",
             LogLevel::Error);
    co_return;
  }
  std::vector<std::pair<std::string, LogLevel>> file_lines;
  auto files = [root, &file_lines] {
    return write_sb_emulator_files(root,
                                   [&](std::string text, LogLevel level) { file_lines.emplace_back(text, level); });
  };
  // Raw: the emulator's files written here are reported below, and the start goes on to its slot.
  auto written = co_await rt::spawn_blocking(std::move(files));
  for (auto& [text, level] : file_lines) push_log(h.log, text, level);
  if (!written) {
    h.status.set(ServiceStatus::Stopped);
    push_log(h.log, fmt::format("❌ Could not write compose files: {}", written.error()), LogLevel::Error);
    co_return;
  }
  auto compose = sb_compose_file().string();
  auto down = run_compose({"-f", compose, "down", "--volumes", "--remove-orphans", "--timeout", "10"});
  co_await std::move(down);
  push_log(h.log, fmt::format("$ docker compose -f {} up", compose), LogLevel::Info);
  auto up = sb_compose_command({"-f", compose, "up"});
  auto started = start_managed_process_quiet(*h.slot, up.program, up.args, std::nullopt);
  if (!started) {
    h.status.set(ServiceStatus::Stopped);
    push_log(h.log, fmt::format("Service Bus emulator error: {} — is Docker installed and running?", started.error()),
             LogLevel::Error);
    co_return;
  }
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  auto mount_problem = std::make_shared<std::atomic<bool>>(false);
  spawn_output_readers(std::move(started->out), std::move(started->err), std::move(tx), false, started->tail);
  auto put_back = [log = h.log, root]() -> rt::awaitable<void> { co_await restore_sb_setting(log, root); };
  ChildWatch exit_watch{.service = "SB Emulator (docker compose up)",
                        .status = h.status,
                        .logs = h.log,
                        .slot = h.slot,
                        .generation = started->generation,
                        .tail = started->tail,
                        .after_exit = std::move(put_back)};
  follow_up(h, watch_child_exit(std::move(exit_watch)));
  auto follower = follow_sb_emulator_logs(std::move(rx), mount_problem, sb_emulator_dir().string(), h.log, h.sb_log);
  follow_up(h, std::move(follower));
  auto ready = await_sb_emulator_ready(h.status, root, mount_problem, h.log, timing, h.slot, started->generation);
  follow_up(h, std::move(ready));
}

rt::awaitable<void> restore_sb_setting(ConsoleLog log, std::string root) {
  if (root.empty()) co_return;
  auto job = [root] { return restore_sb_settings_from_backup(root); };
  // Raw: the setting put back here is reported below, cancelled or not.
  auto restored = co_await rt::spawn_blocking(std::move(job));
  if (!restored) {
    push_log(log, fmt::format("⚠ Could not put the Service Bus setting back: {}", restored.error()), LogLevel::Warning);
  } else if (*restored) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
    push_log(log, fmt::format("↩ local.settings.json — {} put back to its value before the emulator.", **restored),
             LogLevel::Success);
  }
}

rt::awaitable<void> stop_sb_emulator(SbEmulatorHandles h, std::string root) {
  retire_managed_generation(*h.slot);  // the compose project's end below is this stop's
  if (compose_file_exists()) {
    auto down = run_compose({"-f", sb_compose_file().string(), "down"});
    co_await std::move(down);
  }
  auto slot = h.slot;
  auto job = [slot] { return stop_managed_process(*slot); };
  // Raw: the stop's status and console line follow, cancelled or not.
  auto stopped = co_await rt::spawn_blocking(std::move(job));
  if (stopped) {
    h.status.set(ServiceStatus::Stopped);
    push_log(h.log, "Service Bus emulator stopped.", LogLevel::Warning);
    co_await restore_sb_setting(h.log, std::move(root));
  } else {
    push_log(h.log, fmt::format("Error stopping SB emulator: {}", stopped.error()), LogLevel::Error);
  }
}

rt::awaitable<void> reset_sb_emulator(SbEmulatorHandles h, std::string root, SbEmulatorTiming timing) {
  push_log(h.log, "⟳ Resetting SB Emulator — stopping containers and wiping state…", LogLevel::Warning);
  retire_managed_generation(*h.slot);
  if (compose_file_exists()) {
    auto down = run_compose({"-f", sb_compose_file().string(), "down", "--volumes"});
    co_await std::move(down);
  }
  auto slot = h.slot;
  auto job = [slot] { return stop_managed_process(*slot); };
  // Raw: the reset goes on from the stopped emulator to its wipe and new start, cancelled or not.
  (void)co_await rt::spawn_blocking(std::move(job));
  h.status.set(ServiceStatus::Stopped);
  co_await restore_sb_setting(h.log, root);
  auto task = reset_task(h, std::move(root), timing);
  follow_up(h, std::move(task));
}

}  // namespace corvane
