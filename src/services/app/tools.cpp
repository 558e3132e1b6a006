#include "services/app/tools.h"

#include "core/build_info.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/runtime.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <system_error>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Only the bare name: executables carry no suffix here.
constexpr int kCandidateNames = 1;

// A candidate is present when the file system knows it and it is not a folder. Without
// file suffixes, the folder bin/N is where the nested candidate bin/N/N lives, so a
// folder can't count as the tool itself.
bool present(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

void push_fixed_dir(std::vector<fs::path>& dirs, const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) dirs.push_back(dir);
}

std::optional<fs::path> ask_npm_prefix() {
  const char* path = std::getenv("PATH");
  if (!path || !platform::find_executable("npm", path)) return std::nullopt;
  platform::Command cmd;
  cmd.program = "npm";
  cmd.args = {"prefix", "-g"};
  auto r = platform::run_capture(std::move(cmd), std::chrono::seconds(10));
  if (!r || r->exit_code != 0) return std::nullopt;
  auto line = trim(r->out);
  if (line.empty() || line.find('\n') != std::string_view::npos) return std::nullopt;
  return fs::path(std::string(line));
}

// npm's global prefix when NPM_CONFIG_PREFIX doesn't name it. npm is asked once per
// process (a Node start), on a thread of its own; the UI thread never waits for it and
// goes without the folder until the answer is in, every other caller waits for it.
struct NpmPrefix {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<fs::path> prefix;
};
NpmPrefix& npm_prefix_state() {
  static NpmPrefix state;
  return state;
}

std::optional<fs::path> npm_global_prefix(NpmWait wait) {
  auto& st = npm_prefix_state();
  if (wait == NpmWait::NotAsked) {
    std::lock_guard lk(st.lock);
    return st.done ? st.prefix : std::nullopt;
  }
  static std::once_flag once;
  std::call_once(once, [&st] {
    std::thread([&st] {
      auto found = ask_npm_prefix();
      if (found) {
        std::error_code ec;
        if (fs::is_directory(*found / "bin", ec)) platform::add_child_path_dir(*found / "bin");
      }
      std::lock_guard lk(st.lock);
      st.prefix = std::move(found);
      st.done = true;
      st.done_cv.notify_all();
    }).detach();
  });
  std::unique_lock lk(st.lock);
  if (!st.done && (wait == NpmWait::No || rt::Runtime::global().on_ui_thread())) return std::nullopt;
  st.done_cv.wait(lk, [&st] { return st.done; });
  return st.prefix;
}

// The sidecar (beside the program), nested sidecar and development candidates, in
// order, each with its report label.
struct Candidate {
  const char* label;
  fs::path path;
};
std::vector<Candidate> fixed_candidates(std::string_view name) {
  std::vector<Candidate> out;
  if (auto dir = platform::program_dir()) {
    out.push_back({"  sidecar bin/  → {} ({})", *dir / "bin" / name});
    out.push_back({"  sidecar nested → {} ({})", *dir / "bin" / name / name});
  }
  // Tools from the build machine's source tree are for developing Corvane only; a
  // release build never runs what happens to lie there.
  if constexpr (build::debug) out.push_back({"  dev bin/ → {} ({})", fs::path(build::source_dir) / "bin" / name});
  return out;
}

std::optional<std::string> path_search(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  if (auto found = platform::find_executable(name, path)) return found->string();
  return std::nullopt;
}

std::optional<std::string> as_text(const fs::path& p) {
  std::string s = p.string();
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

void push_dir_if_present(std::vector<fs::path>& dirs, std::string_view var, std::string_view sub) {
  const char* value = std::getenv(std::string(var).c_str());
  if (!value || !*value || !is_valid_utf8(value)) return;
  push_fixed_dir(dirs, fs::path(value) / sub);
}

void push_maven_dirs(std::vector<fs::path>& dirs, const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string lower = to_lower_unicode(it->path().filename().string());
    if (!lower.starts_with("apache-maven") && lower != "maven") continue;
    push_fixed_dir(dirs, it->path() / "bin");
  }
}

void start_npm_prefix_lookup() {
  if (!std::getenv("NPM_CONFIG_PREFIX") || !*std::getenv("NPM_CONFIG_PREFIX")) (void)npm_global_prefix(NpmWait::No);
}

std::vector<fs::path> extra_tool_dirs(NpmWait wait) {
  std::vector<fs::path> dirs;
  if (const char* p = std::getenv("NPM_CONFIG_PREFIX"); p && *p) push_dir_if_present(dirs, "NPM_CONFIG_PREFIX", "bin");
  else if (auto prefix = npm_global_prefix(wait)) push_fixed_dir(dirs, *prefix / "bin");
  push_dir_if_present(dirs, "HOME", ".local/bin");
  push_fixed_dir(dirs, "/usr/local/bin");
  push_dir_if_present(dirs, "HOME", ".dotnet/tools");
  push_dir_if_present(dirs, "JAVA_HOME", "bin");
  push_fixed_dir(dirs, "/usr/lib/jvm/default-java/bin");
  push_maven_dirs(dirs, "/opt");
  push_maven_dirs(dirs, "/usr/share");
  push_dir_if_present(dirs, "HOME", ".maven/bin");
  return dirs;
}

std::optional<std::string> probe_known_tool_dirs(std::string_view name) {
  for (const auto& dir : extra_tool_dirs()) {
    fs::path candidate = dir / name;
    if (present(candidate)) return as_text(candidate);
  }
  return path_search(name);
}

std::string resolve_tool_path(std::string_view name) {
  if (name == "azurite")
    if (auto found = probe_known_tool_dirs(name)) return *found;
  for (const auto& c : fixed_candidates(name))
    if (present(c.path)) return as_text(c.path).value_or(std::string(name));
  if (auto found = probe_known_tool_dirs(name)) return *found;
  return std::string(name);
}

platform::Command docker_command(const std::vector<std::string>& args) {
  platform::Command cmd;
  cmd.program = resolve_tool_path("docker");
  cmd.args = args;
  return cmd;
}

ResolvedTool resolve_tool_path_logged(std::string_view name) {
  ResolvedTool r;
  r.lines.push_back(fmt::format("Resolving tool: {}", name));
  for (const auto& c : fixed_candidates(name)) {
    bool hit = present(c.path);
    r.lines.push_back(fmt::format(fmt::runtime(c.label), c.path.string(), hit ? "FOUND" : "miss"));
    if (hit) {
      r.path = as_text(c.path).value_or(std::string(name));
      return r;
    }
  }
  auto dirs = extra_tool_dirs();
  r.lines.push_back(fmt::format("  probing {} dir(s) × {} candidate name(s)…", dirs.size(), kCandidateNames));
  for (const auto& dir : dirs) {
    fs::path candidate = dir / name;
    if (!present(candidate)) continue;
    r.lines.push_back(fmt::format("    {} → FOUND", candidate.string()));
    r.path = as_text(candidate).value_or(std::string(name));
    return r;
  }
  r.lines.push_back("  no known-dir hit");
  if (auto found = path_search(name)) {
    r.lines.push_back(fmt::format("  `PATH search {}` → {}", name, *found));
    r.path = *found;
    return r;
  }
  r.lines.push_back(fmt::format("  `PATH search {}` found nothing", name));
  r.lines.push_back(fmt::format("  → falling back to bare name `{}`", name));
  r.path = std::string(name);
  return r;
}

rt::awaitable<std::expected<platform::Captured, std::string>> run_docker(
    std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
  auto job = [args = std::move(args), env = std::move(env)] {
    platform::Command cmd = docker_command(args);
    cmd.env.insert(cmd.env.end(), env.begin(), env.end());
    return platform::run_capture(std::move(cmd), kDockerCommandLimit);
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

std::string stderr_text(const platform::Captured& c) { return std::string(trim(decode_utf8_lossy(c.err))); }

namespace {

// The first non-blank line of a finished probe's complaint (standard error, else output).
std::string complaint(const platform::Captured& c) {
  for (const std::string* stream : {&c.err, &c.out}) {
    const std::string text = decode_utf8_lossy(*stream);
    for (auto line : split(text, "\n")) {
      auto t = trim(line);
      if (!t.empty()) return std::string(t);
    }
  }
  return fmt::format("exit code {}", c.exit_code);
}

}  // namespace

std::optional<DockerProblem> docker_problem(bool compose, std::chrono::milliseconds limit) {
  auto info = platform::run_capture(docker_command({"info", "--format", "{{.ServerVersion}}"}), limit);
  if (!info) {
    // A probe that ran out of time says nothing; one that could not start means no docker.
    if (info.error().starts_with("no answer")) return std::nullopt;
    return DockerProblem{DockerProblem::Kind::NotInstalled, info.error()};
  }
  if (info->exit_code != 0) return DockerProblem{DockerProblem::Kind::DaemonDown, complaint(*info)};
  if (!compose) return std::nullopt;
  auto version = platform::run_capture(docker_command({"compose", "version"}), limit);
  if (!version) return std::nullopt;
  if (version->exit_code != 0) return DockerProblem{DockerProblem::Kind::ComposeMissing, complaint(*version)};
  return std::nullopt;
}

}  // namespace corvane
