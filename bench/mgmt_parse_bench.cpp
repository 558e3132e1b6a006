// Reading the management API's run and action lists into the run models: the general
// JSON reader (the earlier path, and the fallback for error bodies) beside the fast list
// reader the client uses. Aim: 500 MB/s or more into the models. Then the fast reader at
// 8, 16 and 81 MB of runs and of actions beside simdjson's own parse of the same bytes
// (its parser kept between parses, nothing read out): both should grow with the bytes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <simdjson.h>

#include <map>

#include "core/json.h"
#include "services/workflows/workflows.h"
#include "services/workflows/run_list_reader.h"

namespace corvane {
namespace {

std::string runs_body(int n) {
  std::string s = R"({"value":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += fmt::format(
        R"({{"properties":{{"waitEndTime":"2024-05-01T10:{0:02}:00.1234567Z","startTime":"2024-05-01T10:{0:02}:00.1234567Z",)"
        R"("endTime":"2024-05-01T10:{0:02}:01.7654321Z","status":"{1}","correlation":{{"clientTrackingId":"08584{2:015}CU00"}},)"
        R"("workflow":{{"id":"/workflows/orders/versions/08584","name":"08584","type":"Microsoft.Logic/workflows/versions"}},)"
        R"("trigger":{{"name":"manual","inputsLink":{{"uri":"http://localhost:7071/runs/{2}/in","contentSize":42}},)"
        R"("startTime":"2024-05-01T10:{0:02}:00.1Z","endTime":"2024-05-01T10:{0:02}:00.2Z","originHistoryName":"08584{2:015}","status":"Succeeded"}},)"
        R"("outputs":{{}},"response":{{"startTime":"2024-05-01T10:{0:02}:00Z","correlation":{{}},"status":"Succeeded"}}}},)"
        R"("id":"/workflows/orders/runs/08584{2:015}CU00","name":"08584{2:015}CU00","type":"Microsoft.Logic/workflows/runs"}})",
        i % 60, i % 7 ? "Succeeded" : "Failed", i);
  }
  return s + "]}";
}

std::string actions_body(int n) {
  std::string s = R"({"value":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    std::string error =
        i % 5 ? "null" : R"({"code":"ActionFailed","message":"An action failed. No dependent actions succeeded."})";
    s += fmt::format(
        R"({{"properties":{{"inputsLink":{{"uri":"http://localhost:7071/a/{0}/in","contentSize":120}},)"
        R"("outputsLink":{{"uri":"http://localhost:7071/a/{0}/out","contentSize":480}},)"
        R"("startTime":"2024-05-01T10:00:00.1234567Z","endTime":"2024-05-01T10:00:00.2345678Z",)"
        R"("correlation":{{"actionTrackingId":"1f0c{0:08}","clientTrackingId":"08584CU00"}},"status":"{1}","code":"{2}",)"
        R"("type":"{3}","error":{4}}},"id":"/workflows/orders/runs/08584/actions/Action_{0}","name":"Action_{0}",)"
        R"("type":"Microsoft.Logic/workflows/runs/actions"}})",
        i, i % 5 ? "Succeeded" : "Failed", i % 5 ? "OK" : "BadRequest", i % 3 ? "Compose" : "Http", error);
  }
  return s + "]}";
}

void plain_parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto v = parse_json(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

template <class Item>
void into_models(benchmark::State& state, const std::string& body, std::size_t want) {
  for (auto _ : state) {
    auto items = parse_value_list<Item>(std::move(*parse_json(body)));
    if (!items || items->size() != want) state.SkipWithError("wrong item count");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

template <class Item>
void fast_into_models(benchmark::State& state, const std::string& body, std::size_t want) {
  for (auto _ : state) {
    auto items = read_value_list_fast<Item>(body);
    if (!items || items->size() != want) state.SkipWithError("wrong item count");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

const std::string& runs() {
  static const std::string b = runs_body(10'000);
  return b;
}
const std::string& actions() {
  static const std::string b = actions_body(5'000);
  return b;
}

void BM_Runs10k_JsonParse(benchmark::State& s) { plain_parse(s, runs()); }
void BM_Runs10k_IntoRunItems(benchmark::State& s) { into_models<RunItem>(s, runs(), 10'000); }
void BM_Actions5k_JsonParse(benchmark::State& s) { plain_parse(s, actions()); }
void BM_Actions5k_IntoActionItems(benchmark::State& s) { into_models<ActionItem>(s, actions(), 5'000); }
void BM_Runs10k_FastIntoRunItems(benchmark::State& s) { fast_into_models<RunItem>(s, runs(), 10'000); }
void BM_Actions5k_FastIntoActionItems(benchmark::State& s) { fast_into_models<ActionItem>(s, actions(), 5'000); }

// A list of about `mb` megabytes made by `body` (n items → text).
template <class Make>
const std::string& sized(std::map<int, std::string>& made, int mb, Make body) {
  auto& b = made[mb];
  if (b.empty()) {
    const std::size_t per_item = body(1000).size() / 1000;
    b = body(static_cast<int>(static_cast<std::size_t>(mb) * 1'000'000 / per_item));
  }
  return b;
}
const std::string& runs_mb(int mb) {
  static std::map<int, std::string> made;
  return sized(made, mb, runs_body);
}
const std::string& actions_mb(int mb) {
  static std::map<int, std::string> made;
  return sized(made, mb, actions_body);
}

template <class Item>
void fast_sized(benchmark::State& state, const std::string& body) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto items = read_value_list_fast<Item>(body);
    if (!items || items->empty()) state.SkipWithError("nothing read");
    n = items ? items->size() : 0;
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  state.counters["items"] = static_cast<double>(n);
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
}

void simdjson_sized(benchmark::State& state, const std::string& body) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(body.data(), body.size()).get(doc)) state.SkipWithError("not parsed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
}

void BM_RunsMB_Fast(benchmark::State& s) { fast_sized<RunItem>(s, runs_mb(static_cast<int>(s.range(0)))); }
void BM_RunsMB_Simdjson(benchmark::State& s) { simdjson_sized(s, runs_mb(static_cast<int>(s.range(0)))); }
void BM_ActionsMB_Fast(benchmark::State& s) { fast_sized<ActionItem>(s, actions_mb(static_cast<int>(s.range(0)))); }
void BM_ActionsMB_Simdjson(benchmark::State& s) { simdjson_sized(s, actions_mb(static_cast<int>(s.range(0)))); }

BENCHMARK(BM_RunsMB_Simdjson)->Arg(8)->Arg(16)->Arg(81)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunsMB_Fast)->Arg(8)->Arg(16)->Arg(81)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActionsMB_Simdjson)->Arg(8)->Arg(16)->Arg(81)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActionsMB_Fast)->Arg(8)->Arg(16)->Arg(81)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Runs10k_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Runs10k_IntoRunItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Actions5k_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Actions5k_IntoActionItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Runs10k_FastIntoRunItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Actions5k_FastIntoActionItems)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
