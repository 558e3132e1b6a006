// The workspace scans over generated projects of 250, 1,000 and 4,000 workflows (about
// 20 KB of workflow.json each): all four scans as a project's window runs them, once with
// every file changed since the last scan (each is read and parsed once for the four) and
// once with none changed, beside the four separate read-and-parse passes the scans made
// before they shared what they read, and `cat` of the same files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/fs.h"
#include "services/project/workflow_facts.h"
#include "services/project/workspace_scans.h"

#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBytesPerWorkflow = 20000;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

const char* kProviders[] = {"/serviceProviders/serviceBus", "/serviceProviders/AzureBlob",
                            "/serviceProviders/sql",        "/serviceProviders/documentdb",
                            "/serviceProviders/Sftp",       "/serviceProviders/keyVault"};

std::string action(int i, int k) {
  if (k % 4 == 3) {
    return fmt::format(
        R"("Call_{k}": {{"type": "Http", "inputs": {{"method": "POST", "uri": "https://partner-{i}.example/api/{k}",
      "headers": {{"Content-Type": "application/json"}}, "body": {{"id": "@triggerBody()?['id']", "n": {k}}}}},
      "runAfter": {{}}}})",
        fmt::arg("i", i), fmt::arg("k", k));
  }
  return fmt::format(
      R"J("Step_{k}": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"entityName": "queue-{i}-{k}",
      "message": {{"contentData": "@outputs('Compose_{k}')", "contentType": "application/json",
      "userProperties": {{"source": "workflow-{i}", "step": "{k}"}}}}}},
      "serviceProviderConfiguration": {{"connectionName": "conn{k}", "operationId": "op{k}",
      "serviceProviderId": "{p}"}}}}, "runAfter": {{"Step_{prev}": ["Succeeded"]}}}})J",
      fmt::arg("i", i), fmt::arg("k", k), fmt::arg("prev", k - 1), fmt::arg("p", kProviders[(i + k) % 6]));
}

struct Workspace {
  fs::path root;
  std::size_t bytes = 0;
  std::vector<fs::path> files;
  explicit Workspace(int workflows) {
    std::string tmpl = (fs::temp_directory_path() / "corvane-scans-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    const fs::path project = root / "logic_apps";
    write(project / "host.json", "{}");
    write(
        project / "local.settings.json",
        R"({"Values": {"a_blobStorageEndpoint": "http://127.0.0.1:10000/devstoreaccount1", "b_blobStorageEndpoint": ""}})");
    for (int i = 0; i < workflows; ++i) {
      std::string trigger =
          i % 3 == 0 ? R"("manual": {"type": "Request", "kind": "Http", "inputs": {"schema": {"type": "object"}}})"
          : i % 3 == 1
              ? fmt::format(
                    R"("When_a_blob_is_added": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"path": "in-{}/{{name}}"}},
                   "serviceProviderConfiguration": {{"connectionName": "blob", "serviceProviderId": "/serviceProviders/AzureBlob"}}}}}})",
                    i)
              : fmt::format(
                    R"("When_messages_arrive": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"queueName": "q-{}"}},
                   "serviceProviderConfiguration": {{"connectionName": "sb", "serviceProviderId": "/serviceProviders/serviceBus"}}}}}})",
                    i);
      std::string actions;
      for (int k = 0; actions.size() < kBytesPerWorkflow - 400; ++k) {
        if (k) actions += ",\n";
        actions += action(i, k);
      }
      std::string text = fmt::format(
          R"({{"definition": {{"triggers": {{{}}}, "actions": {{{}}}}}, "kind": "Stateful"}})", trigger, actions);
      bytes += text.size();
      files.push_back(project / fmt::format("wf-{:04}", i) / "workflow.json");
      write(files.back(), text);
    }
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Workspace& workspace(int workflows) {
  static std::map<int, std::unique_ptr<Workspace>> made;
  auto& ws = made[workflows];
  if (!ws) ws = std::make_unique<Workspace>(workflows);
  return *ws;
}

std::size_t all_scans(const fs::path& r) {
  auto a = corvane::scan_workflow_triggers(r);
  auto b = corvane::map_workflow_trigger_providers(r);
  auto c = corvane::collect_workflow_connector_chips(r);
  auto d = corvane::list_blob_trigger_containers(r);
  return a.size() + b.size() + c.size() + d.size() + static_cast<std::size_t>(corvane::detect_storage_environment(r));
}

void report(benchmark::State& state, const Workspace& ws) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ws.bytes));
  state.counters["MB"] = static_cast<double>(ws.bytes) / 1e6;
}

// Every workflow.json changed since the last scan: what opening a project costs.
void BM_AllScansChanged(benchmark::State& state) {
  Workspace& ws = workspace(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    corvane::drop_workflow_facts_cache();
    benchmark::DoNotOptimize(all_scans(ws.root));
  }
  report(state, ws);
}

// Nothing changed since the last scan: a refresh of an open project.
void BM_AllScansUnchanged(benchmark::State& state) {
  Workspace& ws = workspace(static_cast<int>(state.range(0)));
  all_scans(ws.root);
  for (auto _ : state) benchmark::DoNotOptimize(all_scans(ws.root));
  report(state, ws);
}

// The earlier cost, for comparison: each of the four scans read and parsed every file.
void BM_FourSeparatePasses(benchmark::State& state) {
  Workspace& ws = workspace(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t n = 0;
    for (int pass = 0; pass < 4; ++pass) {
      for (const auto& f : ws.files) {
        std::error_code ec;
        if (!fs::exists(fs::status(f, ec))) continue;
        auto bytes = corvane::read_file(f);
        if (bytes && corvane::read_workflow_facts(*bytes, pass == 2)) ++n;
      }
    }
    benchmark::DoNotOptimize(n + static_cast<std::size_t>(corvane::detect_storage_environment(ws.root)));
  }
  report(state, ws);
}

// The anchor: `cat` of every workflow.json, one process for all of them, its output
// thrown away; what reading the bytes costs without any parse.
void BM_CatOfTheFiles(benchmark::State& state) {
  Workspace& ws = workspace(static_cast<int>(state.range(0)));
  std::vector<std::string> args = {"cat"};
  for (const auto& f : ws.files) args.push_back(f.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &io, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("no cat");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&io);
  report(state, ws);
}

}  // namespace

BENCHMARK(BM_CatOfTheFiles)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllScansChanged)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllScansUnchanged)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourSeparatePasses)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
