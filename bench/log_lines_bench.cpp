// Classification and noise folding of 1,000,000 real-looking log lines on one core:
// Functions host console lines (the Console tab's hidden kinds, the Service Bus tab's
// noise, the row's class and masked message) and storage emulator debug-log lines (the
// Azurite tab's analysis over its 500-line buffer, then its rows).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "services/logs/azurite_log.h"
#include "services/logs/log_lines.h"

using namespace corvane;

namespace {

constexpr std::size_t kLines = 1'000'000;

std::vector<LogEntry> host_lines() {
  const std::vector<std::pair<std::string, LogLevel>> kinds = {
      {"Executing 'Functions.orders-flow' (Reason='New queue message detected on 'orders'.', Id={})", LogLevel::Info},
      {"Executed 'Functions.orders-flow' (Succeeded, Id={}, Duration=12ms)", LogLevel::Success},
      {"Workflow action 'Parse_JSON' of run 08584{} finished with status Succeeded", LogLevel::Info},
      {"   at Microsoft.Azure.WebJobs.Host.Executors.FunctionExecutor.TryExecuteAsync(IFunctionInstance {})",
       LogLevel::Error},
      {"An unhandled exception occurred in the message batch receive loop {}", LogLevel::Error},
      {"Outgoing HTTP request ends with server failure hostName='serviceBus' id={}", LogLevel::Warning},
      {"Request [{}] GET https://orders.example.com/api/orders?code=abcDEF123== 200 OK", LogLevel::Info},
      {"Host lock lease acquired by instance ID '{}'.", LogLevel::Info},
      {"Progress (1): 12/45 kB {}", LogLevel::Info},
      {"Worker process started and initialized. {}", LogLevel::Success},
  };
  std::vector<LogEntry> out;
  out.reserve(kLines);
  for (std::size_t i = 0; i < kLines; ++i) {
    const auto& [tmpl, level] = kinds[i % kinds.size()];
    out.push_back(
        {"12:34:56", fmt::format(fmt::runtime(tmpl), fmt::format("{:08x}-1f2e-4c3d-9b8a-{:012}", i, i)), level});
  }
  return out;
}

std::vector<std::string> azurite_lines() {
  std::vector<std::string> base;
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/fixtures/azurite_log/debug.log");
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) base.push_back(l);
  // A workflow runtime polling its tables, as the access log writes it.
  for (int i = 0; i < 40; ++i)
    base.push_back(fmt::format(
        "127.0.0.1 - - [15/Dec/2026:15:19:38 +0000] \"GET /devstoreaccount1/flow{:04}jobdefinitions(PartitionKey='X',"
        "RowKey='FlowTriggerJob-WHEN:2DQ{}') HTTP/1.1\" 200 -",
        i, i % 3));
  std::vector<std::string> out;
  out.reserve(kLines);
  for (std::size_t i = 0; i < kLines; ++i) out.push_back(base[i % base.size()]);
  return out;
}

void BM_HostLines(benchmark::State& state) {
  static const auto lines = host_lines();
  std::size_t bytes = 0;
  for (auto& l : lines) bytes += l.text.size();
  for (auto _ : state) {
    std::size_t shown = 0, noise = 0, chars = 0;
    for (const auto& e : lines) {
      if (is_sb_extension_noise(e.text)) {
        ++noise;
      } else if (is_stack_trace_line(e.text) || is_java_noise(e.text)) {
        continue;
      }
      auto row = log_entry_row(e);
      chars += row.message.size() + row.cls.size();
      ++shown;
    }
    benchmark::DoNotOptimize(shown + noise + chars);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_HostLines)->Unit(benchmark::kMillisecond);

void BM_AzuriteLines(benchmark::State& state) {
  static const auto lines = azurite_lines();
  std::size_t bytes = 0;
  for (auto& l : lines) bytes += l.size();
  for (auto _ : state) {
    std::size_t chars = 0;
    std::vector<std::string> buffer;
    buffer.reserve(500);
    for (std::size_t at = 0; at < lines.size(); at += 500) {
      buffer.assign(lines.begin() + static_cast<std::ptrdiff_t>(at),
                    lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), at + 500)));
      const AzuriteLogFold fold = fold_azurite_log(buffer);
      for (auto i : fold.shown) chars += log_line_row(buffer[i], WordRule::Emulator).message.size();
      chars += fold.polling.size() + fold.silent.size() + fold.hidden;
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AzuriteLines)->Unit(benchmark::kMillisecond);

}  // namespace
