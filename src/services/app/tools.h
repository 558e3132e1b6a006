#pragma once
// Finding the external tools (func, azurite, az, node, mvn, docker, java) in the
// places developers install them, whatever PATH the program was started with.
#include "platform/process.h"
#include "runtime/runtime.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The path to run for `name`, or `name` unchanged when nothing was found.
std::string resolve_tool_path(std::string_view name);

// The first `name` in extra_tool_dirs(), else the first executable `name` along PATH.
std::optional<std::string> probe_known_tool_dirs(std::string_view name);

// The existing tool folders, in this order: npm's global bin ($NPM_CONFIG_PREFIX/bin,
// else `npm prefix -g`/bin), ~/.local/bin, /usr/local/bin, ~/.dotnet/tools,
// $JAVA_HOME/bin, /usr/lib/jvm/default-java/bin, the Maven folders under /opt and
// /usr/share, ~/.maven/bin. Not de-duplicated. Waits for npm's answer (asked once per
// process) unless `NpmWait::No`, which goes without npm's folder until it is known, or
// `NpmWait::NotAsked`, which also leaves npm unasked (the start, before its first page).
enum class NpmWait { Yes, No, NotAsked };
std::vector<std::filesystem::path> extra_tool_dirs(NpmWait wait = NpmWait::Yes);
// Once npm has answered, its folder is also added to the PATH of every child started.
// Asks npm now, if no one has, without waiting for its answer.
void start_npm_prefix_lookup();

// Appends $var joined with `sub` when that is an existing folder.
void push_dir_if_present(std::vector<std::filesystem::path>& dirs, std::string_view var, std::string_view sub);

// Appends the "bin" folder of every entry of `root` named apache-maven* or maven (in
// any letter case) that has one, in listing order.
void push_maven_dirs(std::vector<std::filesystem::path>& dirs, const std::filesystem::path& root);

// A docker command ready to run: the resolved docker with `args`, no shell between.
platform::Command docker_command(const std::vector<std::string>& args);
// How long one docker command may take: starting an emulator may pull its image first.
inline constexpr std::chrono::minutes kDockerCommandLimit{15};

// docker_command(args) run to its end (within kDockerCommandLimit) on the peer pool, `env` added to docker's
// environment (a secret handed over there is on no command line); its output, or why
// docker could not be started.
rt::awaitable<std::expected<platform::Captured, std::string>> run_docker(
    std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {});

// Why Docker can't run a compose project here: not installed, its daemon not answering,
// or the Compose plugin missing; `detail` is docker's own first line of complaint.
struct DockerProblem {
  enum class Kind { NotInstalled, DaemonDown, ComposeMissing };
  Kind kind = Kind::NotInstalled;
  std::string detail;
  bool operator==(const DockerProblem&) const = default;
};

// How long each of docker_compose_problem's probes may take; one that takes longer
// tells nothing (a slow daemon is not reported as a missing one).
inline constexpr std::chrono::milliseconds kDockerProbeLimit{1500};

// Blocking: `docker info` and, with `compose`, `docker compose version`. None when they
// answer, or when a probe ran out of time.
std::optional<DockerProblem> docker_problem(bool compose, std::chrono::milliseconds limit = kDockerProbeLimit);

// A finished child's standard error as one trimmed line of text.
std::string stderr_text(const platform::Captured& c);

struct ResolvedTool {
  std::string path;
  std::vector<std::string> lines;  // one per step, without line ends
};

// resolve_tool_path's search (without the npm-first rule for azurite), with a report
// line for every place tried.
ResolvedTool resolve_tool_path_logged(std::string_view name);

}  // namespace corvane
