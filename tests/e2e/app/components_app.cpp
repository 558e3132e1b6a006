// The component framework in a real page: a root with an input bound to a signal,
// a part that re-renders every 100 ms on its own, the typed text shown back, a
// toolbar service block whose start takes a moment, keyed rows whose list a refresh
// changes, a component that can be made to throw, a prompt that Enter clears, a
// 2,000-line log, and a list of 10,000 rows shown on demand, whole or windowed.
#include "screens/toolbar/service_block.h"
#include "runtime/runtime.h"
#include "ui/clock.h"
#include "ui/component.h"
#include "ui/virtual_list.h"
#include "panel_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace {

using namespace corvane;
using namespace corvane::ui;
using namespace std::chrono_literals;

using corvane::e2e::NoProps;

Element Ticker(Scope& cx, const NoProps&) {
  auto ticks = cx.use_signal(0);
  cx.use_coroutine([ticks]() -> asio::awaitable<void> {
    for (;;) {
      co_await sleep_for(100ms);
      ticks.set(ticks.peek() + 1);
    }
  });
  return span().cls("tick")(fmt::format("tick {}", ticks.get()));
}

// A service whose start takes a moment: Stopped → Starting → (300 ms) → Running.
Element Service(Scope& cx, const NoProps&) {
  auto status = cx.use_signal(ServiceStatus::Stopped);
  auto* scope = &cx;
  return div().id("service")(screens::service_block({.label = "Azurite",
                                                     .command = "azurite",
                                                     .on_start =
                                                         [status, scope] {
                                                           status.set(ServiceStatus::Starting);
                                                           scope->spawn([status]() -> asio::awaitable<void> {
                                                             co_await sleep_for(300ms);
                                                             status.set(ServiceStatus::Running);
                                                           });
                                                         },
                                                     .on_stop = [status] { status.set(ServiceStatus::Stopped); },
                                                     .status = status.get()}));
}

// Rows with a run button each; "insert" puts a row above them.
Element Rows(Scope& cx, const NoProps&) {
  auto rows = cx.use_signal(std::vector<std::string>{"run-1"});
  auto clicked = cx.use_signal(std::string("none"));
  std::vector<Element> items;
  for (auto& r : rows.get()) {
    items.push_back(div().cls("row").key(r)(span().cls("name")(r),
                                            button().cls("run").on_click([clicked, r] { clicked.set(r); })("Run")));
  }
  return div().id("rows")(button().id("insert").on_click([rows] {
    rows.update([](auto& v) { v.insert(v.begin(), fmt::format("run-{}", v.size() + 1)); });
  })("insert above"),
                          div().cls("list")(std::move(items)), div().id("clicked")("clicked " + clicked.get()));
}

struct BreakProps {
  Signal<bool> broken;
  bool operator==(const BreakProps&) const = default;
};
Element Breakable(Scope&, const BreakProps& p) {
  if (p.broken.get()) throw std::runtime_error("the <row> data is not readable");
  return span().id("fine")("working");
}
Element BreakHost(Scope& cx, const NoProps&) {
  auto broken = cx.use_signal(false);
  auto count = cx.use_signal(0);
  return div().id("breakhost")(
      component(Breakable, BreakProps{broken}, "Breakable"),
      button().id("break").on_click([broken] { broken.set(true); })("break"),
      button().id("beside").on_click([count] { count.set(count.peek() + 1); })(fmt::format("beside {}", count.get())));
}

Element Prompt(Scope& cx, const NoProps&) {
  auto value = cx.use_signal(std::string());
  auto sent = cx.use_signal(std::vector<std::string>());
  std::vector<Element> items;
  for (size_t i = 0; i < sent.get().size(); ++i) items.push_back(li().key(std::to_string(i))(sent.get()[i]));
  return div()(input()
                   .id("prompt")
                   .value(value.get())
                   .on_input([value](const Event& e) { value.set(e.value); })
                   .on_keydown([value, sent](const Event& e) {
                     if (e.key != "Enter") return;
                     sent.update([&](auto& v) { v.push_back(value.peek()); });
                     value.set("");
                   }),
               ul().id("sent")(std::move(items)));
}

// A console-log-like list capped at 2,000 lines.
Element Log(Scope& cx, const NoProps&) {
  auto lines = cx.use_signal_with([] {
    std::deque<int> d;
    for (int i = 0; i < 2000; ++i) d.push_back(i);
    return d;
  });
  std::vector<Element> items;
  for (int n : lines.get())
    items.push_back(
        div().cls("log-line").key(std::to_string(n))(fmt::format("[12:00:00] line {} of the console log", n)));
  return div()(button().id("append").on_click([lines] {
    lines.update([](auto& d) {
      d.push_back(d.back() + 1);
      d.pop_front();
    });
  })("append"),
               div().id("log")(std::move(items)));
}

Element Big(Scope& cx, const NoProps&) {
  auto shown = cx.use_signal(false);
  std::vector<Element> rows;
  if (shown.get()) {
    rows.reserve(10000);
    for (int i = 0; i < 10000; ++i)
      rows.push_back(tr().cls("big-row").key(std::to_string(i))(
          td()(std::to_string(i)), td()(fmt::format("workflow-{}", i)), td()(i % 3 ? "Succeeded" : "Failed")));
  }
  return div()(button().id("show-big").on_click([shown] { shown.set(!shown.peek()); })("rows"),
               table().id("big")(tbody()(std::move(rows))));
}

// The same 10,000 rows in a windowed list: only those in view are in the page. A row
// clicked is selected (the selection outlives scrolling), "pick" selects row 9,876 as a
// search would, and the filter keeps the rows whose name holds the typed text.
Element VBig(Scope& cx, const NoProps&) {
  auto shown = cx.use_signal(false);
  auto selected = cx.use_signal(std::optional<int>());
  auto filter = cx.use_signal(std::string());
  auto rows = std::make_shared<std::vector<int>>();
  if (shown.get()) {
    const std::string& f = filter.get();
    for (int i = 0; i < 10000; ++i)
      if (f.empty() || fmt::format("workflow-{}", i).find(f) != std::string::npos) rows->push_back(i);
  }
  VirtualListProps vl;
  vl.count = rows->size();
  vl.row_height = 22;
  vl.id = "vbig";
  vl.style = "height:300px";
  vl.rows_tag = "tbody";
  vl.frame = [](Element body) { return table().cls("vbig-table").style("border-collapse:collapse")(std::move(body)); };
  vl.row = [rows, selected](std::size_t at) {
    const int i = (*rows)[at];
    return tr().cls("vbig-row").cls_if(selected.get() == i, "selected").key(std::to_string(i)).on_click([selected, i] {
      selected.set(i);
    })(td()(std::to_string(i)), td()(fmt::format("workflow-{}", i)), td()(i % 3 ? "Succeeded" : "Failed"));
  };
  if (const auto& sel = selected.get()) {
    auto at = std::lower_bound(rows->begin(), rows->end(), *sel);
    if (at != rows->end() && *at == *sel)
      vl.reveal = VirtualListProps::Reveal{static_cast<std::size_t>(at - rows->begin()), std::to_string(*sel)};
  }
  return div()(
      button().id("show-vbig").on_click([shown] { shown.set(!shown.peek()); })("windowed rows"),
      button().id("pick-vbig").on_click([selected] { selected.set(9876); })("pick"),
      input().id("vbig-filter").value(filter.get()).on_input([filter](const Event& e) { filter.set(e.value); }),
      span().id("vbig-count")(fmt::format("{} rows", grouped_count(rows->size()))), virtual_list(std::move(vl)));
}

Element Root(Scope& cx, const NoProps&) {
  auto value = cx.use_signal(std::string());
  return div()(h1().id("heading")("Components"),
               input().id("field").value(value.get()).on_input([value](const Event& e) { value.set(e.value); }),
               component(Ticker, NoProps{}, "Ticker"), div().id("echo")(value.get()),
               component(Service, NoProps{}, "Service"), component(Rows, NoProps{}, "Rows"),
               component(BreakHost, NoProps{}, "BreakHost"), component(Prompt, NoProps{}, "Prompt"),
               component(Log, NoProps{}, "Log"), component(Big, NoProps{}, "Big"), component(VBig, NoProps{}, "VBig"));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("Components app", Root); }
