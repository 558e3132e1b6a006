/*
 * Renders one action of a run and sends the requests its buttons need. A click first looks at the
 * signals kept for the row and asks the service only when they hold nothing yet; the answer is
 * written back to those signals, and a render builds the row from them. The signals live in a
 * RowStates under the row's key, so a list can hold them for many rows, while a row without a list
 * creates its own. Failed actions that carry no error of their own also start one request during
 * the render.
 */
#include "screens/run_detail/action_row.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/durations.h"
#include "core/text.h"
#include "screens/run_detail/output_export.h"
#include "screens/run_detail/row_states.h"
#include "screens/run_detail/sql_chips.h"
#include "services/sql/sql_hint.h"
#include "services/workflows/action_listing.h"
#include "services/workflows/workflows.h"
#include "runtime/blocking.h"

namespace corvane::screens::run_detail {

using namespace ui;

// Zero means that no duration is known yet only while the action runs; a finished action with 0
// shows "0ms". There is no unit above seconds: 999 gives "999ms", 1500 gives "1.5s" and 90000
// gives "90.0s".
std::string duration_label(std::int64_t ms, bool running) {
  if (running && ms == 0) return "…";
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

// A maximum below 1 is raised to 1, which rules out a division by zero. The lower clamp keeps a
// sliver visible for very short actions: 3 of 1000 ms is 0.3 percent and becomes 1, while 250 of
// 1000 gives 25. A duration above the maximum stops at 100.
int timing_bar_percent(std::int64_t ms, std::int64_t max_ms) {
  double pct = static_cast<double>(ms) / static_cast<double>(std::max<std::int64_t>(max_ms, 1)) * 100.0;
  pct = std::clamp(pct, 1.0, 100.0);
  return static_cast<int>(std::lround(pct));
}

// Compares with lower-case names, so the caller has to lower the status first. `running` is
// cleared up front, so it has a defined value on each return. A status not listed here counts as
// running while live and otherwise gets the same hourglass as a timed-out action.
std::string_view action_status_glyph(std::string_view s, bool live, bool& running) {
  running = false;
  if (s == "succeeded") return "✅";
  if (s == "failed") return "❌";
  if (s == "skipped") return "⏭";
  if (s == "timedout" || s == "cancelled") return "⏳";
  if (live) {
    running = true;
    return "⟳";
  }
  return "⏳";
}

// Starts at 1 so that the result can serve as the divisor for the timing bars, even for an empty
// list. Actions that yield no duration are left out of the comparison.
std::int64_t max_action_duration(const std::vector<ActionItem>& actions) {
  std::int64_t best = 1;
  for (const auto& a : actions)
    if (auto d = duration_ms_between(a.properties.start_time, a.properties.end_time)) best = std::max(best, *d);
  return best;
}

namespace {

// These are the four types that fetch_child_actions can list. The two have to change together: a
// type added only here would get an expander that opens on nothing.
bool is_container(const std::optional<std::string>& t) {
  return t && (*t == "If" || *t == "Scope" || *t == "Until" || *t == "Foreach");
}

// A throw becomes the text to show. Without this, the coroutine that loads the detail would end
// before it resets its loading signal, and the button would stay at "…".
std::string pretty_or_error(const Json& v) {
  try {
    return json_pretty(v);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Units are binary and the smallest is KB: 100 bytes give "0.1 KB", 1536 give "1.5 KB" and 1048576
// give "1.0 MB".
std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20)) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1 << 20));
  return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024);
}

// The first `max` bytes, not splitting a character.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte left out, and it exists because the text is longer than `max`. While it
  // is a continuation byte (10xxxxxx) the cut moves back to the start of that character. For "aé",
  // bytes 61 C3 A9, with `max` 2, s[2] is A9, so n drops to 1 and "a" remains.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

// A loop takes one request for its repetitions and then one more for each of them, in sequence, so
// the entries come out in iteration order. The other containers take a single request. The strings
// are taken by value because the coroutine still needs them after it has been suspended.
asio::awaitable<std::vector<ActionEntry>> fetch_child_actions(std::string workflow, std::string run, std::string action,
                                                              std::optional<std::string> type) {
  std::vector<ActionEntry> out;
  if (type && *type == "Foreach") {
    auto reps = co_await list_action_repetitions(workflow, run, action);
    if (!reps) co_return out;
    // A loop with a single iteration needs no "[0]" in front of its names.
    const bool prefixed = reps->size() >= 2;
    for (std::size_t i = 0; i < reps->size(); ++i) {
      const std::string rep = (*reps)[i].name;
      auto acts = co_await list_repetition_actions(workflow, run, action, rep);
      if (!acts) {
        // One iteration that can't be listed doesn't cost the others: it becomes an entry with no
        // action, only its index, repetition and error, and the loop goes on.
        ActionEntry failed;
        failed.label = prefixed ? fmt::format("[{}]", i) : std::string();
        failed.repetition = rep;
        failed.listing_error = acts.error();
        out.push_back(std::move(failed));
        continue;
      }
      for (auto& a : *acts) {
        // The label has to be built before the next statement moves `a` away, since it reads
        // a.name.
        std::string label = prefixed ? fmt::format("[{}] {}", i, a.name) : a.name;
        out.push_back(ActionEntry{std::move(a), std::move(label), rep, std::nullopt});
      }
    }
  } else if (type && (*type == "Scope" || *type == "Until" || *type == "If")) {
    auto items = co_await list_scoped_repetitions(workflow, run, action);
    if (!items) co_return out;
    for (auto& a : *items) {
      std::string label = a.name;
      // No repetition is stored for these entries, so fetch_action_document later asks for them by
      // action name alone.
      out.push_back(ActionEntry{std::move(a), std::move(label), std::nullopt, std::nullopt});
    }
  }
  co_return out;
}

asio::awaitable<std::expected<Json, std::string>> fetch_action_document(std::string workflow, std::string run,
                                                                        std::string action,
                                                                        std::optional<std::string> repetition) {
  if (repetition) co_return co_await get_repetition_io(workflow, run, action, *repetition);
  co_return co_await get_action_io(workflow, run, action);
}

Element ActionRow(Scope& cx, const ActionRowProps& p) {
  if (p.entry.listing_error) {
    const std::uint32_t pad = static_cast<std::uint32_t>(p.depth) * 18;
    // The label is empty when the loop had just one iteration. With more, the third one reads
    // "Iteration [2]", followed by the repetition's name.
    std::string what = p.entry.label.empty() ? std::string("The iteration") : "Iteration " + p.entry.label;
    return div()
        .cls("action-error action-listing-error")
        .style(fmt::format("padding-left:{}px", pad))(fmt::format("{} {}: its actions could not be listed — {}", what,
                                                                  p.entry.repetition.value_or(""),
                                                                  *p.entry.listing_error));
  }
  // A row on its own keeps its state itself; in a list, the list's owner keeps it.
  auto& own =
      cx.use_hook<std::shared_ptr<RowStates>>([&] { return p.states ? nullptr : std::make_shared<RowStates>(&cx); });
  // `own` holds null when the list passed its states, so it may be dereferenced only in the
  // standalone case.
  const bool standalone = !p.states;
  RowStates& states = standalone ? *own : *p.states;
  const std::string key = standalone ? action_key("", p.entry.action.name) : p.key;
  // The signals are copied into locals so that the click handlers and coroutines below can capture
  // them by value and outlive this render.
  const RowState st = states.at(key);
  auto children_open = st.children_open;
  auto children_loading = st.children_loading;
  auto children = st.children;
  auto detail_open = st.detail_open;
  auto detail_loading = st.detail_loading;
  auto detail_text = st.detail_text;
  auto detail_full = st.detail_full;
  auto io_error = st.io_error;
  auto io_text = st.io_text;
  auto io_full = st.io_full;
  auto export_note = st.export_note;
  // This is a plain flag and not a signal, so setting it in the middle of the render further down
  // writes to no signal.
  bool& io_requested = *st.io_requested;
  // The hint is worked out from the stored detail text, as the document itself isn't kept. Text
  // that isn't JSON, such as the line for a failed fetch, gives no hint.
  auto sql_hint = cx.use_memo([detail_text]() -> std::optional<SqlHint> {
    const std::string& t = detail_text.get();
    if (t.empty()) return std::nullopt;
    auto parsed = parse_json(t);
    if (!parsed) return std::nullopt;
    return sql_error_hint(*parsed);
  });

  const ActionItem& a = p.entry.action;
  const std::string status_lc = to_lower_ascii(a.properties.status);
  bool running = false;
  std::string glyph(action_status_glyph(status_lc, p.live, running));
  // A missing duration becomes 0, which duration_label shows as "…" for a running action.
  const std::int64_t duration = duration_ms_between(a.properties.start_time, a.properties.end_time).value_or(0);
  const std::uint32_t indent = static_cast<std::uint32_t>(p.depth) * 18;
  const bool container = is_container(a.properties.type);
  const bool failed = status_lc == "failed" || status_lc == "timedout";
  // Either a message or a code is enough to skip the extra request, because the row can already
  // show one of them.
  const bool own_error = a.properties.error && (a.properties.error->message || a.properties.error->code);

  // The error of a failed action is fetched once, as soon as the row shows it failed:
  // also when the row was first drawn while the action still ran.
  if (failed && !own_error && !io_requested) {
    // Set before the request starts, so that a render during the wait doesn't start a second one.
    io_requested = true;
    states.owner().spawn([w = p.workflow_name, r = p.run_name, name = a.name, rep = p.entry.repetition,
                          type = a.properties.type, io_text, io_error]() -> asio::awaitable<void> {
      auto doc = co_await fetch_action_document(w, r, name, rep);
      if (!doc) co_return;
      Json d = std::move(*doc);
      // action_error_message chooses its wording for "NotSpecified" by the type in the document.
      // When the document lacks it, the type known from the listing is filled in.
      if (type && d.contains("properties") && d["properties"].is_object() && !d["properties"].contains("type"))
        d["properties"]["type"] = *type;
      if (auto msg = action_error_message(d)) {
        io_error.set(*msg);
        co_return;
      }
      // With no message to be found, the action's properties are shown as they are, so the reader
      // still has something to go on.
      if (d.contains("properties")) io_text.set(pretty_or_error(d["properties"]));
    });
  }

  // The action's own message comes first, then its own code, then the console line, and the
  // fetched message last. An action with only a code therefore shows that code even when the
  // console names it too.
  std::optional<std::string> error_text;
  if (a.properties.error && a.properties.error->message) error_text = a.properties.error->message;
  else if (a.properties.error && a.properties.error->code) error_text = a.properties.error->code;
  else if (p.console_error) error_text = p.console_error;
  else if (io_error.get()) error_text = io_error.get();

  // Fetches run in the owner's scope: their answer lands in the row's state even when the
  // row has left the page meanwhile.
  Scope* scope = &states.owner();
  std::vector<Element> out;

  Element expand;
  if (container) {
    const bool open = children_open.get();
    expand = button()
                 .cls("btn-icon action-expand")
                 .title(open ? "Collapse" : "Expand child actions")
                 .on_click([=, w = p.workflow_name, r = p.run_name, name = a.name, type = a.properties.type] {
                   // A click has three outcomes: an open row closes, children fetched earlier are
                   // shown again without a request, and otherwise they are fetched. An empty
                   // result looks the same as nothing fetched, so the next opening asks again.
                   if (children_open.peek()) {
                     children_open.set(false);
                     return;
                   }
                   if (!children.peek().empty()) {
                     children_open.set(true);
                     return;
                   }
                   children_loading.set(true);
                   scope->spawn([=]() -> asio::awaitable<void> {
                     auto kids = co_await fetch_child_actions(w, r, name, type);
                     // The children are stored before the row is marked open, so a render that
                     // finds it open also finds them.
                     children.set(std::move(kids));
                     children_loading.set(false);
                     children_open.set(true);
                   });
                 })(children_loading.get() ? "…"
                    : open                 ? "▼"
                                           : "▶");
  } else {
    expand = span().cls("action-expand-placeholder");
  }

  const bool dopen = detail_open.get();
  Element detail_btn = button()
                           .cls("btn-icon action-detail-btn")
                           .title(dopen ? "Hide detail" : "Show input / output")
                           .on_click([=, w = p.workflow_name, r = p.run_name, name = a.name, rep = p.entry.repetition] {
                             if (detail_open.peek()) {
                               detail_open.set(false);
                               return;
                             }
                             // Any stored text counts as loaded, including the line for a failed
                             // fetch, so opening the detail again sends no request.
                             if (!detail_text.peek().empty()) {
                               detail_open.set(true);
                               return;
                             }
                             detail_loading.set(true);
                             scope->spawn([=]() -> asio::awaitable<void> {
                               auto doc = co_await fetch_action_document(w, r, name, rep);
                               std::string text =
                                   doc ? pretty_or_error(*doc) : fmt::format("Error fetching detail: {}", doc.error());
                               detail_text.set(std::move(text));
                               detail_loading.set(false);
                               detail_open.set(true);
                             });
                           })(detail_loading.get() ? "…"
                              : dopen              ? "▲"
                                                   : "⋯");

  Element save_btn;
  // Skipped actions and those with status "NotSpecified" get no save button; `save_btn` then stays
  // an empty element in the row.
  if (status_lc != "notspecified" && status_lc != "skipped") {
    save_btn = button()
                   .cls("btn-icon action-detail-btn")
                   .title("Save this action's output to disk (auto-detects CSV / JSON / text)")
                   .on_click([=, w = p.workflow_name, r = p.run_name, name = a.name, rep = p.entry.repetition,
                              type = a.properties.type, label = p.entry.label] {
                     scope->spawn([=]() -> asio::awaitable<void> {
                       // Saving fetches the document anew instead of using the detail text, which
                       // may not be loaded, or may hold an error line.
                       auto doc = co_await fetch_action_document(w, r, name, rep);
                       if (!doc) {
                         export_note.set(std::pair{true, fmt::format("Could not fetch the output: {}", doc.error())});
                         co_return;
                       }
                       std::optional<std::string> format;
                       // The format named in the action's inputs is passed on only when it is a
                       // string; otherwise the export is prepared without one.
                       const Json& f = json_member(json_member(json_member(*doc, "properties"), "inputs"), "format");
                       if (f.is_string()) format = f.get<std::string>();
                       auto prepared = prepare_output_export(name, type, format, *doc);
                       if (!prepared) {
                         export_note.set(std::pair{true, std::string("This action has no output to save.")});
                         co_return;
                       }
                       std::string filter(output_kind_filter(prepared->kind));
                       std::string ext(output_kind_extension(prepared->kind));
                       // The job owns copies of the names and takes over the content by move, so
                       // it holds no reference into this coroutine while it runs under
                       // run_blocking.
                       auto job = [fname = prepared->file_name, filter, ext, content = std::move(prepared->content)] {
                         return save_output_with_dialog(fname, filter, ext, content);
                       };
                       auto saved = co_await rt::run_blocking(std::move(job));
                       // Without an outcome the note stays as it was. A cancelled dialog, in
                       // contrast, clears the note left by an earlier save.
                       if (!saved) co_return;
                       const SaveOutcome& outcome = *saved;
                       switch (outcome.kind) {
                         case SaveOutcome::Kind::Saved:
                           export_note.set(std::pair{false, "Saved to " + outcome.detail});
                           break;
                         case SaveOutcome::Kind::Failed:
                           export_note.set(std::pair{true, "Not saved: " + outcome.detail});
                           break;
                         case SaveOutcome::Kind::Cancelled: export_note.set(std::nullopt); break;
                       }
                     });
                   })("💾");
  }

  // An action without a duration has 0 here and still gets a bar of 1 percent.
  const int pct = timing_bar_percent(duration, p.max_duration_ms);
  // Each part has a fixed key because the error, note and detail lines come and go between
  // renders, which shifts their positions.
  out.push_back(div()
                    .key("row")
                    .cls(running ? "action-row action-row-live" : "action-row")
                    .style(fmt::format("padding-left:{}px", indent))(
                        std::move(expand), span().cls(running ? "action-icon spin" : "action-icon")(glyph),
                        span().cls("action-name")(p.entry.label),
                        span().cls("action-duration")(duration_label(duration, running)),
                        div().cls("timing-bar-bg")(
                            div().cls(fmt::format("timing-bar {}", status_lc)).style(fmt::format("width:{}%", pct))),
                        std::move(detail_btn), std::move(save_btn)));

  // A skipped action's text is styled as a warning, since the action itself didn't fail.
  if (error_text)
    out.push_back(div()
                      .key("err")
                      .cls(status_lc == "skipped" ? "action-warning" : "action-error")
                      .style(fmt::format("padding-left:{}px", indent))(*error_text));
  if (const auto& note = export_note.get())
    out.push_back(div()
                      .key("export")
                      .cls(note->first ? "action-export-note error" : "action-export-note")
                      .style(fmt::format("padding-left:{}px", indent))(note->second));
  // A long text shows its first MB until "Show all" is pressed: the page stays quick.
  auto push_shown = [&](const std::string& key, const std::string& full, const ui::Signal<bool>& whole,
                        const std::string& style) {
    // A text of exactly the limit is shown whole. One of 3 MB shows its start and "Shown: the
    // first 1.0 MB of 3.0 MB." until `whole` is set; that signal belongs to the row's state, and
    // the fetched properties and the detail each have their own.
    if (full.size() > kDetailShownBytes && !whole.get()) {
      out.push_back(
          pre().key(key).cls("action-detail-pre").style(style)(std::string(cut_utf8(full, kDetailShownBytes))));
      out.push_back(
          div()
              .key(key + "-cut")
              .cls("action-detail-cut")
              .style(fmt::format("padding-left:{}px", indent))(
                  fmt::format("Shown: the first {} of {}. ", size_text(kDetailShownBytes), size_text(full.size())),
                  button().cls("btn-small").on_click([whole] { whole.set(true); })("Show all")));
    } else {
      out.push_back(pre().key(key).cls("action-detail-pre").style(style)(full));
    }
  };
  // These properties appear without a click, whether or not the detail is open, so their box is
  // limited in height and scrolls.
  if (const auto& t = io_text.get())
    push_shown("io", *t, io_full,
               fmt::format("padding-left:{}px; font-size:11px; max-height:240px; overflow:auto;", indent));
  if (dopen) {
    if (const auto& hint = sql_hint.get())
      out.push_back(sql_missing_hint(
                        SqlMissingHintProps{hint->object_name, hint->message, hint->stub_ddl, hint->is_table, indent})
                        .key("sql-hint"));
    push_shown("detail", detail_text.get(), detail_full, fmt::format("padding-left:{}px", indent));
  }
  // On its own, the row shows its open children below itself; in a list, they are the
  // list's rows.
  if (standalone && container) {
    // The open descendants arrive as a flat list that carries its own depths and keys. Passing
    // `own` on makes these rows non-standalone, so they keep their state here and don't list their
    // children a second time.
    std::vector<FlatRow> kids;
    append_open_children(states, key, p.depth, kids);
    for (auto& k : kids) {
      std::optional<std::string> ce;
      // Console errors are matched by the action's real name, not by its label, which may start
      // with "[i]".
      if (auto it = p.console_errors.find(k.entry.action.name); it != p.console_errors.end()) ce = it->second;
      out.push_back(action_row(ActionRowProps{std::move(k.entry), p.workflow_name, p.run_name, ce, p.console_errors,
                                              k.max_duration_ms, p.live, k.depth, own, k.key})
                        .key(k.key));
    }
  }
  return fragment(std::move(out));
}

}  // namespace corvane::screens::run_detail
