#include "screens/data_panel/sb_tab.h"

#include <boost/asio.hpp>
#include <fmt/format.h>

#include <chrono>

#include "core/text.h"
#include "handlers/port_probe.h"
#include "window_state/main_context.h"
#include "screens/screen_tasks.h"
#include <boost/asio/experimental/awaitable_operators.hpp>
#include "ui/clock.h"

namespace corvane::screens {

using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNotRunning = "SB Emulator is not running — start it from the toolbar first.";
constexpr auto kStatsEvery = 3s;
// A probe of the local broker ends long before this; a port that swallows the connection
// attempt must not hold the action forever.
constexpr auto kProbeLimit = 3000ms;

const char* kTraceTitle =
    "Trace a message: peeks every queue (read-only) and reports which ones hold a message containing a given id — "
    "for when a message vanished and you don't know where it landed";

asio::awaitable<void> add_queue_task(std::string name, RecorderSignal recorder, Signal<PanelStatus> panel_status,
                                     Signal<std::string> new_queue_name, Signal<bool> adding_queue) {
  if (!co_await sb_broker_listening()) {
    panel_status.set(PanelStatus{{kNotRunning, true}});
    adding_queue.set(false);
    co_return;
  }
  auto job = [name] { return add_emulator_queue(name); };
  auto added = co_await run_blocking(std::move(job));
  if (!added) {
    panel_status.set(PanelStatus{{"Config update failed: task failed", true}});
  } else if (!*added) {
    panel_status.set(PanelStatus{{fmt::format("Config update failed: {}", added->error()), true}});
  } else {
    record_step(recorder, CreateQueue{name});
    if (**added)
      panel_status.set(PanelStatus{{fmt::format("✅ '{}' added — restart SB Emulator to apply.", name), false}});
    else panel_status.set(PanelStatus{{fmt::format("ℹ '{}' already exists.", name), false}});
    new_queue_name.set(std::string());
  }
  adding_queue.set(false);
}

asio::awaitable<void> trace_task(std::vector<std::string> queues, std::string id,
                                 Signal<std::optional<std::vector<TraceHit>>> trace_hits, Signal<bool> trace_running) {
  auto trace = trace_message_in_queues("localhost", std::move(queues), std::move(id), local_broker_port());
  auto hits = co_await std::move(trace);
  trace_hits.set(std::move(hits));
  trace_running.set(false);
}

// Every 3 s while the panel shows this tab: fresh counts for the queues counted before.
asio::awaitable<void> refresh_azure_stats(Signal<bool> panel_open, Signal<std::string> active_tab,
                                          Signal<ByQueue<SbQueueCounts>> queue_stats,
                                          Signal<std::string> stats_namespace,
                                          Signal<std::optional<std::string>> sb_resource_group) {
  for (;;) {
    co_await sleep_for(kStatsEvery);
    if (!panel_open.peek() || active_tab.peek() != "sb") continue;
    std::vector<std::string> queues;
    for (const auto& [q, _] : queue_stats.peek()) queues.push_back(q);
    if (queues.empty()) continue;
    const std::string ns = stats_namespace.peek();
    const auto group = sb_resource_group.peek();
    if (!group || ns.empty()) continue;
    for (const auto& q : queues) {
      auto job = [g = *group, ns, q] { return get_sb_queue_counts(g, ns, q); };
      auto counts = co_await run_blocking(std::move(job));
      if (counts && *counts) queue_stats.update([&](auto& m) { m[q] = **counts; });
    }
  }
}

}  // namespace

asio::awaitable<bool> sb_broker_listening() {
  using namespace boost::asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, kProbeLimit);
  auto first = co_await (probe_port(local_broker_port()) || timer.async_wait(asio::use_awaitable));
  co_return first.index() == 0 && std::get<0>(first);
}

std::vector<SbQueueRef> filter_queue_refs(const std::vector<SbQueueRef>& refs, std::string_view filter) {
  const std::string needle = to_lower_unicode(filter);
  std::vector<SbQueueRef> out;
  for (const auto& r : refs) {
    if (needle.empty() || contains(to_lower_unicode(r.queue), needle)) out.push_back(r);
  }
  return out;
}

Element SbTab(Scope& cx, const SbTabProps& props) {
  const auto& s = cx.use_hook<SbTabState>([&] {
    SbTabState st;
    st.stats_namespace.set(props.sb_namespace);
    return st;
  });
  // Mounted alone (tests, tools) the tab has no window state: it records into a recorder
  // of its own, which never runs.
  auto own_recorder = cx.use_signal(RecorderState{});
  RecorderSignal recorder = own_recorder;
  if (auto* ctx = cx.try_use_context<MainContext>()) recorder = ctx->recorder;

  cx.use_coroutine([s, open = props.panel_open, tab = props.active_tab] {
    return refresh_azure_stats(open, tab, s.queue_stats, s.stats_namespace, s.sb_resource_group);
  });

  Scope* scope = &cx;
  const SbCardEnv env{scope,   s, props.sb_namespace, props.project_dir, props.az_subscription, props.panel_status,
                      recorder};

  // The queues the trace covers and the emulator-only section.
  std::vector<std::string> names;
  for (const auto& r : props.queue_refs) names.push_back(r.queue);
  std::vector<std::string> trace_queues = names;
  for (auto& q : emulator_only_queues(names)) trace_queues.push_back(std::move(q));
  const std::vector<std::string> only_emulator = emulator_only_queues(names);

  // 1. toolbar row
  const std::string& filter = s.queue_filter.get();
  std::optional<Element> clear;
  if (!filter.empty())
    clear = button().cls("log-filter-clear").title("Clear filter").on_click([s] {
      s.queue_filter.set(std::string());
    })("×");
  const bool add_open = s.add_form_open.get();
  const bool trace_open = s.trace_form_open.get();
  Element toolbar = div().cls("db-create-row")(
      div()
          .cls("log-filter-wrap")
          .style("flex:1;")(input()
                                .cls("log-filter-input")
                                .style("width:100%;box-sizing:border-box;")
                                .attr("type", "text")
                                .attr("placeholder", "Filter queues…")
                                .value(filter)
                                .on_input([s](const Event& e) { s.queue_filter.set(e.value); }),
                            std::move(clear)),
      button()
          .cls(add_open ? "btn btn-small btn-run" : "btn btn-small")
          .title("Add a new queue to the emulator")
          .on_click([s] { s.add_form_open.set(!s.add_form_open.peek()); })("+"),
      button().cls(trace_open ? "btn btn-small btn-run" : "btn btn-small").title(kTraceTitle).on_click([s] {
        s.trace_form_open.set(!s.trace_form_open.peek());
      })("🔍"));

  // 2. add-queue form
  std::optional<Element> add_form;
  if (add_open) {
    const bool adding = s.adding_queue.get();
    const std::string& name = s.new_queue_name.get();
    add_form = div()
                   .cls("db-create-row")
                   .cls("dp-gap-v")(input()
                                        .cls("db-field-input")
                                        .cls("dp-grow")
                                        .attr("placeholder", "New queue name (e.g. vesk.workflow.error)")
                                        .value(name)
                                        .on_input([s](const Event& e) { s.new_queue_name.set(e.value); }),
                                    button()
                                        .cls("btn btn-run btn-small")
                                        .disabled(adding || name.empty())
                                        .on_click([scope, s, recorder, status = props.panel_status] {
                                          std::string typed = s.new_queue_name.peek();
                                          s.adding_queue.set(true);
                                          scope->spawn(add_queue_task(std::move(typed), recorder, status,
                                                                      s.new_queue_name, s.adding_queue));
                                        })(adding ? "Creating..." : "Create"));
  }

  // 3. trace form
  std::optional<Element> trace_form;
  if (trace_open) {
    const bool running = s.trace_running.get();
    const std::string& id = s.trace_id.get();
    std::optional<Element> result;
    if (const auto& hits = s.trace_hits.get()) {
      std::vector<Element> rows;
      if (hits->empty())
        rows.push_back(
            div().cls("db-peek-empty")("No messages found — already consumed, dead-lettered, or the id is wrong."));
      for (const auto& h : *hits)
        rows.push_back(div().key(h.queue).cls("db-peek-msg")(span().cls("db-peek-idx")("📬"),
                                                             fmt::format("{}: {} message(s)", h.queue, h.count)));
      result = div().cls("db-peek-panel").style("margin: 2px 0 8px;")(std::move(rows));
    }
    trace_form = div().cls("dp-gap-v")(
        div().cls("db-create-row")(input()
                                       .cls("db-field-input")
                                       .cls("dp-grow")
                                       .attr("placeholder", "Correlation id to trace across all queues…")
                                       .value(id)
                                       .on_input([s](const Event& e) { s.trace_id.set(e.value); }),
                                   button()
                                       .cls("btn btn-small")
                                       .title("Peek every queue and count messages containing this id (read-only)")
                                       .disabled(running || trim(id).empty())
                                       .on_click([scope, s, trace_queues] {
                                         std::string wanted(trim(s.trace_id.peek()));
                                         s.trace_running.set(true);
                                         scope->spawn(trace_task(trace_queues, std::move(wanted), s.trace_hits,
                                                                 s.trace_running));
                                       })(running ? "…" : "Trace")),
        div()
            .cls("dialog-hint")
            .style("margin-top:3px")(
                "Read-only. Peeks every queue and reports which hold a message containing this id — handy when a "
                "message disappeared and you don't know where it went."),
        std::move(result));
  }

  // 4. project queue cards
  std::vector<Element> cards;
  for (auto& ref : filter_queue_refs(props.queue_refs, filter)) cards.push_back(render_queue_card(std::move(ref), env));

  // 5. emulator-only queues
  std::vector<Element> extra;
  if (!only_emulator.empty()) {
    extra.push_back(div().cls("db-section-sub").style("margin-top:12px;opacity:0.7")("📋 Emulator-only queues"));
    for (const auto& q : only_emulator) extra.push_back(render_emulator_queue_card(q, env));
  }

  return fragment({std::move(toolbar), add_form ? std::move(*add_form) : Element(),
                   trace_form ? std::move(*trace_form) : Element(), fragment(std::move(cards)),
                   fragment(std::move(extra))});
}

}  // namespace corvane::screens
