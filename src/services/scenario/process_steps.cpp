// The steps that need no local service checked first: background programs,
// local.settings.json, the Functions host restart and plain waiting.
#include <boost/asio.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <thread>

#include "core/text.h"
#include "platform/process.h"
#include "runtime/timer.h"
#include "services/project/local_settings.h"
#include "services/app/process.h"
#include "services/scenario/executor.h"

namespace corvane {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Reads and drops a helper's output until both streams end, so the helper never blocks
// on a full pipe or dies writing to a closed one.
void discard_output(platform::Fd out, platform::Fd err) {
  std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
  char buf[4096];
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (auto& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n <= 0 && !(n < 0 && errno == EINTR)) {
        p.fd = -1;
        --open;
      }
    }
  }
}

rt::awaitable<bool> port_accepts(std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(), port);
  auto [ec] = co_await socket.async_connect(target, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

std::string process_label(const RunProcess& s) {
  if (s.args.empty()) return s.command;
  return fmt::format("{} {}", s.command, fmt::join(s.args, " "));
}

}  // namespace

// ---------------------------------------------------------------- ScenarioProcess

ScenarioProcess::ScenarioProcess(std::string label, platform::Child child, bool stop_at_end)
    : label_(std::move(label)), child_(std::make_unique<platform::Child>(std::move(child))), group_(child_->pid()),
      stop_at_end_(stop_at_end) {}

ScenarioProcess::ScenarioProcess(ScenarioProcess&& o) noexcept
    : label_(std::move(o.label_)), child_(std::move(o.child_)), group_(o.group_), exit_status_(o.exit_status_),
      stop_at_end_(o.stop_at_end_) {}

ScenarioProcess& ScenarioProcess::operator=(ScenarioProcess&& o) noexcept {
  if (this != &o) {
    release();
    label_ = std::move(o.label_);
    child_ = std::move(o.child_);
    group_ = o.group_;
    exit_status_ = o.exit_status_;
    stop_at_end_ = o.stop_at_end_;
  }
  return *this;
}

ScenarioProcess::~ScenarioProcess() { release(); }

std::optional<int> ScenarioProcess::try_wait() {
  if (exit_status_ || !child_ || child_->waited() || group_ <= 0) return exit_status_;
  // Looked at, not reaped: the ended program stays a zombie, so its process-group id
  // cannot go to another group before kill_and_wait ends what is left of this one.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(group_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
    return std::nullopt;
  exit_status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return exit_status_;
}

void ScenarioProcess::kill_and_wait() {
  // Only a program not yet reaped is signalled: once reaped, its ids may be a stranger's.
  if (child_ && !child_->waited()) {
    child_->kill_group();
    int status = child_->wait();
    if (!exit_status_) exit_status_ = status;
  }
  child_.reset();
}

void ScenarioProcess::release() {
  if (!child_) return;
  // The program runs on; a thread of its own reaps it once it ends.
  std::thread([child = std::move(child_)]() mutable { child->wait(); }).detach();
}

// ---------------------------------------------------------------- run_process

StepRun RunProcess::execute(RunProcess s, const ScenarioContext& env, ScenarioRunState& state) {
  std::string workdir = env.root.string();
  if (s.workdir) {
    auto resolved = resolve_scenario_path(env.root.string(), *s.workdir);
    if (!resolved) co_return step_failure(resolved.error());
    workdir = *resolved;
  }
  const std::string program = find_in_path(s.command);
  platform::Command cmd;
  cmd.program = program;
  cmd.args = s.args;
  cmd.working_dir = fs::path(workdir);
  cmd.env.emplace_back("PATH", tool_path_env());
  for (const auto& [name, value] : s.env) cmd.env.emplace_back(name, value);
  cmd.pipe_stdout = true;
  cmd.pipe_stderr = true;
  cmd.stdin_null = false;
  cmd.own_group = true;
  auto started = platform::spawn(cmd);
  if (!started) co_return step_failure(fmt::format("could not start '{}': {}", program, started.error()));
  std::thread(discard_output, started->take_stdout(), started->take_stderr()).detach();
  const std::string label = process_label(s);
  state.processes.emplace_back(label, std::move(*started), s.stop_at_end);
  if (!s.wait_for_port) co_return fmt::format("started '{}'", label);

  const std::uint16_t port = *s.wait_for_port;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.wait_timeout_ms);
  // The record is looked up by position each time: the list is the run's, and only this
  // step adds to it meanwhile.
  const std::size_t index = state.processes.size() - 1;
  for (;;) {
    if (co_await port_accepts(port)) co_return fmt::format("started '{}' — listening on {}", label, port);
    if (auto status = state.processes[index].try_wait())
      co_return step_failure(fmt::format("process exited before binding port {} ({})", port, *status));
    if (std::chrono::steady_clock::now() >= deadline)
      co_return step_failure(fmt::format("nothing listening on port {} after {}ms", port, s.wait_timeout_ms));
    if (!co_await rt::sleep_for(std::chrono::milliseconds(500))) co_return step_failure("cancelled");
  }
}

std::vector<std::string> stop_scenario_processes(ScenarioRunState& state) {
  std::vector<ScenarioProcess> taken = std::move(state.processes);
  state.processes.clear();
  std::vector<std::string> listed;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    ScenarioProcess& p = *it;
    if (!p.stop_at_end()) {
      p.release();
      continue;
    }
    if (auto status = p.try_wait()) {
      // What the helper left behind in its group goes too.
      p.kill_and_wait();
      listed.push_back(fmt::format("{} (already exited: {})", p.label(), *status));
      continue;
    }
    p.kill_and_wait();
    listed.push_back(p.label());
  }
  return listed;
}

// ---------------------------------------------------------------- local.settings.json

std::expected<Json, std::string> read_local_settings_json(const fs::path& root) {
  auto text = read_local_settings_text(root);
  if (!text) return std::unexpected(text.error());
  if (trim(*text).empty()) {
    Json doc = Json::object();
    doc["IsEncrypted"] = false;
    doc["Values"] = Json::object();
    return doc;
  }
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(fmt::format("local.settings.json is invalid JSON: {}", doc.error().message));
  // Anything else would be replaced whole by the next write.
  if (!doc->is_object()) return std::unexpected(std::string("local.settings.json is not a JSON object"));
  return std::move(*doc);
}

std::expected<Json*, std::string> local_settings_values(Json& document) {
  Json& values = document["Values"];
  if (values.is_null()) values = Json::object();
  if (!values.is_object()) return std::unexpected(std::string("local.settings.json has a non-object \"Values\""));
  return &values;
}

std::expected<void, std::string> write_local_settings_json(const fs::path& root, const Json& document) {
  return save_local_settings_text(root, json_pretty(document));
}

std::expected<SavedSettings, std::string> apply_scenario_settings(const fs::path& root, const TextMap& values) {
  auto doc = read_local_settings_json(root);
  if (!doc) return std::unexpected(doc.error());
  auto settings = local_settings_values(*doc);
  if (!settings) return std::unexpected(settings.error());
  SavedSettings prior;
  for (const auto& [key, value] : values) {
    auto found = (*settings)->find(key);
    if (found != (*settings)->end()) prior.emplace(key, *found);
    else prior.emplace(key, std::nullopt);
    (**settings)[key] = value;
  }
  if (auto written = write_local_settings_json(root, *doc); !written) return std::unexpected(written.error());
  return prior;
}

std::expected<void, std::string> restore_settings_blocking(const fs::path& root, const SavedSettings& saved) {
  auto doc = read_local_settings_json(root);
  if (!doc) return std::unexpected(doc.error());
  auto settings = local_settings_values(*doc);
  if (!settings) return std::unexpected(settings.error());
  for (const auto& [key, value] : saved) {
    if (value) (**settings)[key] = *value;
    else (*settings)->erase(key);  // the others keep their order
  }
  return write_local_settings_json(root, *doc);
}

StepRun SetSettings::execute(SetSettings s, const ScenarioContext& env, ScenarioRunState& state) {
  auto job = [root = env.root, values = s.values] { return apply_scenario_settings(root, values); };
  auto prior = co_await run_blocking_step(std::move(job));
  if (!prior) co_return step_failure(prior.error());
  // The value from before the first change of the run is the one to come back.
  for (auto& [key, value] : *prior) state.saved_settings.try_emplace(key, std::move(value));
  co_return fmt::format("set {} setting(s) — will restore on scenario end or failure", s.values.size());
}

rt::awaitable<StepOutcome> restore_scenario_settings(const ScenarioContext& env, ScenarioRunState& state) {
  if (state.saved_settings.empty()) co_return std::string("no settings were changed — nothing to restore");
  // The values leave the run state only once they are back in the file, so a restore
  // that failed can be tried again.
  auto job = [root = env.root, saved = state.saved_settings] { return restore_settings_blocking(root, saved); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return step_failure(r.error());
  std::size_t count = state.saved_settings.size();
  state.saved_settings.clear();
  co_return fmt::format("restored {} setting(s)", count);
}

StepRun RestoreSettings::execute(RestoreSettings, const ScenarioContext& env, ScenarioRunState& state) {
  return restore_scenario_settings(env, state);
}

StepRun RestartFunc::execute(RestartFunc s, const ScenarioContext& env, ScenarioRunState&) {
  RestartHandle handle = env.restart_handle;
  if (!handle)
    co_return step_failure("this environment can't restart func — restart_func requires running from the Tests view");
  auto task = handle();
  auto r = co_await await_within(std::move(task), std::chrono::milliseconds(s.timeout_ms));
  if (!r) co_return step_failure(fmt::format("func did not finish restarting within {}ms", s.timeout_ms));
  co_return std::move(*r);
}

StepRun Sleep::execute(Sleep s, const ScenarioContext&, ScenarioRunState&) {
  co_await rt::sleep_for(std::chrono::milliseconds(s.ms));
  co_return fmt::format("slept {}ms", s.ms);
}

}  // namespace corvane
