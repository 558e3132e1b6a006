/*
 * Builds a Maven project, launches its output in a Functions host on port 7072, and follows that
 * host until it exits or is stopped. A start notes the process slot's generation and hands the
 * work to a coroutine, which clears the port, runs the build and launches the child. Slow calls go
 * to the blocking pool, and the coroutine compares generations after the long waits, so a stop
 * made meanwhile ends it quietly. Once the child runs, two further tasks take over: one copies its
 * output into the Java log, the other watches for its exit.
 */
#include "handlers/funchost/java_host.h"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"
#include "handlers/child_watch.h"
#include "handlers/port_probe.h"
#include "runtime/blocking.h"
#include "runtime/channel.h"
#include "runtime/timer.h"
#include "services/app/tools.h"
#include "services/logs/log_lines.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ten pauses of 300 ms give an old host about three seconds, plus the time of the probes, to let
// go of the port.
constexpr int kReclaimAttempts = 10;
constexpr auto kReclaimPause = 300ms;

// The error_code overload makes an unreadable path count as absent instead of throwing into the
// caller.
bool exists_on_disk(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::path(p), ec);
}

// Used for the lines that describe the launch itself, so that the Java log shows the command above
// the host's own output. The cap drops the oldest lines: at 2001 entries one is erased from the
// front.
void log_both(const JavaHostHandles& h, const std::string& text, LogLevel level) {
  push_log(h.logs, text, level);
  h.java_log.update([&](std::vector<std::string>& v) {
    v.push_back(text);
    if (v.size() > kJavaLogCap) v.erase(v.begin(), v.begin() + static_cast<long>(v.size() - kJavaLogCap));
  });
}

// Both separator kinds are removed, however many there are: "/w/app//" becomes "/w/app", and "/"
// becomes an empty string, which the caller has to handle.
std::string trim_separators(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return std::string(folder);
}

// The slot's generation now: a stop or another start after this moves it on.
std::uint64_t slot_generation(ManagedProcess& slot) {
  std::lock_guard lk(slot.lock);
  return slot.generation;
}

}  // namespace

// The empty checks matter because an empty string is contained in every text: a folder of "/"
// trims to nothing and would otherwise match any process. An unreadable, hence empty, command line
// never counts as a match, so its process is not ended as ours.
bool command_line_names_folder(std::string_view command_line, std::string_view folder) {
  const std::string g = trim_separators(folder);
  return !command_line.empty() && !g.empty() && contains(command_line, g);
}

std::optional<JavaPortOwner> probe_java_port_owner(const std::string& folder) {
  auto owner = find_port_owner(kJavaHostPort);
  if (!owner) return std::nullopt;
  return JavaPortOwner{owner->pid, owner->command_line, command_line_names_folder(owner->command_line, folder)};
}

std::string java_host_work_dir(const std::string& folder) {
  return fmt::format("{}/target/azure-functions/vesk-functions", folder);
}

// A failure to run Maven comes back as the error string, while a build that ran and failed comes
// back as a capture with a non-zero exit code; callers must check both. With no standard input,
// Maven cannot sit waiting for an answer.
std::expected<platform::Captured, std::string> run_maven_package(const std::string& folder,
                                                                 std::chrono::milliseconds limit) {
  platform::Command c;
  c.program = "mvn";  // found along the child's PATH
  c.args = {"package", "-DskipTests"};
  c.working_dir = fs::path(folder);
  c.env = {{"PATH", tool_path_env()}};
  c.stdin_null = true;
  return platform::run_capture(std::move(c), limit);
}

// The prefix tests need a line without leading blanks, so callers trim first. "[INFO] BUILD
// SUCCESS" gives Success and "[INFO] BUILD FAILURE" gives Error, while "[INFO] Scanning for
// projects" gives none. A "[WARNING]" line that mentions "deprecated" falls through to the last
// test and is normally dropped.
std::optional<LogLevel> maven_line_level(std::string_view line) {
  if (line.starts_with("[ERROR]")) return LogLevel::Error;
  if (line.starts_with("[WARNING]") && !contains(line, "deprecated")) return LogLevel::Warning;
  if (contains(line, "BUILD SUCCESS") || contains(line, "BUILD FAILURE"))
    return contains(line, "SUCCESS") ? LogLevel::Success : LogLevel::Error;
  return std::nullopt;
}

// Tries the environment variable first, then the installed `java`, then a fixed system folder. A
// variable that is empty, not valid UTF-8 or names a missing path is passed over, not reported.
std::optional<std::string> find_java_home() {
  if (const char* env = std::getenv("JAVA_HOME"); env && *env && is_valid_utf8(env) && exists_on_disk(env))
    return std::string(env);
  const std::string java = resolve_tool_path("java");
  std::error_code ec;
  if (java != "java" || fs::exists(java, ec)) {
    // Resolving links leads from a launcher such as /usr/bin/java to the real binary. For
    // /usr/lib/jvm/x/bin/java, two parents up is /usr/lib/jvm/x, which is accepted only if it
    // holds a lib or include folder.
    const fs::path real = fs::canonical(fs::path(java), ec);
    if (!ec) {
      const fs::path root = real.parent_path().parent_path();
      if (!root.empty() && fs::exists(root, ec) && (fs::exists(root / "lib", ec) || fs::exists(root / "include", ec)))
        return decode_utf8_lossy(root.string());
    }
  }
  if (exists_on_disk("/usr/lib/jvm/default-java")) return std::string("/usr/lib/jvm/default-java");
  return std::nullopt;
}

void start_java_function_app(const JavaHostHandles& h, const std::string& folder) {
  // A second start while one is under way would build twice in the same folder.
  if (h.status.peek() == ServiceStatus::Starting) return;
  if (!exists_on_disk(folder)) {
    h.status.set(ServiceStatus::Stopped);
    push_log(h.logs, fmt::format("⚠ function_apps directory not found: {}", folder), LogLevel::Error);
    push_log(h.logs, "  hint: create a Maven Azure Functions project in that folder.", LogLevel::Warning);
    return;
  }
  h.status.set(ServiceStatus::Starting);
  // Read before the task is spawned, so that a stop arriving before the task first runs is noticed
  // too.
  const std::uint64_t generation = slot_generation(*h.slot);
  spawn_bound(h.spawn, [h, folder, generation] { return run_java_function_app(h, folder, generation); });
}

// The arguments are taken by value because the coroutine outlives the call that started it. When
// it finds itself stopped it leaves the status alone, since the stop sets that itself.
rt::awaitable<void> run_java_function_app(JavaHostHandles h, std::string folder, std::uint64_t generation) {
  // A stop since the start moved the slot's generation on: end without touching anything.
  auto stopped = [&] { return !managed_process_current(*h.slot, generation); };

  if (co_await probe_port(kJavaHostPort)) {
    auto probe = [folder] {
      try {
        return std::optional<std::optional<JavaPortOwner>>(probe_java_port_owner(folder));
      } catch (const std::exception&) {
        return std::optional<std::optional<JavaPortOwner>>();
      }
    };
    const auto probed = co_await rt::run_blocking(std::move(probe));
    if (stopped()) co_return;
    // Flattens the layers into one: the owner is empty when the job gave no result, the lookup
    // threw, or nobody was found. Nothing is ended in those cases.
    const std::optional<JavaPortOwner> owner = probed && *probed ? **probed : std::nullopt;
    if (owner && !owner->same_project) {
      push_log(h.logs,
               fmt::format("⛔ Port 7072 is held by a DIFFERENT project's function host (PID {}){}. Stop that one first "
                           "(or run this project's functions there) — corvane won't kill another project's host for "
                           "you.",
                           owner->pid, owner->command_line.empty() ? std::string() : ":\n     " + owner->command_line),
               LogLevel::Error);
      h.status.set(ServiceStatus::Stopped);
      co_return;
    }
    push_log(h.logs, "Port 7072 in use by a stale instance of this project — reclaiming…", LogLevel::Warning);
    // Only the process that was seen to belong to this project is ended, and only while it
    // still holds the port with the same command line.
    if (owner) {
      auto reclaim = [folder, pid = owner->pid] {
        try {
          auto now = find_port_owner(kJavaHostPort);
          // The lookup is repeated because the port may have changed hands since the first probe.
          // The last condition keeps Corvane from ending itself.
          if (now && now->pid == pid && command_line_names_folder(now->command_line, folder) &&
              pid != platform::current_pid())
            (void)platform::kill_process(pid);
        } catch (const std::exception&) {}
        return true;
      };
      // Raw: the old host ended here is waited out below before the port is taken.
      (void)co_await rt::spawn_blocking(std::move(reclaim));
    }
    for (int i = 0; i < kReclaimAttempts; ++i) {
      co_await rt::sleep_for(kReclaimPause);
      if (!co_await probe_port(kJavaHostPort)) break;
    }
    if (stopped()) co_return;
  }

  push_log(h.logs, fmt::format("$ cd {} && mvn package -DskipTests", folder), LogLevel::Info);
  // An exception becomes an error string, so it is reported on the same path as a Maven that could
  // not be run.
  auto build = [folder] {
    try {
      return std::optional<std::expected<platform::Captured, std::string>>(run_maven_package(folder));
    } catch (const std::exception& e) {
      return std::optional<std::expected<platform::Captured, std::string>>(std::unexpected(std::string(e.what())));
    }
  };
  // Raw: the build's outcome sets the status and is reported below.
  const auto built = co_await rt::spawn_blocking(std::move(build));
  // A stop does not interrupt Maven; the build runs to its end and its result is dropped here.
  if (stopped()) co_return;
  if (!built) {
    push_log(h.logs, "❌ spawn error: the build job did not finish", LogLevel::Error);
    h.status.set(ServiceStatus::Stopped);
    co_return;
  }
  if (!built->has_value()) {
    const std::string& e = built->error();
    push_log(h.logs, fmt::format("❌ Could not run mvn: {}", e), LogLevel::Error);
    // A build that ran out of time shows that Maven is installed, so the install hint is left out
    // for it.
    if (!e.starts_with("no answer within"))
      push_log(h.logs, "  hint: install Maven — apt install maven", LogLevel::Warning);
    h.status.set(ServiceStatus::Stopped);
    co_return;
  }
  const platform::Captured& cap = **built;
  // All of standard output comes before standard error, so the console order may differ from the
  // order of writing. The added newline keeps the last line of one from joining the first of the
  // other.
  const std::string all = decode_utf8_lossy(cap.out) + "\n" + decode_utf8_lossy(cap.err);
  for (std::string_view raw : split(all, "\n")) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = trim(raw);
    if (line.empty()) continue;
    if (auto level = maven_line_level(line)) push_log(h.logs, std::string(line), *level);
  }
  // Checked after the lines are logged, so the errors the message refers to already stand above
  // it.
  if (cap.exit_code != 0) {
    push_log(h.logs, "❌ mvn package failed — fix the errors above before retrying.", LogLevel::Error);
    h.status.set(ServiceStatus::Stopped);
    co_return;
  }
  push_log(h.logs, "✅ mvn package complete — starting Java Function App…", LogLevel::Success);

  const std::string work = java_host_work_dir(folder);
  auto tools = [] { return std::make_pair(resolve_tool_path("func"), find_java_home()); };
  const auto found = co_await rt::run_blocking(std::move(tools));
  if (!found || stopped()) co_return;
  const auto& [host, java_home] = *found;
  if (java_home) log_both(h, fmt::format("JAVA_HOME={}", *java_home), LogLevel::Info);
  log_both(h, fmt::format("$ cd {} && {} host start --port 7072", work, host), LogLevel::Info);

  std::vector<std::pair<std::string, std::string>> env;
  if (java_home) env.emplace_back("JAVA_HOME", *java_home);
  auto started = start_managed_process(*h.slot, host, {"host", "start", "--port", "7072"}, work, env);
  if (!started) {
    h.status.set(ServiceStatus::Stopped);
    push_log(h.logs, fmt::format("Java Function App error: {}", started.error()), LogLevel::Error);
    co_return;
  }
  h.status.set(ServiceStatus::Running);
  log_both(h, "Java Function App starting on port 7072…", LogLevel::Success);
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  spawn_output_readers(std::move(started->out), std::move(started->err), std::move(tx), true, started->tail);
  // The coroutine receives its own shared pointer, which keeps the receiver alive after this
  // lambda is gone.
  auto follow = [rx = std::make_shared<OutputReceiver>(std::move(rx)), log = h.java_log] {
    return follow_java_output(rx, log);
  };
  spawn_bound(h.spawn, std::move(follow));
  // Uses the generation of the child just started, not the one this task was given, so the watch
  // is tied to this child. No after_exit step is set, unlike for the `func start` host, as this
  // launch patches no connections.json.
  ChildWatch exit_watch{.service = "Java Function App",
                        .status = h.status,
                        .logs = h.logs,
                        .slot = h.slot,
                        .generation = started->generation,
                        .tail = started->tail};
  spawn_bound(h.spawn, [exit_watch = std::move(exit_watch)] { return watch_child_exit(exit_watch); });
}

// Noise is skipped before it is stored, so it never pushes useful lines out of the capped log. An
// empty receive means the channel has closed, which ends the task.
rt::awaitable<void> follow_java_output(std::shared_ptr<OutputReceiver> rx,
                                       ui::Signal<std::vector<std::string>> java_log) {
  for (;;) {
    auto line = co_await rx->recv();
    if (!line) co_return;
    if (is_java_noise(line->text)) continue;
    java_log.update([&](std::vector<std::string>& v) {
      v.push_back(std::move(line->text));
      if (v.size() > kJavaLogCap) v.erase(v.begin(), v.begin() + static_cast<long>(v.size() - kJavaLogCap));
    });
  }
}

// If ending the child fails, only the error is logged and the status keeps its value, so the host
// is not shown as stopped. An exception takes the same path as an error string.
void stop_java_function_app(const JavaHostHandles& h) {
  auto task = [h]() -> rt::awaitable<void> {
    auto stop = [slot = h.slot] {
      try {
        return stop_managed_process(*slot);
      } catch (const std::exception& e) {
        return std::expected<void, std::string>(std::unexpected(std::string(e.what())));
      }
    };
    // Raw: the stop's status and console lines follow, cancelled or not.
    const auto result = co_await rt::spawn_blocking(std::move(stop));
    if (result) {
      h.status.set(ServiceStatus::Stopped);
      push_log(h.logs, "Java Function App stopped.", LogLevel::Warning);
    } else {
      push_log(h.logs, fmt::format("Error: {}", result.error()), LogLevel::Error);
    }
  };
  spawn_bound(h.spawn, std::move(task));
}

}  // namespace corvane
