// The start-up tool check on a machine where every tool is installed: stand-in tools
// (shell scripts in npm's global bin) answer after chosen delays, the slowest after
// 1.2 s as a real azurite does. Each probe is timed alone, then the whole check; the
// check should take no longer than its slowest probe plus 10 %.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "services/app/tool_check.h"
#include "services/app/tools.h"

namespace fs = std::filesystem;

namespace {

struct FakeTool {
  const char* name;
  const char* seconds;
  const char* answer;
};
// The delays are of the order this machine's real tools take.
constexpr FakeTool kTools[] = {
    {"func", "0.9", "4.0.5907"},  {"azurite", "1.2", "3.33.0"},         {"az", "1.0", "azure-cli 2.67.0"},
    {"node", "0.05", "v18.19.0"}, {"mvn", "0.6", "Apache Maven 3.8.7"},
};

struct Machine {
  fs::path root;
  Machine() {
    root = fs::temp_directory_path() / fmt::format("corvane-toolbench-{}", ::getpid());
    fs::create_directories(root / "npm/bin");
    fs::create_directories(root / "home");
    fs::create_directories(root / "data");
    for (const auto& t : kTools)
      script(t.name, fmt::format("#!/bin/sh\n/bin/sleep {}\necho '{}'\n", t.seconds, t.answer));
    // docker answers --version, then info (its daemon runs).
    script("docker", "#!/bin/sh\nif [ \"$1\" = --version ]; then /bin/sleep 0.2; echo 'Docker version 24.0.5';"
                     " else /bin/sleep 0.5; echo ok; fi\n");
    ::setenv("NPM_CONFIG_PREFIX", (root / "npm").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("PATH", ((root / "npm/bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void script(const char* name, const std::string& text) {
    const fs::path p = root / "npm/bin" / name;
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
};

Machine& machine() {
  static Machine m;
  return m;
}

double seconds_of(auto&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each probe alone (docker with its info call, as the check makes it).
void BM_ProbeAlone(benchmark::State& state) {
  machine();
  const auto i = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    if (i < std::size(kTools)) {
      benchmark::DoNotOptimize(corvane::probe_tool_version(kTools[i].name, ""));
    } else {
      const auto docker = corvane::resolve_tool_path("docker");
      benchmark::DoNotOptimize(corvane::probe_tool_version("docker", ""));
      corvane::platform::Command info;
      info.program = docker;
      info.args = {"info"};
      benchmark::DoNotOptimize(corvane::platform::run_capture(std::move(info), corvane::kToolProbeTimeout));
    }
  }
  state.SetLabel(i < std::size(kTools) ? kTools[i].name : "docker");
}
BENCHMARK(BM_ProbeAlone)->DenseRange(0, 5)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole check, with the slowest probe alone timed beside it.
void BM_Checklist(benchmark::State& state) {
  machine();
  double slowest = 0;
  for (const auto& t : kTools)
    slowest = std::max(slowest, seconds_of([&] { corvane::probe_tool_version(t.name, ""); }));
  double total = 0;
  for (auto _ : state) total += seconds_of([] { benchmark::DoNotOptimize(corvane::write_tool_check_report()); });
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["slowest_probe_ms"] = slowest * 1000;
  state.counters["check_ms"] = mean * 1000;
  state.counters["check_over_slowest"] = mean / slowest;
}
BENCHMARK(BM_Checklist)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
