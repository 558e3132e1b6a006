// The built-in Liquid engine: parse and render, as the Maps tab does for each render,
// of every template in $LIQUID_BENCH_DIR (NAME.liquid with its data NAME.json). The
// inputs are written by bench/liquid_vs_liquidjs.mjs, which times liquidjs on the same.
// Also the Maps tab's sample input for a map that prints 4,000, 8,000 and 40,000 distinct
// variables.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/json.h"
#include "services/liquid/engine.h"
#include "services/maps_check/liquid_values.h"
#include "services/maps_check/sample_input.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void register_dir(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".liquid") continue;
    fs::path data = e.path();
    data.replace_extension(".json");
    std::string tpl = slurp(e.path());
    auto input = corvane::parse_json(slurp(data));
    if (!input || !input->is_object()) continue;
    corvane::liquid::Object globals;
    for (const auto& [k, v] : input->items())
      if (auto lv = corvane::json_to_liquid(v)) globals.set(k, std::move(*lv));
    benchmark::RegisterBenchmark(e.path().stem().string().c_str(), [tpl, globals](benchmark::State& state) {
      corvane::liquid::Parser parser;
      std::size_t out_bytes = 0;
      for (auto _ : state) {
        auto t = parser.parse(tpl);
        if (!t) {
          state.SkipWithError(t.error().c_str());
          return;
        }
        auto out = t->render(globals);
        if (!out) {
          state.SkipWithError(out.error().c_str());
          return;
        }
        out_bytes = out->size();
        benchmark::DoNotOptimize(out_bytes);
      }
      state.counters["output_bytes"] = double(out_bytes);
      state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tpl.size()));
    })->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("LIQUID_BENCH_DIR");
  if (!dir) {
    std::fprintf(stderr, "LIQUID_BENCH_DIR is not set: run bench/liquid_vs_liquidjs.mjs\n");
    return 2;
  }
  register_dir(dir);
  for (int n : {4'000, 8'000, 40'000}) {
    std::string tpl;
    for (int i = 0; i < n; ++i) tpl += "{{ order.field" + std::to_string(i) + " }}\n";
    benchmark::RegisterBenchmark(("sample_input_" + std::to_string(n) + "_variables").c_str(),
                                 [tpl](benchmark::State& state) {
                                   for (auto _ : state) benchmark::DoNotOptimize(corvane::build_sample_input(tpl));
                                 })
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
