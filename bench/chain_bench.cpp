// Link scan and chain-graph build over generated projects of 1,000, 2,000 and 10,000
// workflows, three links each (two queue sends, and a child-workflow call or, for every
// fifth, a manual link), read from disk on every iteration. Links lead forward only, to a
// random later workflow, so about a quarter of the workflows are roots and the chains'
// steps add up to more than the workflows (about 34,000, 108,000 and 1.7 million).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "vesk_chain/graph.h"
#include "vesk_chain/graph_data.h"
#include "vesk_chain/links.h"
#include "vesk_chain/scan.h"

namespace fs = std::filesystem;

namespace {

std::string name_of(int i) { return fmt::format("wf-{:04}", i); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Workspace {
  fs::path root;
  fs::path project;
  explicit Workspace(int workflows) {
    std::string tmpl = (fs::temp_directory_path() / "corvane-chain-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    project = root / "logic_apps";
    ::setenv("HOME", (root / "home").c_str(), 1);

    std::mt19937 rng(42);
    std::string manual;
    int links = 0;
    for (int i = 0; i < workflows; ++i) {
      std::string trigger =
          i % 10 == 0 ? R"({"type": "Request", "kind": "Http"})"
                      : fmt::format(R"({{"type": "ServiceProvider", "inputs": {{"parameters": {{"queueName": "q-{}"}},
                            "serviceProviderConfiguration": {{"operationId": "receiveQueueMessages"}}}}}})",
                                    i);
      std::string actions;
      // Links lead forward only, so the graph has roots and long chains.
      auto later = [&] { return std::uniform_int_distribution<int>(i + 1, workflows - 1)(rng); };
      if (i + 1 < workflows) {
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
      manual += fmt::format("{} -> {} : extra-{}\n", name_of(k), name_of(workflows - 1), k);
    (void)corvane::write_chain_links(project, manual);
    fmt::print(stderr, "generated {} workflows with {} links\n", workflows, links);
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Workspace& workspace(int workflows) {
  static std::map<int, std::unique_ptr<Workspace>> made;
  auto& w = made[workflows];
  if (!w) w = std::make_unique<Workspace>(workflows);
  // The links file is found under HOME, one of each project's own.
  ::setenv("HOME", (w->root / "home").c_str(), 1);
  return *w;
}

void BM_ScanWorkflows(benchmark::State& state) {
  const auto& w = workspace(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto infos = corvane::scan_workflows(w.project);
    benchmark::DoNotOptimize(infos);
  }
}
BENCHMARK(BM_ScanWorkflows)->Arg(1000)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BuildChainGraph(benchmark::State& state) {
  const auto& w = workspace(static_cast<int>(state.range(0)));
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
BENCHMARK(BM_BuildChainGraph)->Arg(1000)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The chains alone, from the graph of the same project built once: what the chain
// chips cost beyond the scan and the links.
void BM_FindChains(benchmark::State& state) {
  const auto& w = workspace(static_cast<int>(state.range(0)));
  const corvane::ChainGraph graph =
      corvane::build_adjacency(corvane::scan_workflows(w.project), corvane::load_chain_links(w.project).links);
  std::size_t steps = 0;
  for (auto _ : state) {
    auto chains = corvane::find_chains(graph);
    steps = 0;
    for (const auto& c : chains) steps += c.steps.size();
    benchmark::DoNotOptimize(chains);
  }
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_FindChains)->Arg(1000)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same chains on ids, as the Graph view's build takes them (no text per step).
void BM_WalkChains(benchmark::State& state) {
  const auto& w = workspace(static_cast<int>(state.range(0)));
  const corvane::ChainGraph graph =
      corvane::build_adjacency(corvane::scan_workflows(w.project), corvane::load_chain_links(w.project).links);
  std::size_t steps = 0;
  for (auto _ : state) {
    auto walks = corvane::walk_chains(graph);
    steps = walks.step_ids.size();
    benchmark::DoNotOptimize(walks);
  }
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_WalkChains)->Arg(1000)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
