// The workspace scans over a generated project of 1,000 workflows (about 20 MB of
// workflow.json), read and parsed from disk on every iteration, as each call does.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "services/project/workspace_scans.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorkflows = 1000;
constexpr std::size_t kBytesPerWorkflow = 20000;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

const char* kProviders[] = {"/serviceProviders/serviceBus", "/serviceProviders/AzureBlob", "/serviceProviders/sql",
                            "/serviceProviders/documentdb", "/serviceProviders/Sftp", "/serviceProviders/keyVault"};

std::string action(int i, int k) {
  if (k % 4 == 3) {
    return fmt::format(R"("Call_{k}": {{"type": "Http", "inputs": {{"method": "POST", "uri": "https://partner-{i}.example/api/{k}",
      "headers": {{"Content-Type": "application/json"}}, "body": {{"id": "@triggerBody()?['id']", "n": {k}}}}},
      "runAfter": {{}}}})",
                       fmt::arg("i", i), fmt::arg("k", k));
  }
  return fmt::format(R"J("Step_{k}": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"entityName": "queue-{i}-{k}",
      "message": {{"contentData": "@outputs('Compose_{k}')", "contentType": "application/json",
      "userProperties": {{"source": "workflow-{i}", "step": "{k}"}}}}}},
      "serviceProviderConfiguration": {{"connectionName": "conn{k}", "operationId": "op{k}",
      "serviceProviderId": "{p}"}}}}, "runAfter": {{"Step_{prev}": ["Succeeded"]}}}})J",
                     fmt::arg("i", i), fmt::arg("k", k), fmt::arg("prev", k - 1), fmt::arg("p", kProviders[(i + k) % 6]));
}

struct Workspace {
  fs::path root;
  std::size_t bytes = 0;
  Workspace() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-scans-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    const fs::path project = root / "logic_apps";
    write(project / "host.json", "{}");
    write(project / "local.settings.json",
          R"({"Values": {"a_blobStorageEndpoint": "http://127.0.0.1:10000/devstoreaccount1", "b_blobStorageEndpoint": ""}})");
    for (int i = 0; i < kWorkflows; ++i) {
      std::string trigger =
          i % 3 == 0 ? R"("manual": {"type": "Request", "kind": "Http", "inputs": {"schema": {"type": "object"}}})"
          : i % 3 == 1
              ? fmt::format(R"("When_a_blob_is_added": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"path": "in-{}/{{name}}"}},
                   "serviceProviderConfiguration": {{"connectionName": "blob", "serviceProviderId": "/serviceProviders/AzureBlob"}}}}}})",
                            i)
              : fmt::format(R"("When_messages_arrive": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"queueName": "q-{}"}},
                   "serviceProviderConfiguration": {{"connectionName": "sb", "serviceProviderId": "/serviceProviders/serviceBus"}}}}}})",
                            i);
      std::string actions;
      for (int k = 0; actions.size() < kBytesPerWorkflow - 400; ++k) {
        if (k) actions += ",\n";
        actions += action(i, k);
      }
      std::string text = fmt::format(R"({{"definition": {{"triggers": {{{}}}, "actions": {{{}}}}}, "kind": "Stateful"}})",
                                     trigger, actions);
      bytes += text.size();
      write(project / fmt::format("wf-{:04}", i) / "workflow.json", text);
    }
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Workspace& workspace() {
  static Workspace ws;
  return ws;
}

template <class Scan>
void run(benchmark::State& state, Scan scan) {
  Workspace& ws = workspace();
  for (auto _ : state) benchmark::DoNotOptimize(scan(ws.root));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ws.bytes));
  state.counters["MB"] = static_cast<double>(ws.bytes) / 1e6;
}

void BM_ScanWorkflowTriggers(benchmark::State& s) { run(s, [](const fs::path& r) { return corvane::scan_workflow_triggers(r); }); }
void BM_MapTriggerProviders(benchmark::State& s) {
  run(s, [](const fs::path& r) { return corvane::map_workflow_trigger_providers(r); });
}
void BM_ConnectorChips(benchmark::State& s) {
  run(s, [](const fs::path& r) { return corvane::collect_workflow_connector_chips(r); });
}
void BM_BlobTriggerContainers(benchmark::State& s) {
  run(s, [](const fs::path& r) { return corvane::list_blob_trigger_containers(r); });
}
// What the main screen runs when it loads a workspace: all four walks and the storage check.
void BM_AllScans(benchmark::State& s) {
  run(s, [](const fs::path& r) {
    auto a = corvane::scan_workflow_triggers(r);
    auto b = corvane::map_workflow_trigger_providers(r);
    auto c = corvane::collect_workflow_connector_chips(r);
    auto d = corvane::list_blob_trigger_containers(r);
    return a.size() + b.size() + c.size() + d.size() + static_cast<std::size_t>(corvane::detect_storage_environment(r));
  });
}

}  // namespace

BENCHMARK(BM_ScanWorkflowTriggers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapTriggerProviders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectorChips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobTriggerContainers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllScans)->Unit(benchmark::kMillisecond);
