// Server-side re-render of one dirty component among 2000 siblings, with the
// patch it sends.
#include "ui/component.h"

#include <boost/asio.hpp>
#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

struct LineProps {
  ui::Signal<std::string> text;
  int index;
  bool operator==(const LineProps&) const = default;
};
ui::Element LogLine(ui::Scope&, const LineProps& p) {
  return ui::div()
      .cls("log-line")
      .attr("data-i", std::to_string(p.index))(ui::span().cls("log-time")("12:00:00"),
                                               ui::span().cls("log-text")(p.text.get()));
}

struct ListProps {
  std::vector<ui::Signal<std::string>> lines;
  bool operator==(const ListProps&) const = default;
};
ui::Element LogList(ui::Scope&, const ListProps& p) {
  std::vector<ui::Element> rows;
  rows.reserve(p.lines.size());
  for (size_t i = 0; i < p.lines.size(); ++i)
    rows.push_back(ui::component(LogLine, LineProps{p.lines[i], static_cast<int>(i)}));
  return ui::div().id("log")(std::move(rows));
}

void BM_RerenderOneOf2000(benchmark::State& state) {
  boost::asio::io_context io;
  std::vector<ui::Signal<std::string>> lines;
  for (int i = 0; i < 2000; ++i) lines.emplace_back("line " + std::to_string(i) + " of the log");
  auto app = ui::make_app(io, LogList, ListProps{lines});
  size_t bytes = 0;
  app->set_sender([&](std::string m) { bytes += m.size(); });
  app->on_message(R"({"t":"hello"})");
  io.poll();
  int n = 0;
  for (auto _ : state) {
    lines[1000].set("changed " + std::to_string(++n));
    io.restart();
    io.poll();
  }
  state.counters["bytes_sent"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RerenderOneOf2000)->Unit(benchmark::kMicrosecond);

void BM_FullRender2000(benchmark::State& state) {
  boost::asio::io_context io;
  std::vector<ui::Signal<std::string>> lines;
  for (int i = 0; i < 2000; ++i) lines.emplace_back("line " + std::to_string(i) + " of the log");
  for (auto _ : state) {
    auto app = ui::make_app(io, LogList, ListProps{lines});
    benchmark::DoNotOptimize(app->html());
  }
}
BENCHMARK(BM_FullRender2000)->Unit(benchmark::kMillisecond);

}  // namespace
