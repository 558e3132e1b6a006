/*
 * Renders one run as a block: header, failure summary and, unless collapsed, storage events and
 * action rows. Each render first settles its data: log lines come from the live buffer or a kept
 * copy, actions from the props or the run cache, and a stale cache entry makes it call on_expand,
 * whose result is read from the cache on a later render. State of vanished actions is dropped
 * before the rows are flattened. Three hook values last between renders: the last window size,
 * whether an error was seen, and the status a load was asked for.
 */
#include "screens/run_detail/run_block.h"

#include <fmt/format.h>

#include "core/datetime.h"
#include "core/text.h"
#include "screens/run_detail/action_row.h"
#include "screens/run_detail/row_states.h"
#include "screens/run_detail/storage_events.h"
#include "ui/virtual_list.h"

namespace corvane::screens::run_detail {

using namespace ui;

std::string format_local_datetime(std::string_view text) {
  if (auto tp = parse_rfc3339(text)) return format_local_time("%Y-%m-%d %H:%M:%S", *tp);
  std::string s;
  std::size_t chars = 0;
  // Counts characters by their lead byte, so a multi-byte one is not split. If the parser refuses
  // "2024-05-01T10:20:30" for its missing offset, it comes out as "2024-05-01 10:20:30" with no
  // zone conversion.
  for (std::size_t i = 0; i < text.size() && chars < 19; ++chars) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    s.append(text.substr(i, len));
    i += len;
  }
  return replace_all(s, "T", " ");
}

namespace {

// Runs of up to this many rows are put in the page whole.
constexpr std::size_t kWholeRunUpTo = 200;
// An action row's height in the page without its error line or detail: the estimate of a
// row left out of the page.
constexpr int kActionRowHeight = 25;

bool failed_like(std::string_view s_lc) { return s_lc == "failed" || s_lc == "timedout" || s_lc == "cancelled"; }

const ActionItem* first_failed(const std::vector<ActionItem>& actions) {
  for (const auto& a : actions)
    if (failed_like(to_lower_ascii(a.properties.status))) return &a;
  return nullptr;
}

}  // namespace

Element RunBlock(Scope& cx, const RunBlockProps& p) {
  RowStates& states = *p.row_states;
  const std::string status_lc = to_lower_ascii(p.run.properties.status);
  // A running run is drawn open even when its name is in the set, and collapses by itself once its
  // status changes.
  const bool collapsed = status_lc != "running" && p.collapsed_runs.get().contains(p.run.name);

  std::vector<std::string> window_lines;
  if (p.run.properties.start_time)
    window_lines = lines_in_run_window(p.azurite_log.get(), *p.run.properties.start_time, p.run.properties.end_time);
  // Without a start time or matching live lines the window is empty, and the strip falls back on
  // the kept copy.
  const bool kept = window_lines.empty();
  // A copy of the window survives the log buffer moving past the run; a shorter window
  // never replaces a longer copy.
  auto& snapshot_size = cx.use_hook<std::size_t>([] { return std::size_t{0}; });
  // The size of the last window seen spares a store update on renders where it has not changed.
  // With 12 lines kept, a window shrunk to 5 sets this to 5 but leaves the copy at 12, which is
  // shown once the live window is empty.
  if (!window_lines.empty() && window_lines.size() != snapshot_size) {
    snapshot_size = window_lines.size();
    const auto& m = p.kept_log_snapshots.peek();
    auto it = m.find(p.run.name);
    if (it == m.end() || it->second.size() <= window_lines.size())
      p.kept_log_snapshots.update([&](LogSnapshots& s) { s[p.run.name] = window_lines; });
  }
  std::vector<std::string> event_lines;
  if (!kept) {
    event_lines = std::move(window_lines);
  } else {
    const auto& snaps = p.kept_log_snapshots.get();
    if (auto it = snaps.find(p.run.name); it != snaps.end()) event_lines = it->second;
  }
  const auto events = events_touching(parse_storage_events(event_lines), p.storage_names);
  bool has_errors = false;
  for (const auto& e : events) has_errors = has_errors || is_error_storage_event(e);
  // The strip opens by itself once the run shows a failed request; after that only
  // the user's clicks change it.
  auto& seen_errors = cx.use_hook<bool>([] { return false; });
  // Once set, this stays true for the life of the hook, so the strip does not close by itself when
  // later lines no longer hold the error.
  seen_errors = seen_errors || has_errors;
  const bool auto_open = seen_errors;
  // This run's own actions.
  const std::vector<ActionItem>* actions = &p.newest_actions;
  // The address of this empty list marks a run with no cache entry. A loaded run with no actions
  // has an empty list at another address, and the pruning below tells the two apart by that.
  static const std::vector<ActionItem> kNone;
  auto& requested_at = cx.use_hook<std::optional<std::string>>([] { return std::optional<std::string>{}; });
  if (!p.newest) {
    const auto& cache = p.run_actions.get();
    auto it = cache.find(p.run.name);
    actions = it != cache.end() ? &it->second.actions : &kNone;
    const bool stale = it == cache.end() || it->second.status != p.run.properties.status;
    // A collapsed run is loaded again when it is next expanded.
    if (collapsed) requested_at.reset();
    // A load is asked for once per status. If a run cached at "Running" moves to "Succeeded", the
    // first render calls on_expand and records "Succeeded"; later renders stay quiet even if the
    // load brings nothing, until the status changes or the run is collapsed. With an empty
    // workflow name nothing is recorded, so the request is still made once the name is known.
    if (!collapsed && stale && requested_at != p.run.properties.status && !p.workflow_name.empty()) {
      requested_at = p.run.properties.status;
      p.on_expand(p.run.name);
    }
  }
  // The rows of actions that went away (a refresh that listed others) lose their state;
  // a run whose actions are still loading keeps what its rows had.
  if (p.newest || actions != &kNone) {
    // Names come from the full listing, not the failures-only one, so switching that filter on
    // does not throw away the hidden rows' state.
    std::vector<std::string> names;
    names.reserve(actions->size());
    for (const auto& a : *actions) names.push_back(a.name);
    states.keep_actions(p.run.name, names);
  }

  std::vector<Element> out;
  // A run too long to put in the page whole says how many actions it has.
  Element count;
  if (actions->size() > kWholeRunUpTo)
    count = span().cls("run-action-count")(fmt::format("{} actions", grouped_count(actions->size())));
  Element start;
  if (p.run.properties.start_time)
    start = span().style("margin-left:auto")(format_local_datetime(*p.run.properties.start_time));
  out.push_back(div()
                    .key("hdr")
                    .cls("run-header")
                    .style("cursor:pointer")
                    .on_click([collapsed_runs = p.collapsed_runs, name = p.run.name, on_expand = p.on_expand,
                               cache = p.run_actions, newest = p.newest, status = p.run.properties.status] {
                      if (collapsed_runs.peek().contains(name)) {
                        collapsed_runs.update([&](std::set<std::string>& s) { s.erase(name); });
                        // Expanding loads the run's actions anew; one not loaded at its
                        // status is asked for by the render that shows it expanded.
                        if (newest) return;
                        const auto& loaded = cache.peek();
                        auto it = loaded.find(name);
                        // With equal statuses the next render sees nothing stale, so the reload
                        // has to be asked for here; in the other case asking here too would
                        // request the run twice.
                        if (it != loaded.end() && it->second.status == status) on_expand(name);
                      } else {
                        collapsed_runs.update([&](std::set<std::string>& s) { s.insert(name); });
                      }
                    })(span()
                           .cls("run-collapse-chevron")
                           .style("display:inline-block;width:14px;text-align:center;margin-right:4px;font-size:10px;")(
                               collapsed ? "▶" : "▼"),
                       span().cls(fmt::format("run-status {}", status_lc))(p.run.properties.status), span()(p.run.name),
                       std::move(start), std::move(count)));

  if (failed_like(status_lc)) {
    const ActionItem* f = first_failed(*actions);
    if (!f) {
      out.push_back(div()
                        .key("fail")
                        .cls("run-failure-summary")
                        .style("padding:6px 10px;background:rgba(248,81,73,0.08);border-left:3px solid "
                               "#f85149;font-size:12px;opacity:0.8;")(
                            "❌ Failed — no action-level error available (runtime did not persist action history)."));
    } else {
      std::string msg;
      // The search goes from the action's own error message to the console error stored under its
      // name, then to its bare code. An error object without a message does not stop it.
      if (f->properties.error && f->properties.error->message) msg = *f->properties.error->message;
      else if (auto it = p.console_errors.find(f->name); it != p.console_errors.end()) msg = it->second;
      else if (f->properties.code) msg = *f->properties.code;
      else msg = "No error message reported.";
      out.push_back(
          div()
              .key("fail")
              .cls("run-failure-summary")
              .style("padding:6px 10px;background:rgba(248,81,73,0.08);border-left:3px solid #f85149;font-size:12px;")(
                  span().style("font-weight:600;color:#f85149;margin-right:6px;")(fmt::format("❌ {}", f->name)),
                  span().style("opacity:0.9;")(msg)));
    }
  }

  // Everything above also runs for a collapsed run, so its log copy and error flag keep up while
  // its rows are hidden.
  if (!collapsed) {
    if (!events.empty()) {
      const auto& chosen = p.events_open.get();
      const auto choice = chosen.find(p.run.name);
      // A recorded click outranks the automatic state in both directions; a run with no entry
      // follows auto_open.
      const bool open = choice != chosen.end() ? choice->second : auto_open;
      std::string head = has_errors
                             ? fmt::format("📦 Storage events ({}){} — ⚠ errors", events.size(), kept ? " · kept" : "")
                             : fmt::format("📦 Storage events ({}){}", events.size(), kept ? " · kept" : "");
      Element body;
      if (open) {
        std::vector<Element> lines;
        for (std::size_t i = 0; i < events.size(); ++i) {
          const auto& e = events[i];
          std::string cls = "az-event-line";
          std::string style = "opacity:0.75";
          std::string note;
          if (is_error_storage_event(e)) {
            cls = "az-event-line error";
            style = "color:#f85149";
          } else if (is_expected_storage_event(e)) {
            style = "color:#c19c00;opacity:0.8";
            note = " (expected — table created lazily)";
          }
          lines.push_back(div()
                              .key(std::to_string(i))
                              .cls(cls)
                              .style(style)(fmt::format("{} {} {} → {} {}{}", e.time, e.method, e.url,
                                                        e.status ? std::to_string(*e.status) : "…",
                                                        e.error_code.value_or(""), note)));
        }
        body =
            div()
                .cls("az-events-body")
                .style("padding:4px 8px 4px 22px;font-family:monospace;font-size:11px;max-height:200px;overflow:auto;")(
                    std::move(lines));
      }
      out.push_back(div().key("events").cls(has_errors ? "az-events-strip error" : "az-events-strip")(
          div()
              .cls("az-events-header")
              .style("cursor:pointer;padding:2px 8px;font-size:11px;opacity:0.8")
              .title(kept ? "Snapshot kept from this run — the live Azurite log buffer has rotated past these lines."
                          : "Azurite storage activity within this run's time window.")
              .on_click([events_open = p.events_open, run = p.run.name, open] {
                // Stores the opposite of what this render showed. The first click on a strip that
                // opened by itself therefore records false, and that entry keeps it closed when
                // more errors arrive.
                events_open.update([&](EventsOpen& m) { m[run] = !open; });
              })(span().style("display:inline-block;width:12px;")(open ? "▼" : "▶"), head),
          std::move(body)));
    }
    // The rows as the list shows them: every action, and below each open container its
    // children. Only a window of them is put in the page; each row's state is kept
    // under its identity, so a row that comes back into view is as it was left.
    std::vector<ActionItem> only_failed;
    const std::vector<ActionItem>* listed = actions;
    if (p.failures_only) {
      // Just the first failed action is listed, and if it is an open container its children follow
      // it whatever their status.
      if (const ActionItem* f = first_failed(*actions)) only_failed.push_back(*f);
      listed = &only_failed;
    }
    // Shared ownership keeps the rows alive for the list's callback, which may run after this
    // function has returned.
    auto rows = std::make_shared<const std::vector<FlatRow>>(flatten_rows(states, p.run.name, *listed));
    if (p.failures_only && listed->empty()) {
      out.push_back(div().key("nofail").cls("failures-only-empty")("No failed action in this run."));
    } else {
      VirtualListProps list;
      list.count = rows->size();
      list.row = [rows, states = p.row_states, w = p.workflow_name, r = p.run.name, errors = p.console_errors,
                  live = p.live](std::size_t i) {
        const FlatRow& row = (*rows)[i];
        std::optional<std::string> ce;
        if (auto it = errors.find(row.entry.action.name); it != errors.end()) ce = it->second;
        return action_row(
                   ActionRowProps{row.entry, w, r, ce, errors, row.max_duration_ms, live, row.depth, states, row.key})
            .key(row.key);
      };
      list.row_height = kActionRowHeight;
      // Heights are marked as varying because an error line or open detail makes a row taller than
      // the estimate.
      list.fixed_rows = false;
      list.whole_up_to = kWholeRunUpTo;
      list.cls = "run-actions";
      // This counts flattened rows, whereas the header counts top-level actions: 150 actions with
      // 60 open children make 210 rows, so the height is capped while the header shows no count.
      if (rows->size() > kWholeRunUpTo) list.style = "max-height:70vh";
      out.push_back(virtual_list(std::move(list)).key("actions"));
    }
  }
  return div().cls("run-block")(std::move(out));
}

}  // namespace corvane::screens::run_detail
