/*
 * Builds the element tree for the selected workflow on each render: a header, an optional analysis
 * bar, and the body of the tab held in the detail_tab signal. View state lives in signals and
 * hooks taken from the Scope near the top of RunDetail, while data and callbacks arrive in the
 * props. The source text is pretty-printed by one memo and outlined by a second, and that same
 * pretty text is displayed and highlighted, so outline line numbers match the lines on screen.
 * Scripts that need the page are started during a render but compared with remembered keys first,
 * so an unchanged render does not repeat them. Click, scroll and row closures run after the render
 * has returned and therefore capture copies, signals or shared pointers.
 */
#include "screens/run_detail/run_detail.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "components/code_highlight/code_highlight.h"
#include "common/durations.h"
#include "screens/run_detail/outline_rail.h"
#include "screens/run_detail/row_states.h"
#include "components/tooltip/tooltip.h"
#include "platform/dialogs.h"
#include "runtime/runtime.h"
#include "screens/run_detail/storage_events.h"
#include "ui/virtual_list.h"
#include "services/logs/log_lines.h"
#include "services/workflows/workflow_outline.h"

namespace corvane::screens::run_detail {

using namespace ui;
using namespace std::chrono_literals;

// RunDetail builds the analysis bar when this returns false. An HTTP or scheduled trigger does not
// count as content by itself: a workflow with just an HTTP trigger has no bar, and so no payload
// button either, but one called host is enough to show both.
bool summary_is_empty(const WorkflowIoSummary& s) {
  const auto k = s.trigger.kind;
  // These two trigger kinds name a queue or container themselves, so they justify the bar even
  // when all the lists below are empty.
  if (k == TriggerSummary::Kind::ServiceBus || k == TriggerSummary::Kind::Blob) return false;
  return s.queues_read.empty() && s.queues_sent.empty() && s.containers_read.empty() && s.containers_written.empty() &&
         s.http_hosts.empty() && s.liquid_maps.empty() && s.stored_procedures.empty();
}

namespace {

// The direction has three states: true draws ▼, false draws ▲, and nullopt draws no arrow, as for
// a Liquid map. Parts that are not wanted are passed on as default Elements, so the order of
// arrow, type, name and extra stays fixed.
Element chip(std::string cls, std::string title, std::optional<bool> inbound, std::string type,
             std::optional<std::string> name, Element extra = {}) {
  Element dir;
  if (inbound) dir = *inbound ? span().cls("wf-dir wf-dir-in")("▼") : span().cls("wf-dir wf-dir-out")("▲");
  Element nm;
  if (name) nm = span().cls("wf-name")(*name);
  return span().cls(cls).title(title)(std::move(dir), span().cls("wf-type")(type), std::move(nm), std::move(extra));
}

}  // namespace

Element analysis_bar(const WorkflowIoSummary& s, const std::string& sample, Element popover,
                     const std::unordered_map<std::string, SprocPresence>& presence, Signal<bool> payload_open) {
  // An empty object counts as no sample. The comparison is with the exact text, so "{}" suppresses
  // the payload button while "{ }" would not.
  const bool has_sample = !sample.empty() && sample != "{}";
  auto payload_btn = [&](const char* title) -> Element {
    if (!has_sample) return {};
    // The signal is read again at click time, so the toggle flips the current state and not the
    // one from the render that made the button.
    return button().cls("wf-chip-payload-btn").title(title).on_click([payload_open] {
      payload_open.set(!payload_open.peek());
    })("📋");
  };
  using K = TriggerSummary::Kind;
  Element trigger;
  switch (s.trigger.kind) {
    case K::HttpRequest:
      trigger =
          chip("wf-chip wf-chip-http", "HTTP trigger", true, "HTTP", std::nullopt, payload_btn("Show sample payload"));
      break;
    case K::ServiceBus:
      trigger = chip("wf-chip wf-chip-sb", fmt::format("Service Bus trigger: reads from {}", s.trigger.text), true,
                     "SB", s.trigger.text, payload_btn("Show sample message body"));
      break;
    case K::Blob:
      trigger = chip("wf-chip wf-chip-blob", fmt::format("Blob trigger: listens on {}", s.trigger.text), true, "Blob",
                     s.trigger.text);
      break;
    case K::Recurrence:
      trigger = chip("wf-chip wf-chip-timer", "Scheduled trigger", true, "Timer", s.trigger.text);
      break;
    // An empty span stands in for the chip, so the keyed "trigger" child is present for this kind
    // as well.
    case K::Other: trigger = span(); break;
  }
  std::vector<Element> kids;
  kids.push_back(std::move(trigger).key("trigger"));
  // The popover sits directly after the trigger chip, ahead of the resource chips. When it is
  // closed the caller passes an empty Element and no child is added.
  if (!popover.empty()) kids.push_back(std::move(popover).key("popover"));
  // Adds one chip per name in the list. The slot becomes a key prefix because the same name can be
  // in two lists: a queue "orders" that is both read and sent gets the keys "qr:orders" and
  // "qs:orders", which would otherwise collide among the siblings.
  auto add = [&](const std::vector<std::string>& list, const char* slot, const char* cls, std::optional<bool> in,
                 const char* type, const char* title, const std::string* skip) {
    for (const auto& n : list) {
      // The trigger chip already shows this name. With a Service Bus trigger on "orders" and
      // queues_read holding "orders" and "billing", just "billing" gets a further chip.
      if (skip && n == *skip) continue;
      // The title is a run-time string, so fmt cannot check it at compile time. It may use one
      // placeholder; a second would make fmt::format throw during the render.
      kids.push_back(chip(cls, fmt::format(fmt::runtime(title), n), in, type, n).key(fmt::format("{}:{}", slot, n)));
    }
  };
  // The trigger text is a queue name just for this trigger kind. For other kinds nothing is
  // skipped, so a timer text that happened to equal a queue name could not hide that queue.
  add(s.queues_read, "qr", "wf-chip wf-chip-sb", true, "SB", "Reads from queue: {}",
      s.trigger.kind == K::ServiceBus ? &s.trigger.text : nullptr);
  add(s.queues_sent, "qs", "wf-chip wf-chip-sb", false, "SB", "Sends to queue: {}", nullptr);
  add(s.containers_read, "cr", "wf-chip wf-chip-blob", true, "Blob", "Reads from container: {}",
      s.trigger.kind == K::Blob ? &s.trigger.text : nullptr);
  add(s.containers_written, "cw", "wf-chip wf-chip-blob", false, "Blob", "Writes to container: {}", nullptr);
  add(s.http_hosts, "h", "wf-chip wf-chip-http", false, "HTTP", "Calls: {}", nullptr);
  add(s.liquid_maps, "m", "wf-chip wf-chip-liquid", std::nullopt, "🔄", "Liquid transform: {}", nullptr);
  for (const auto& sp : s.stored_procedures) {
    Presence pr = Presence::Unknown;
    // A procedure missing from the map and one still being probed both stay Unknown. Once the
    // entry has left Probing, Found maps to Found and any other state maps to Missing.
    if (auto it = presence.find(sp.name); it != presence.end() && it->second != SprocPresence::Probing)
      pr = it->second == SprocPresence::Found ? Presence::Found : Presence::Missing;
    kids.push_back(sql_sproc_chip(SqlSprocChipProps{sp.name, sp.parameters, pr}).key("sp:" + sp.name));
  }
  return div().cls("wf-analysis-bar")(std::move(kids));
}

Element log_line(const LogEntry& e) {
  return div().cls("log-line")(span().cls("log-time")(e.time), span().cls(std::string(level_class(e.level)))(e.text));
}

std::string pretty_source_text(const std::string& source) {
  auto parsed = parse_json(source);
  if (!parsed) return source;
  // This runs inside a memo while rendering. Catching a failure to serialise here, as well as the
  // failed parse above, lets the Source tab still show the original text.
  try {
    return json_pretty(*parsed);
  } catch (...) {
    return source;
  }
}

// A start of 0 marks a row without a known line and is passed over. For starts {1, 0, 10, 25} and
// anchor 12 the result is 2. Zero is also the result for an empty list or an anchor above the
// first start, so it does not prove that row 0 matched. The scan does not stop early and relies on
// known starts being in ascending order.
std::size_t section_at(const std::vector<std::uint32_t>& starts, std::uint32_t anchor) {
  std::size_t idx = 0;
  for (std::size_t i = 0; i < starts.size(); ++i)
    if (starts[i] > 0 && starts[i] <= anchor) idx = i;
  return idx;
}

std::string highlight_script(const std::string& text, bool light) {
  // The theme follows the window's, not the page's class, so a switch highlights again.
  return components::code_highlight_script(text, "json", light);
}

namespace {

// The stored width is applied before the __wired check, so running the script again can size a new
// rail without attaching a second set of listeners to the same handle. A missing or out-of-range
// stored value leaves the style sheet's width. Move and release are listened for on the window, so
// a drag continues when the pointer leaves the handle. Starting at width 200 and x 300, moving to
// x 350 gives 250, and x 900 gives 800, clamped to 600. The width is stored on release, not during
// the drag.
constexpr const char* kRailSizing = R"JS((() => {
  const handle = document.getElementById('outline-resize');
  const rail = document.querySelector('#source-view .outline-rail');
  if (!handle || !rail) return;
  const stored = parseInt(localStorage.getItem('outline-rail-width') || '0', 10);
  if (stored >= 120 && stored <= 600) rail.style.width = stored + 'px';
  if (handle.__wired) return;
  handle.__wired = true;
  let drag = null;
  handle.addEventListener('mousedown', (e) => {
    const r = document.querySelector('#source-view .outline-rail');
    if (!r) return;
    drag = { x: e.clientX, w: r.getBoundingClientRect().width, rail: r };
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    e.preventDefault();
  });
  window.addEventListener('mousemove', (e) => {
    if (!drag) return;
    const w = Math.max(140, Math.min(600, drag.w + e.clientX - drag.x));
    drag.rail.style.width = w + 'px';
  });
  window.addEventListener('mouseup', () => {
    if (!drag) return;
    const w = Math.round(drag.rail.getBoundingClientRect().width);
    drag = null;
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
    if (!isNaN(w)) localStorage.setItem('outline-rail-width', String(w));
  });
})())JS";

// With block 'nearest' a row already in view does not move. The enclosing row is preferred to the
// item, so the whole row is brought into sight; without a rail or an active item the script does
// nothing.
constexpr const char* kFollowActiveRow = R"JS((() => {
  const rail = document.querySelector('#source-view .outline-rail');
  if (!rail) return;
  const item = rail.querySelector('.outline-item.active');
  if (!item) return;
  (item.closest('.outline-row') || item).scrollIntoView({ block: 'nearest', behavior: 'smooth' });
})())JS";

// A function body for ui::eval: the source's line height in pixels.
constexpr const char* kLineHeight = R"JS(const pre = document.getElementById('source-pre');
if (!pre) return 18;
const cs = getComputedStyle(pre);
let lh = parseFloat(cs.lineHeight);
if (!(lh > 0)) lh = parseFloat(cs.fontSize) * 1.4;
return lh > 0 ? lh : 18;)JS";

// Only the stopped state yields a button. While the service is starting there is a plain span, so
// a second start cannot be requested from here.
Element inline_service_control(ServiceStatus status, const char* name, Callback<> start) {
  switch (status) {
    case ServiceStatus::Stopped:
      return button().cls("inline-svc inline-svc-stopped").title(fmt::format("Start {}", name)).on_click([start] {
        start();
      })(span().cls("inline-svc-icon")("▶"), name);
    case ServiceStatus::Starting:
      return span().cls("inline-svc inline-svc-starting")(span().cls("az-spinner inline-svc-icon")("⟳"), name);
    case ServiceStatus::Running: break;
  }
  // Running breaks out of the switch to reach this return.
  return span().cls("inline-svc inline-svc-running")(span().cls("inline-svc-icon")("✓"), name);
}

// The order of the tests decides the message: services not ready comes first, then a list that has
// workflows but no selection, then a reported problem, and finally plain loading. A problem is
// therefore not shown here while workflow_count is above zero.
Element empty_selection_message(const RunDetailProps& p, const char* tab_word) {
  if (!p.services_ready)
    return span().cls("service-hint")("Start ", inline_service_control(p.azurite_status, "Azurite", p.on_start_azurite),
                                      " and the ", inline_service_control(p.host_status, "Functions", p.on_start_host),
                                      " host to load workflows.");
  if (p.workflow_count > 0)
    return text(std::string_view(tab_word) == "logs" ? "Select a workflow to view its logs."
                                                     : "Select a workflow to view its source.");
  // The text itself carries the state: a leading ⚠ selects the version with the spinner. Code that
  // produces this text has to keep that prefix for problems that are still being waited on.
  if (p.workflows_problem) {
    // Still waiting: the spinner stays beside the reason; given up: the reason alone.
    if (p.workflows_problem->starts_with("⚠"))
      return fragment({span().cls("az-spinner")("⟳"), text(" Loading workflows… "),
                       span().cls("workflows-problem")(*p.workflows_problem)});
    return span().cls("workflows-problem")(*p.workflows_problem);
  }
  return fragment({span().cls("az-spinner")("⟳"), text(" Loading workflows…")});
}

// Histories of up to this many runs are put in the page whole.
constexpr std::size_t kWholeHistoryUpTo = 200;
// A collapsed run's height in the page: the estimate of a run left out of it.
constexpr int kRunRowHeight = 40;

// What the run history's rows show, held by the list between renders.
struct History {
  // Newest first: the row builder treats index 0 as the newest run and gives it the actions below.
  std::vector<RunItem> runs;
  std::vector<ActionItem> actions;
  std::string workflow;
  Callback<std::string> on_expand;
  Signal<std::vector<std::string>> azurite_log;
  std::vector<std::string> storage_names;
  ConsoleErrors console_errors;
  bool live = false;
  bool failures_only = false;
};

}  // namespace

Element RunDetail(Scope& cx, const RunDetailProps& p) {
  // Holds the names of collapsed runs, so an empty set means that all are expanded and a newly
  // listed run starts expanded.
  auto collapsed_runs = cx.use_signal(std::set<std::string>{});
  auto kept_log_snapshots = cx.use_signal(LogSnapshots{});
  auto events_open = cx.use_signal(EventsOpen{});
  auto failures_only = cx.use_signal(false);
  auto payload_open = cx.use_signal(false);
  auto payload_copied = cx.use_signal(CopyState::Idle);
  auto source_copied = cx.use_signal(CopyState::Idle);
  auto opening_editor = cx.use_signal(false);
  // The highlighted markup with the workflow and text it was made for: markup made for
  // another workflow or an older text is never shown.
  auto highlighted = cx.use_signal(Highlighted{});
  // The signal is copied to a local so that the memo's closure does not hold a reference to the
  // props.
  auto source_text = p.source_text;
  auto pretty_source = cx.use_memo([source_text] { return pretty_source_text(source_text.get()); });
  // Built from the pretty text and not from the raw source, because the scroll handler compares
  // each row's start_line with lines of the displayed text.
  auto outline = cx.use_memo([pretty_source] { return outline::build_workflow_outline(pretty_source.get()); });
  // An index into the outline rows. The scroll handler of the source pane sets it, and the rail
  // marks that row.
  auto active_section = cx.use_signal(std::size_t{0});
  auto collapsed_nodes = cx.use_signal(screens::CollapsedRows{});
  auto run_actions = p.opened_runs;
  // Created once and kept across renders. It is a shared pointer because the list's row closure
  // takes a share of it and runs later than this function.
  auto& row_states = cx.use_hook<std::shared_ptr<RowStates>>([&] { return std::make_shared<RowStates>(&cx); });
  // Zero means not measured yet; the scroll handler then assumes 18 pixels.
  auto line_height = cx.use_signal(0.0);
  // Click handlers keep this pointer and spawn work on it after the render has returned, so the
  // Scope must outlive them.
  Scope* scope = &cx;

  // Highlight whenever the shown workflow, its text, the theme or the page changes (a
  // reloaded page has lost the style sheet), once a page is there; each answer carries
  // what it was made for.
  const bool light = p.light;
  const std::string& pretty = pretty_source.get();
  const std::string tab = p.detail_tab.get();
  // Defined by exclusion to match the final else of the body below: an unrecognised tab value
  // shows the source, and so must also start its highlighting.
  const bool on_source = tab != "Run" && tab != "Logs";
  const std::uint64_t page_load = cx.app().page_loads().get();
  using HighlightKey = std::tuple<std::string, std::string, bool, std::uint64_t>;
  // The last combination that was asked for, kept between renders. It records the request and not
  // the answer.
  auto& highlight_for = cx.use_hook<std::optional<HighlightKey>>([] { return std::optional<HighlightKey>{}; });
  if (on_source && p.workflow_name && page_load > 0) {
    HighlightKey key{*p.workflow_name, pretty, light, page_load};
    if (highlight_for != key) {
      // Stored before the script answers, so that renders happening in the meantime do not start
      // the same highlight again. Empty text is recorded too, but nothing is run for it.
      highlight_for = key;
      if (!pretty.empty()) {
        // The coroutine resumes after this render is over, so the name and text are copied into
        // it; pretty is merely a reference to the memo's value.
        cx.spawn([highlighted, line_height, wf = *p.workflow_name, text = pretty, light]() -> asio::awaitable<void> {
          auto r = co_await ui::eval(highlight_script(text, light), 20s);
          // Only markup text is a highlight; anything else leaves the plain text showing.
          if (!r || !r->is_string()) co_return;
          highlighted.set(Highlighted{wf, text, r->get<std::string>()});
          // The answer is always a usable number when the script runs to its end: a computed line
          // height of "normal" parses to NaN, and the script then takes 1.4 times the font size,
          // so 13 pixels gives 18.2. If neither can be read it answers 18.
          auto lh = co_await ui::eval(std::string(kLineHeight), 5s);
          if (lh && lh->is_number()) line_height.set(lh->get<double>());
        });
      }
    }
  }

  // Outline: stored width and dragging, and the marked row kept in sight.
  const auto& rows = outline.get();
  const std::size_t active = active_section.get();
  // The largest size_t cannot be a real row count or index, so the first source render that has
  // rows runs both scripts.
  auto& rail_wired_for = cx.use_hook<std::size_t>([] { return std::size_t(-1); });
  auto& followed = cx.use_hook<std::size_t>([] { return std::size_t(-1); });
  if (on_source && !rows.empty()) {
    if (rail_wired_for != rows.size()) {
      rail_wired_for = rows.size();
      run_script(kRailSizing);
    }
    // Compared with the last followed row so that unrelated renders do not pull the rail back
    // after the user has scrolled it by hand.
    if (followed != active) {
      followed = active;
      run_script(kFollowActiveRow);
    }
  }

  std::int64_t max_ms = 1;
  for (const auto& a : p.actions)
    if (auto d = duration_ms_between(a.properties.start_time, a.properties.end_time)) max_ms = std::max(max_ms, *d);
  (void)max_ms;
  // Extracted once per render and handed to all the run rows, instead of scanning the log lines
  // again for each.
  const auto console_errors = extract_console_errors(p.related_logs);
  std::vector<std::string> run_names;
  for (const auto& r : p.runs) run_names.push_back(r.name);
  // The rows of runs no longer listed (flushed, another workflow) are forgotten.
  row_states->keep_runs(run_names);
  const auto& collapsed = collapsed_runs.get();
  // Starts false for an empty history. Starting from true would leave it true after a loop over
  // nothing, and the button would offer to expand runs that do not exist.
  bool all_collapsed = !run_names.empty();
  for (const auto& n : run_names) all_collapsed = all_collapsed && collapsed.contains(n);

  // ---- header
  auto tab_btn = [&](const char* value, const char* label) {
    // The value is copied into a string for the handler, and it must match the tab names compared
    // in this function, such as "Run" and "Logs".
    return button()
        .cls(tab == value ? "detail-tab active" : "detail-tab")
        .on_click([t = p.detail_tab, v = std::string(value)] { t.set(v); })(label);
  };
  const bool fo = failures_only.get();
  // The same rule as the row's ▶: an unhealthy or disabled workflow is refused, with why.
  Element trigger_btn = button()
                            .cls("btn btn-run btn-small")
                            .disabled(!p.workflow_name || p.live || p.trigger_refusal.has_value())
                            .on_click([cb = p.on_trigger] { cb(); })("▶ Trigger");
  if (p.trigger_refusal) trigger_btn.title(*p.trigger_refusal);
  // A long name is cut by the header's width; its title holds all of it.
  Element title = h2()(p.workflow_name.value_or("Select a workflow"));
  if (p.workflow_name) title.title(*p.workflow_name);
  Element header = div().id("detail-header")(
      div().cls("detail-header-left")(std::move(title),
                                      div().cls("detail-tabs")(tab_btn("Source", "⟨/⟩ Source"), tab_btn("Run", "▶ Run"),
                                                               tab_btn("Logs", "📜 Logs"))),
      div().cls("detail-header-right")(
          components::tooltip(p.trigger_refusal.value_or("Trigger workflow"), "bottom", std::move(trigger_btn)),
          components::tooltip("Refresh run history", "bottom",
                              button().cls("btn btn-run btn-small").disabled(p.live).on_click([cb = p.on_refresh] {
                                cb();
                              })("⟳ Refresh")),
          components::tooltip(
              "Flush history — hides all existing runs. Only runs triggered after this point will appear.", "bottom",
              button().cls("btn btn-small btn-clear").on_click([cb = p.on_flush] { cb(); })("⊘ Flush")),
          components::tooltip(fo ? "Showing only the first failed action per run — click to show every action."
                                 : "Hide downstream-skipped noise: show only the first failed action per run.",
                              "bottom",
                              button()
                                  .cls(fo ? "btn btn-small btn-toggle on" : "btn btn-small btn-toggle")
                                  .disabled(tab != "Run")
                                  .on_click([failures_only, fo] { failures_only.set(!fo); })(fo ? "● Failures only"
                                                                                                : "○ Failures only")),
          components::tooltip(all_collapsed ? "Expand all run blocks" : "Collapse all run blocks", "bottom",
                              button()
                                  .cls("btn btn-run btn-small")
                                  .disabled(p.runs.empty() || tab != "Run")
                                  .on_click([collapsed_runs, all_collapsed, run_names] {
                                    // The captured flag is the one the label was drawn from, so
                                    // the click does what the button says. With runs a, b and c
                                    // and just a collapsed, the click adds b and c; the next
                                    // render finds all three in the set and offers "Expand all".
                                    if (all_collapsed) {
                                      collapsed_runs.set({});
                                    } else {
                                      collapsed_runs.update([&](std::set<std::string>& s) {
                                        s.insert(run_names.begin(), run_names.end());
                                      });
                                    }
                                  })(all_collapsed ? "⊞ Expand all" : "⊟ Collapse all")),
          p.live ? span().cls("live-badge")("● LIVE") : Element()));

  // ---- analysis bar
  Element bar;
  if (p.workflow_name && !summary_is_empty(p.summary)) {
    Element popover;
    // The open flag belongs to the component and not to a workflow, so an open popover stays open
    // when the selection changes and shows the new workflow's sample.
    if (payload_open.get()) {
      const CopyState pc = payload_copied.get();
      popover =
          div()
              .cls("wf-payload-popover")
              .attr("role", "dialog")
              .attr("aria-label", "Sample payload")(
                  div().cls("wf-payload-popover-header")(
                      span()("Sample payload"),
                      div().style("display:flex;gap:6px;align-items:center")(
                          button()
                              .cls("wf-payload-copy-btn")
                              .on_click([scope, payload_copied, text = p.sample_payload] {
                                // Uses its own copy state, separate from the source toolbar's, so
                                // copying here does not change the label or toast there. The text
                                // is the sample as it was rendered.
                                copy_with_feedback(*scope, payload_copied, text);
                              })(pc == CopyState::Copied   ? "✅ Copied"
                                 : pc == CopyState::Failed ? "⚠ Copy failed"
                                                           : "📋 Copy"),
                          button().cls("btn-icon").on_click([payload_open] { payload_open.set(false); })("×"))),
                  pre().cls("wf-payload-code")(p.sample_payload),
                  p.remembered_payload ? div().cls("wf-payload-popover-header")(span()("Last used body")) : Element(),
                  p.remembered_payload ? pre().cls("wf-payload-code wf-payload-last")(*p.remembered_payload)
                                       : Element());
    }
    bar = analysis_bar(p.summary, p.sample_payload, std::move(popover), p.procedure_presence.get(), payload_open);
  }

  // ---- body
  Element body;
  if (tab == "Run") {
    const std::vector<std::string> storage_names = storage_names_of(p.summary);
    if (p.runs.empty()) {
      body = div().id("runs")(div().key("empty").cls("empty-state")("No runs yet. Click ▶ to trigger the workflow."));
    } else {
      // A long history puts only the runs in view in the page, its count first.
      const bool windowed = p.runs.size() > kWholeHistoryUpTo;
      // Shifts list positions by one when the count row is present. With 200 runs there is no such
      // row and position 0 is the newest run; with 201 runs position 0 is the count and position 1
      // the newest run.
      const std::size_t lead = windowed ? 1 : 0;
      // The rows are made while the list renders, after this render has returned: they
      // hold what they show, not references into this render's properties.
      auto history =
          std::make_shared<const History>(History{p.runs, p.actions, p.workflow_name.value_or(""), p.on_expand_run,
                                                  p.azurite_log, storage_names, console_errors, p.live, fo});
      // All captures are by value: the shared History, the signals and the shared row states.
      // Capturing p or a local by reference would dangle, since the list calls this later.
      auto row = [history, lead, run_actions, collapsed_runs, kept_log_snapshots, events_open,
                  states = row_states](std::size_t i) -> Element {
        const History& h = *history;
        if (i < lead)
          return div().key("count").cls("run-history-count")(fmt::format("{} runs", grouped_count(h.runs.size())));
        // Expects i to be below the list's count; there is no bounds check. The newest run gets
        // its actions directly, while the others get an empty vector and have the run_actions
        // signal to draw on.
        const std::size_t k = i - lead;
        const auto& r = h.runs[k];
        return run_block(RunBlockProps{.run = r,
                                       .newest = k == 0,
                                       .newest_actions = k == 0 ? h.actions : std::vector<ActionItem>{},
                                       .run_actions = run_actions,
                                       .workflow_name = h.workflow,
                                       .on_expand = h.on_expand,
                                       .collapsed_runs = collapsed_runs,
                                       .azurite_log = h.azurite_log,
                                       .storage_names = h.storage_names,
                                       .kept_log_snapshots = kept_log_snapshots,
                                       .events_open = events_open,
                                       .row_states = states,
                                       .console_errors = h.console_errors,
                                       .live = h.live,
                                       .failures_only = h.failures_only})
            .key("run:" + r.name);
      };
      VirtualListProps list;
      list.count = p.runs.size() + lead;
      list.row = std::move(row);
      list.row_height = kRunRowHeight;
      // Rows grow when a run is expanded, so the row height given above is an estimate and not a
      // fixed size.
      list.fixed_rows = false;
      // One more than the run limit, to allow for the count row. A history of 200 runs gives 200
      // rows and stays whole; 201 runs give 202 rows, which exceeds 201 and is windowed.
      list.whole_up_to = kWholeHistoryUpTo + 1;
      // The same id as the empty-state element above, so the page finds the run area under one
      // name with or without runs.
      list.id = "runs";
      body = virtual_list(std::move(list));
    }
  } else if (tab == "Logs") {
    if (!p.workflow_name) {
      body = div().id("status-view")(div().cls("empty-state")(empty_selection_message(p, "logs")));
    } else {
      Element status;
      if (p.status_message)
        status = div().cls("status-container")(
            h3()("Workflow Status"), div().cls("status-card unhealthy")(
                                         span().cls("status-icon")("🔴"),
                                         div().cls("status-info")(span().cls("status-label")("Unhealthy"),
                                                                  ui::p().cls("status-message")(*p.status_message))));
      std::vector<Element> lines;
      // Lines are keyed by position, not by content, so repeated identical log lines still get
      // distinct keys.
      for (std::size_t i = 0; i < p.related_logs.size(); ++i)
        lines.push_back(log_line(p.related_logs[i]).key(std::to_string(i)));
      if (lines.empty())
        lines.push_back(div().key("none").cls("empty-state")("No related logs found in current session."));
      body = div().id("status-view")(std::move(status),
                                     div().cls("status-logs-full")(div().cls("status-logs-scroll")(std::move(lines))));
    }
  } else {
    if (!p.workflow_name) {
      body = div().id("source-view")(div().cls("empty-state")(empty_selection_message(p, "source")));
    } else {
      const CopyState sc = source_copied.get();
      Element toast;
      if (sc == CopyState::Copied)
        toast = div().style(
            "position:absolute; top:8px; left:50%; transform:translateX(-50%); background:#238636; color:#fff; "
            "padding:4px 14px; border-radius:6px; font-size:12px; font-weight:600; pointer-events:none; z-index:20; "
            "box-shadow:0 2px 8px rgba(0,0,0,0.3);")("✅ Copied!");
      else if (sc == CopyState::Failed) toast = div().cls("source-copy-failed")("⚠ Copy failed");
      Element editor;
      if (p.workflow_path) {
        const bool opening = opening_editor.get();
        editor = button()
                     .cls("source-copy-btn")
                     .title("Open in editor")
                     .disabled(opening)
                     .on_click([scope, opening_editor, path = *p.workflow_path] {
                       // Set before the launch, so the button is disabled and shows the hourglass
                       // while the editor is opening.
                       opening_editor.set(true);
                       // Opening the editor runs on its own thread so that it cannot hold up the
                       // interface. The thread owns a copy of the path and touches no signal.
                       std::thread([path] { open_in_editor(path); }).detach();
                       scope->spawn([opening_editor]() -> asio::awaitable<void> {
                         // The button comes back after a fixed 1.5 seconds. This is not tied to
                         // the launch, so it returns even if the editor is slow or does not open.
                         co_await ui::sleep_for(1500ms);
                         opening_editor.set(false);
                       });
                     })(opening ? "⏳" : "✎");
      }
      Element toolbar = div().cls("source-toolbar")(button()
                                                        .cls("source-copy-btn")
                                                        .title("Copy to clipboard")
                                                        .disabled(sc != CopyState::Idle)
                                                        .on_click([scope, source_copied, source_text] {
                                                          // Copies the source as it was given, not the
                                                          // pretty-printed text on screen, and reads it at
                                                          // click time. The button stays disabled until the
                                                          // copy state is Idle again, so two feedback cycles
                                                          // cannot overlap.
                                                          copy_with_feedback(*scope, source_copied, source_text.peek());
                                                        })(sc == CopyState::Copied ? "✅" : "❐"),
                                                    std::move(editor));
      std::vector<Element> rail;
      Element handle;
      // The same condition guards the rail scripts earlier, which look for the rail and handle
      // created here.
      if (!rows.empty()) {
        auto items = screens::outline_rail_items(rows, collapsed_nodes.get(), active, collapsed_nodes);
        rail.push_back(
            nav().key("rail").cls("outline-rail")(div().cls("outline-rail-header")("Outline"), std::move(items)));
        handle = div().key("resize").id("outline-resize").title("Drag to resize outline");
      }
      std::vector<std::uint32_t> starts;
      // A row without a line still gets an entry, with 0, because section_at returns a position in
      // this list that is used as an index into rows. Dropping such rows would mark the wrong one.
      for (const auto& r : rows) starts.push_back(r.start_line.value_or(0));
      const Highlighted& hl = highlighted.get();
      // The markup is inserted as raw HTML just when it was made for this workflow and this exact
      // text. Until then the plain text is shown, so an answer that arrives late for another
      // workflow is ignored.
      Element code = hl.made_for(*p.workflow_name, pretty) ? raw_html(hl.html) : text(pretty);
      Element pre_el =
          pre().key("pre").id("source-pre").on_scroll([active_section, line_height, starts](const Event& e) {
            double lh = line_height.peek() > 0 ? line_height.peek() : 18.0;
            auto anchor = static_cast<std::uint32_t>(std::floor((e.scroll_top + e.client_height * 0.25) / lh) + 1);
            // A change here causes a new render, which marks the row in the rail and runs the
            // follow script.
            active_section.set(section_at(starts, anchor));
          })(std::move(code));
      body = div().id("source-view")(
          div().cls("source-wrap")(std::move(toast), std::move(toolbar),
                                   div().cls("source-body")(std::move(rail), std::move(handle), std::move(pre_el))));
    }
  }

  if (!bar.empty()) bar = std::move(bar).key("bar");
  // The tab is part of the body's key, so switching tabs replaces the body instead of updating the
  // old tab's elements in place.
  return div().id("detail")(std::move(header).key("header"), std::move(bar), std::move(body).key("body:" + tab));
}

}  // namespace corvane::screens::run_detail
