// Link scan and chain-graph build over a generated project of 1,000 workflows
// joined by 3,000 links (2,000 queue sends, 800 child-workflow calls, 200
// manual links), read from disk on every iteration.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "vesk_chain/graph_data.h"
#include "vesk_chain/links.h"
#include "vesk_chain/scan.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorkflows = 1000;

std::string name_of(int i) { return fmt::format("wf-{:04}", i); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Workspace {
  fs::path root;
  fs::path project;
  Workspace() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-chain-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    project = root / "logic_apps";
    ::setenv("HOME", (root / "home").c_str(), 1);

    std::mt19937 rng(42);
    std::string manual;
    int links = 0;
    for (int i = 0; i < kWorkflows; ++i) {
      std::string trigger =
          i % 10 == 0 ? R"({"type": "Request", "kind": "Http"})"
                      : fmt::format(R"({{"type": "ServiceProvider", "inputs": {{"parameters": {{"queueName": "q-{}"}},
                            "serviceProviderConfiguration": {{"operationId": "receiveQueueMessages"}}}}}})",
                                    i);
      std::string actions;
      // Links lead forward only, so the graph has roots and long chains.
      auto later = [&] { return std::uniform_int_distribution<int>(i + 1, kWorkflows - 1)(rng); };
      if (i + 1 < kWorkflows) {
        for (int k = 0; k < 2; ++k) {
          actions +=
              fmt::format(R"("Send_{}": {{"type": "ServiceProvider", "inputs": {{"parameters": {{"entityName": "q-{}"}},
                                 "serviceProviderConfiguration": {{"operationId": "sendMessage"}}}}}},)",
                          k, later());
          ++links;
        }
        if (i % 5 == 4) {
          manual += fmt::format("{} -> {} : manual-{}\n", name_of(i), name_of(later()), i);
        } else {
          actions += fmt::format(R"("Loop": {{"type": "Foreach", "actions": {{"Call": {{"type": "Workflow",
                                 "inputs": {{"host": {{"workflow": {{"id": "{}"}}}}}}}}}}}},)",
                                 name_of(later()));
        }
        ++links;
      }
      actions += R"("Response": {"type": "Response", "inputs": {"statusCode": 200}})";
      write(project / name_of(i) / "workflow.json",
            fmt::format(R"({{"definition": {{"triggers": {{"t": {}}}, "actions": {{{}}}}}, "kind": "Stateful"}})",
                        trigger, actions));
    }
    // The last workflow leads nowhere; three more manual links make the round number.
    for (int k = 0; k < 3; ++k, ++links)
      manual += fmt::format("{} -> {} : extra-{}\n", name_of(k), name_of(kWorkflows - 1), k);
    (void)corvane::write_chain_links(project, manual);
    fmt::print(stderr, "generated {} workflows with {} links\n", kWorkflows, links);
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void BM_ScanWorkflows(benchmark::State& state) {
  const auto& w = workspace();
  for (auto _ : state) {
    auto infos = corvane::scan_workflows(w.project);
    benchmark::DoNotOptimize(infos);
  }
}
BENCHMARK(BM_ScanWorkflows)->Unit(benchmark::kMillisecond);

void BM_BuildChainGraph(benchmark::State& state) {
  const auto& w = workspace();
  std::size_t edges = 0, chains = 0;
  for (auto _ : state) {
    auto data = corvane::build_chain_graph(w.root);
    edges = data ? data->edges.size() : 0;
    chains = data ? data->chains.size() : 0;
    benchmark::DoNotOptimize(data);
  }
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["chains"] = static_cast<double>(chains);
}
BENCHMARK(BM_BuildChainGraph)->Unit(benchmark::kMillisecond);

}  // namespace
