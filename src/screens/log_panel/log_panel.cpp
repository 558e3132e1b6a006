/*
 * Shows the workspace's logs in tabs, with a filter, a pause and a clear control for the active
 * one. LogPanel builds one shared LogPanelState; Header writes the user's choices into its
 * signals, and a TabBody per tab reads them. Lines go from their signal through a keyer, the
 * filter and an index of shown rows, and most become elements only when the virtual list asks.
 * Pausing stores a snapshot that a tab shows in place of its live list, which keeps growing behind
 * it. Console entries are first sorted by make_console_view, which sets Service Bus noise aside
 * for the Service Bus tab.
 */
#include "screens/log_panel/log_panel.h"

#include <fmt/format.h>

#include "screens/log_panel/log_panel_state.h"
#include "core/text.h"
#include "services/logs/azurite_log.h"
#include "services/logs/azurite_tailer.h"
#include "services/logs/line_keys.h"
#include "ui/virtual_list.h"

namespace corvane::screens {

namespace {

using ui::Element;
using ui::Scope;

// A log line of one row of text (12 px type, line height 1.65); wrapped lines are taller.
constexpr int kLogLineHeight = 20;

struct PartProps {
  std::shared_ptr<LogPanelState> state;
  LogTab tab = LogTab::Console;
  bool active = false;
  ui::Callback<> on_clear_console;
  // The clear callback is left out of the comparison, so props that differ in it alone count as
  // equal.
  bool operator==(const PartProps& o) const { return state == o.state && tab == o.tab && active == o.active; }
};

// The key joins a prefix and the line's number, for example "a" and 17 to "a17". The prefix keeps
// rows from two sources in one list apart when their numbers are the same.
Element row(std::string_view prefix, std::uint64_t key, const LogRow& r) {
  return ui::div()
      .cls("log-line")
      .key(fmt::format("{}{}", prefix, key))(ui::span().cls("log-time")(r.time), ui::span().cls(r.cls)(r.message));
}

Element empty_line(std::string_view text) {
  return ui::div().cls("log-line")(
      ui::span().cls("log-msg info").style("opacity:0.45;font-style:italic")(std::string(text)));
}

// Done once per render, so the per-line match does not have to convert the filter again.
std::string lowered(const std::string& filter) { return filter.empty() ? std::string() : to_lower_unicode(filter); }

// Lines of a text tab after the filter, with their keys.
struct ShownLines {
  // Points into the list that was filtered, so it is valid only while that list is alive and
  // unchanged. Both vectors run in parallel: keys[i] belongs to lines[i].
  std::vector<const std::string*> lines;
  std::vector<std::uint64_t> keys;
};

ShownLines filter_lines(const Lines& lines, const std::vector<std::uint64_t>& keys, const std::string& low) {
  ShownLines out;
  out.lines.reserve(lines.size());
  out.keys.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!log_filter_matches(lines[i], low)) continue;
    out.lines.push_back(&lines[i]);
    // A line without a key uses its index: with five lines and three keys, the last line gets 4.
    // The row is then still shown, though its key is tied to its position.
    out.keys.push_back(i < keys.size() ? keys[i] : i);
  }
  return out;
}

struct ShownEntries {
  std::vector<const LogEntry*> entries;
  std::vector<std::uint64_t> keys;
};

// Needs a key for each entry, as the index is not checked against the keys; console_source fills
// both vectors together.
ShownEntries filter_entries(const std::vector<const LogEntry*>& entries, const std::vector<std::uint64_t>& keys,
                            const std::string& low) {
  ShownEntries out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!log_filter_matches(entries[i]->text, low)) continue;
    out.entries.push_back(entries[i]);
    out.keys.push_back(keys[i]);
  }
  return out;
}

// The console entries a tab takes from the live log or its snapshot: `pick` chooses the
// visible entries or the Service Bus noise ones.
void console_source(const LogPanelState& s, const std::optional<LogSnapshot>& snap, bool sb_noise,
                    std::vector<const LogEntry*>& entries, std::vector<std::uint64_t>& keys) {
  // The noise flag is not consulted here, because take_snapshot stored only the kind of entries
  // that belongs to its tab.
  if (snap) {
    for (auto& e : snap->entries) entries.push_back(&e);
    keys = snap->entry_keys;
    return;
  }
  const auto& log = s.console_log.get();
  const auto& view = s.console_view.get();
  const auto& idx = sb_noise ? view.sb_noise : view.visible;
  entries.reserve(idx.size());
  keys.reserve(idx.size());
  for (auto i : idx) {
    // An index beyond the log's present end is skipped, so a view made from a longer log cannot
    // lead to a read past the end.
    if (i >= log.size()) continue;
    entries.push_back(&log[i]);
    keys.push_back(view.keys[i]);
  }
}

// Folds lines that have already passed the filter, so the queue names and the hidden count
// describe the matching lines, not the whole log. The lines are copied because the fold takes a
// plain list.
std::vector<Element> azurite_body(const ShownLines& shown) {
  std::vector<Element> out;
  Lines lines;
  lines.reserve(shown.lines.size());
  for (auto* l : shown.lines) lines.push_back(*l);
  const AzuriteLogFold fold = fold_azurite_log(lines);
  // The summary row appears only if it has something to say; otherwise the tab starts directly
  // with its lines.
  if (!fold.polling.empty() || !fold.silent.empty() || fold.hidden > 0) {
    Element summary = ui::div().cls("log-line az-poll-summary");
    if (!fold.polling.empty()) {
      summary(ui::span().cls("az-poll-icon")("📡"), ui::span().cls("az-poll-label")("Polling: "));
      for (std::size_t i = 0; i < fold.polling.size(); ++i) {
        if (i > 0) summary(ui::span().cls("az-poll-sep")(", "));
        summary(ui::span().cls("az-poll-queue")(fold.polling[i]));
      }
    }
    if (!fold.silent.empty()) {
      summary(ui::span().cls("az-poll-icon").style("margin-left:.75rem")("⚠"),
              ui::span().cls("az-poll-label warn")("Silent: "));
      for (std::size_t i = 0; i < fold.silent.size(); ++i) {
        if (i > 0) summary(ui::span().cls("az-poll-sep")(", "));
        summary(ui::span().cls("az-poll-queue warn")(fold.silent[i]));
      }
    }
    if (fold.hidden > 0) summary(ui::span().cls("az-poll-hidden")(fmt::format("({} noise lines hidden)", fold.hidden)));
    out.push_back(std::move(summary));
  }
  for (auto i : fold.shown) out.push_back(row("a", shown.keys[i], log_line_row(lines[i], WordRule::Emulator)));
  return out;
}

// The Service Bus tab's rows after its emulator's lines: the count of the fabric noise
// lines left out, then the console's Service Bus extension noise.
std::vector<Element> service_bus_tail(const LogPanelState& s, const std::optional<LogSnapshot>& snap,
                                      const RowIndex& shown, const std::string& low) {
  std::vector<Element> out;
  // The count was taken after the filter, so with a filter set it covers just the noise lines that
  // match it.
  if (shown.fabric > 0) {
    out.push_back(ui::div().cls("log-line")(
        ui::span()
            .cls("log-msg info")
            .style("opacity:0.4;font-style:italic")(fmt::format(
                "{} internal Windows Fabric / SQL Edge lines hidden (expected on Linux — do not affect AMQP)",
                shown.fabric))));
  }
  std::vector<const LogEntry*> entries;
  std::vector<std::uint64_t> keys;
  console_source(s, snap, true, entries, keys);
  // The tab's filter applies to the console noise too, and the heading below is left out when
  // nothing passes.
  const ShownEntries noise = filter_entries(entries, keys, low);
  if (!noise.entries.empty()) {
    out.push_back(ui::div().cls("log-line")(
        ui::span()
            .cls("log-msg warn")
            .style("opacity:0.6;font-style:italic;margin-top:8px")("── func Service Bus noise ──")));
    for (std::size_t i = 0; i < noise.entries.size(); ++i)
      out.push_back(row("n", noise.keys[i], log_entry_row(*noise.entries[i])));
  }
  return out;
}

// The lines of a text tab that its filter lets through; `fold_fabric` leaves the
// emulator's fabric noise out and counts it.
void scan_lines(RowIndex& out, const Lines& lines, const std::vector<std::uint64_t>& keys, std::size_t from,
                const std::string& low, bool fold_fabric) {
  // Starting at `from` and appending lets a caller continue an earlier scan. The filter is tested
  // before the noise check, so a noise line that does not match is not counted either.
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (!log_filter_matches(lines[i], low)) continue;
    if (fold_fabric && is_fabric_noise(lines[i])) {
      ++out.fabric;
      continue;
    }
    // Positions refer to the unfiltered list, which is where LazyRows::make looks the text up
    // again.
    out.at.push_back(static_cast<std::uint32_t>(i));
    out.keys.push_back(i < keys.size() ? keys[i] : i);
  }
}

std::shared_ptr<const RowIndex> live_rows(const LogPanelState& s, LogTab tab, const Lines& lines,
                                          const std::vector<std::uint64_t>& keys, const std::string& low,
                                          bool fold_fabric) {
  RowIndexCache& c = s.row_cache[static_cast<std::size_t>(tab)];
  const bool grown = c.rows && c.filter == low && lines.size() >= c.scanned &&
                     (c.scanned == 0 || (c.scanned <= keys.size() && keys[c.scanned - 1] == c.last_key));
  if (!grown) {
    // A new object instead of a cleared one, because rows handed out by an earlier render may
    // still hold the old index. The growing case does append to the shared index, which is why
    // LazyRows keeps its own count.
    c.rows = std::make_shared<RowIndex>();
    c.filter = low;
    c.scanned = 0;
  }
  scan_lines(*c.rows, lines, keys, c.scanned, low, fold_fabric);
  c.scanned = lines.size();
  // Remembers the key of the last scanned line as the mark for the next call; 0 stands in when the
  // list is empty or has no key for that line.
  c.last_key = c.scanned > 0 && c.scanned <= keys.size() ? keys[c.scanned - 1] : 0;
  return c.rows;
}

// The rows of a tab whose every line is one keyed row (Console, Java, SQL Dev, Mock, the
// Service Bus emulator's lines), made only when the list asks for them: a tab of 2,000
// lines puts a few dozen in the page, and building all of them at every new line was most
// of an update's time. The rows are found again by index in the source each time, so a
// row asked for after the source changed (which the tab's own render follows at once) is
// at worst left out, never read from a list that is gone.
struct LazyRows {
  std::shared_ptr<LogPanelState> state;
  LogTab tab = LogTab::Console;
  bool from_snapshot = false;
  std::shared_ptr<const RowIndex> rows;  // into the console log, the tab's lines or the snapshot's
  std::size_t count = 0;                 // the rows' length at this render

  std::size_t size() const { return count; }
  // Not range-checked: the caller must pass an index below count.
  std::uint64_t key(std::size_t i) const { return rows->keys[i]; }

  Element make(std::size_t i) const {
    if (i >= count) return Element();
    const LogPanelState& s = *state;
    // Peeks, since this runs when the list asks for a row and should not subscribe anything;
    // TabBody has already read the same signals with get.
    const auto& snap = s.snapshot(tab).peek();
    const std::string_view prefix = tab_info(tab).key_prefix;
    const std::uint32_t at = rows->at[i];
    // The tab may have been resumed or cleared since the render; the positions then refer to a
    // snapshot that no longer exists.
    if (from_snapshot && !snap) return Element();
    if (tab == LogTab::Console) {
      const auto& entries = from_snapshot ? snap->entries : s.console_log.peek();
      if (at >= entries.size()) return Element();
      return row(prefix, rows->keys[i], log_entry_row(entries[at]));
    }
    const Lines& lines = from_snapshot ? snap->lines : s.list(tab).peek();
    if (at >= lines.size()) return Element();
    // Azurite does not get this far, as its index is left empty, so the last case stands for the
    // Mock tab.
    const WordRule rule = tab == LogTab::Java         ? WordRule::Maven
                          : tab == LogTab::SqlDev     ? WordRule::SqlDev
                          : tab == LogTab::ServiceBus ? WordRule::Emulator
                                                      : WordRule::Mock;
    return row(prefix, rows->keys[i], log_line_row(lines[at], rule));
  }
};

// Puts a tab together from three parts: head rows made now, lazily made rows, and tail rows made
// now. It reads the snapshot and the filter with get, so a change to either renders the tab again.
Element TabBody(Scope&, const PartProps& p) {
  const LogPanelState& s = *p.state;
  const LogTabInfo& info = tab_info(p.tab);
  const auto& snap = s.snapshot(p.tab).get();
  const std::string low = lowered(s.filter(p.tab).get());
  // Rows made now before the lazily made ones (the Mock tab's scan line, empty-state
  // lines, the folded Azurite tab), and after them (the Service Bus tab's summaries).
  std::vector<Element> head;
  std::vector<Element> tail;
  auto lazy = std::make_shared<LazyRows>();
  lazy->state = p.state;
  lazy->tab = p.tab;
  lazy->from_snapshot = snap.has_value();
  switch (p.tab) {
    case LogTab::Console: {
      auto rows = std::make_shared<RowIndex>();
      if (snap) {
        // A snapshot already holds just the visible entries, so the filter is the one test left,
        // and positions refer to the snapshot instead of the log.
        for (std::uint32_t i = 0; i < snap->entries.size(); ++i) {
          if (!log_filter_matches(snap->entries[i].text, low)) continue;
          rows->at.push_back(i);
          rows->keys.push_back(snap->entry_keys[i]);
        }
      } else {
        const auto& log = s.console_log.get();
        const auto& view = s.console_view.get();
        rows->at.reserve(view.visible.size());
        rows->keys.reserve(view.visible.size());
        // The view lists positions in the full log, and its keys are indexed the same way, so
        // neither is looked up by place within the visible list.
        for (auto i : view.visible) {
          if (i >= log.size() || !log_filter_matches(log[i].text, low)) continue;
          rows->at.push_back(i);
          rows->keys.push_back(view.keys[i]);
        }
      }
      lazy->rows = std::move(rows);
      break;
    }
    default: {
      const Lines& lines = snap ? snap->lines : s.list(p.tab).get();
      const auto& keys = snap ? snap->line_keys : s.line_keys[static_cast<std::size_t>(p.tab)].get();
      if (p.tab == LogTab::Mock) {
        auto state = p.state;
        // Added before the empty check, so the scan button is there even when the tab has no
        // lines.
        head.push_back(ui::div()
                           .cls("log-line")
                           .style("padding-bottom:6px;border-bottom:1px solid #21262d;margin-bottom:6px")(
                               ui::button()
                                   .cls("btn btn-small")
                                   .style("margin-right:6px")
                                   .disabled(s.scanning.get())
                                   .on_click([state] { start_workspace_scan(state); })("▶ Scan workspace"),
                               ui::span().style("margin-left:8px;opacity:0.7;font-size:0.85em")(s.scan_status.get())));
      }
      if (p.tab == LogTab::Azurite) {
        // Folding needs the whole list at once, so these rows are all built now and placed in the
        // head.
        const ShownLines shown = filter_lines(lines, keys, low);
        if (shown.lines.empty()) head.push_back(empty_line(info.empty_text));
        else
          for (auto& r : azurite_body(shown)) head.push_back(std::move(r));
        // An empty index makes the lazy part zero rows long while keeping the pointer valid for
        // the code below.
        lazy->rows = std::make_shared<RowIndex>();
        break;
      }
      const bool sb = p.tab == LogTab::ServiceBus;
      if (snap) {
        auto rows = std::make_shared<RowIndex>();
        // A paused tab is scanned in full at each render and leaves the cache alone, so the live
        // index can carry on after a resume.
        scan_lines(*rows, lines, keys, 0, low, sb);
        lazy->rows = std::move(rows);
      } else {
        lazy->rows = live_rows(s, p.tab, lines, keys, low, sb);
      }
      // The Service Bus tab's empty line stands for its emulator's lines only when the
      // filter lets none of them through, fabric noise included.
      if (lazy->rows->at.empty() && lazy->rows->fabric == 0) head.push_back(empty_line(info.empty_text));
      // The tail plays no part in the empty check above, so the empty line can stand over console
      // noise that did match.
      if (sb) tail = service_bus_tail(s, snap, *lazy->rows, low);
      break;
    }
  }
  // Fixed here because the live index may grow in place later; this render's total must not move
  // with it.
  lazy->count = lazy->rows->at.size();
  // Only the lines in view are in the page, and only their rows are made; a live tab keeps
  // its newest line in sight.
  auto made = std::make_shared<std::pair<std::vector<Element>, std::vector<Element>>>(std::move(head), std::move(tail));
  const std::size_t count = made->first.size() + lazy->size() + made->second.size();
  ui::VirtualListProps vl;
  vl.count = count;
  // Maps one running index onto the three parts. With 1 head row, 50 lazy rows and 3 tail rows, 0
  // is the head, 1 to 50 become lazy rows 0 to 49, and 51 to 53 become tail rows 0 to 2. Anything
  // beyond gives an empty element.
  vl.row = [made, lazy](std::size_t i) {
    const std::size_t before = made->first.size();
    if (i < before) return made->first[i];
    if (i - before < lazy->size()) return lazy->make(i - before);
    const std::size_t after = i - before - lazy->size();
    return after < made->second.size() ? made->second[after] : Element();
  };
  vl.row_height = kLogLineHeight;
  vl.fixed_rows = false;
  vl.cls = "log-tab-scroll";
  vl.id = std::string(info.scroll_id);
  // Inactive tabs are hidden, not removed, so their lists stay in the page.
  vl.style = p.active ? "" : "display:none";
  // Skipped while paused, so the frozen view is not pulled to the end.
  if (!snap && count > 0) {
    // Finds the last row in display order: the tail's, else the lazy part's, else the head's. As
    // count is above zero, the head cannot be empty when the other two are.
    const Element* last_made = !made->second.empty() ? &made->second.back()
                               : lazy->size() == 0   ? &made->first.back()
                                                     : nullptr;
    const std::string last = last_made ? last_made->node().key.value_or("")
                                       : fmt::format("{}{}", info.key_prefix, lazy->key(lazy->size() - 1));
    // The token combines the last key and the count, so it changes when a new line replaces an old
    // one and the count stays the same. A last row without a key leaves the count alone to tell.
    vl.reveal = ui::VirtualListProps::Reveal{count - 1, fmt::format("{}|{}", last, count)};
  }
  return ui::virtual_list(std::move(vl));
}

// Resuming just drops the copy: the live list was never stopped, so lines that came in during the
// pause show up at once.
void toggle_pause(LogPanelState& s, LogTab t) {
  const auto& snap = s.snapshot(t);
  if (snap.peek()) snap.set(std::nullopt);
  else snap.set(s.take_snapshot(t));
}

void clear_active_tab(LogPanelState& s, LogTab t, const ui::Callback<>& on_clear_console) {
  // A paused tab is resumed first; otherwise the frozen copy would stay on display after its
  // source was emptied.
  if (s.snapshot(t).peek()) s.snapshot(t).set(std::nullopt);
  switch (t) {
    case LogTab::Console: on_clear_console(); break;
    case LogTab::ServiceBus:
      s.list(t).set({});
      // Part of what this tab shows comes from the console log, so clearing it runs the console's
      // clear as well, and the Console tab loses its lines too.
      on_clear_console();
      break;
    default: s.list(t).set({}); break;
  }
}

Element Header(Scope&, const PartProps& p) {
  auto state = p.state;
  LogPanelState& s = *state;
  // An unknown id falls back to the Console tab, as it does in LogPanel, so the header and the
  // visible body agree.
  const auto active = tab_from_id(s.active_tab.get()).value_or(LogTab::Console);
  Element tabs = ui::div().cls("log-tabs-left");
  for (const auto& info : kLogTabs) {
    const bool is_active = info.tab == active;
    std::string label(info.label);
    // Counts appear on inactive tabs alone, and not for Console or Azurite; a count of zero leaves
    // the plain label.
    if (!is_active && info.tab != LogTab::Console && info.tab != LogTab::Azurite) {
      const std::size_t count = s.live_count(info.tab);
      if (count > 0) label = fmt::format("{} ({})", info.label, count);
    }
    const bool paused = s.snapshot(info.tab).get().has_value();
    Element b = ui::button().cls(is_active ? "log-tab active" : "log-tab");
    b(label);
    if (paused) b(ui::span().cls("log-paused-badge")("⏸"));
    const LogTab tab = info.tab;
    b.on_click([state, tab] {
      state->active_tab.set(std::string(tab_info(tab).id));
      if (!state->snapshot(tab).peek()) {
        // The counter makes the request differ even when the same tab is clicked twice, so the
        // scroll effect runs again. Paused tabs skip it and keep their position.
        const auto n = state->scroll_request.peek().first + 1;
        state->scroll_request.set({n, tab});
      }
    });
    tabs(std::move(b));
  }
  const std::string& filter = s.filter(active).get();
  Element filter_wrap = ui::div().cls("log-filter-wrap")(
      ui::input()
          .cls("log-filter-input")
          .attr("type", "text")
          .attr("placeholder", tab_info(active).placeholder)
          .value(filter)
          .on_input([state, active](const ui::Event& e) { state->filter(active).set(e.value); }));
  if (!filter.empty()) {
    filter_wrap(ui::button().cls("log-filter-clear").title("Clear filter").on_click([state, active] {
      state->filter(active).set(std::string());
    })("×"));
  }
  const auto& snap = s.snapshot(active).get();
  Element pause = ui::button()
                      .cls(snap ? "btn btn-small log-pause-btn paused" : "btn btn-small log-pause-btn")
                      .title(snap ? "Resume — scroll to live tail" : "Pause — freeze display here")
                      .on_click([state, active] { toggle_pause(*state, active); });
  if (!snap) {
    pause("⏸");
  } else {
    pause("▶");
    const std::size_t live = s.live_count(active);
    // With 120 lines frozen and 135 live the badge reads "+15". The comparison also guards the
    // unsigned subtraction, which would wrap if the live list had become shorter than the
    // snapshot.
    if (live > snap->size()) pause(ui::span().cls("log-new-count")(fmt::format("+{}", live - snap->size())));
  }
  auto on_clear = p.on_clear_console;
  Element clear =
      ui::button().cls("btn btn-small").style("background:#21262d;color:#8b949e").on_click([state, active, on_clear] {
        clear_active_tab(*state, active, on_clear);
      })("Clear");
  // Counts the tab's lines before its text filter, so typing a filter does not change the number.
  const std::size_t lines = snap ? snap->size() : s.live_count(active);
  Element count = ui::span()
                      .cls("log-line-count")
                      .style("font-size:11px;color:var(--text3);white-space:nowrap")(
                          fmt::format("{} line{}", ui::grouped_count(lines), lines == 1 ? "" : "s"));
  return ui::div().id("log-header")(std::move(tabs),
                                    ui::div().cls("log-controls-right")(std::move(count), std::move(filter_wrap),
                                                                        std::move(pause), std::move(clear)));
}

// Splits the log into positions for the Console tab and for the Service Bus tab. The noise test
// comes first, so an entry never lands in both, and stack trace or Java noise lines land in
// neither. The log itself is left untouched.
ConsoleView make_console_view(const std::vector<LogEntry>& log, LineKeyer& keyer) {
  ConsoleView v;
  // Keys cover the whole log, including entries that are not shown, because readers index them by
  // log position. The keyer carries its state from one call to the next, so one log must keep
  // using the same keyer.
  v.keys = keyer.update(log);
  for (std::uint32_t i = 0; i < log.size(); ++i) {
    const auto& text = log[i].text;
    if (is_sb_extension_noise(text)) {
      v.sb_noise.push_back(i);
      continue;
    }
    if (is_stack_trace_line(text) || is_java_noise(text)) continue;
    v.visible.push_back(i);
  }
  return v;
}

}  // namespace

// Needs an exact match; callers choose their own fallback for an unknown id.
std::optional<LogTab> tab_from_id(std::string_view id) {
  for (const auto& t : kLogTabs) {
    if (t.id == id) return t.tab;
  }
  return std::nullopt;
}

// Reads with get, so a header that shows the count renders again when the list changes. The
// Service Bus figure adds the console's noise entries to the emulator's lines and still includes
// the fabric lines that its body folds away.
std::size_t LogPanelState::live_count(LogTab t) const {
  switch (t) {
    case LogTab::Console: return console_view.get().visible.size();
    case LogTab::ServiceBus: return list(t).get().size() + console_view.get().sb_noise.size();
    default: return list(t).get().size();
  }
}

// Copies the text along with the keys, so later changes to the live lists cannot reach a paused
// tab, and rows keep the same keys across pause and resume. It peeks because it runs from a click,
// not from a render.
LogSnapshot LogPanelState::take_snapshot(LogTab t) const {
  LogSnapshot snap;
  auto copy_console = [&](bool noise) {
    const auto& log = console_log.peek();
    const auto& view = console_view.peek();
    for (auto i : noise ? view.sb_noise : view.visible) {
      snap.entries.push_back(log[i]);
      snap.entry_keys.push_back(view.keys[i]);
    }
  };
  switch (t) {
    case LogTab::Console: copy_console(false); break;
    case LogTab::ServiceBus:
      // Takes the unfiltered lines, so the filter can still be changed while the tab is paused.
      snap.lines = list(t).peek();
      snap.line_keys = line_keys[static_cast<std::size_t>(t)].peek();
      copy_console(true);
      break;
    default:
      snap.lines = list(t).peek();
      snap.line_keys = line_keys[static_cast<std::size_t>(t)].peek();
      break;
  }
  return snap;
}

// The id has to be the one TabBody gives its virtual list; for any other the script finds no
// element and does nothing.
std::string log_scroll_script(std::string_view scroll_id) {
  return fmt::format("var e=document.getElementById('{}'); if(e) e.scrollTop=e.scrollHeight;", scroll_id);
}

LogPanelProps log_panel_props(const MainContext& ctx, std::string workspace) {
  // The clear callback holds the same signal that is passed as console_log, so clearing empties
  // the list the panel shows. The empty debug_log makes LogPanel use the default Azurite log path.
  auto logs = ctx.logs;
  return LogPanelProps{
      .workspace = std::move(workspace),
      .console_log = ctx.logs,
      // The service table gives these services a log tab (main_context_test checks which).
      // NOLINTBEGIN(bugprone-unchecked-optional-access)
      .azurite_log = *ctx.service(ServiceKey::Azurite).log_tab,
      .sb_log = *ctx.service(ServiceKey::ServiceBus).log_tab,
      .java_log = *ctx.service(ServiceKey::JavaHost).log_tab,
      .sqldev_log = *ctx.service(ServiceKey::Sql).log_tab,
      // NOLINTEND(bugprone-unchecked-optional-access)
      .on_clear_console = [logs] { logs.set({}); },
      .debug_log = {},
  };
}

Element LogPanel(Scope& cx, const LogPanelProps& props) {
  // The initializer runs once; later renders get the same state back, with its filters, pauses and
  // caches. The log signals bound here are those of the first render.
  auto& state = cx.use_hook<std::shared_ptr<LogPanelState>>([&] {
    auto s = std::make_shared<LogPanelState>();
    s->workspace = props.workspace;
    s->console_log = props.console_log;
    // Lists are indexed by the tab's enum value. Console gets no list here because its entries
    // have their own type and live in console_log.
    s->lists[static_cast<std::size_t>(LogTab::Azurite)] = props.azurite_log;
    s->lists[static_cast<std::size_t>(LogTab::ServiceBus)] = props.sb_log;
    s->lists[static_cast<std::size_t>(LogTab::Java)] = props.java_log;
    s->lists[static_cast<std::size_t>(LogTab::SqlDev)] = props.sqldev_log;
    // The Mock tab's list is created here and belongs to the panel, whereas the other lists come
    // in through the props.
    s->lists[static_cast<std::size_t>(LogTab::Mock)] = ui::Signal<Lines>();
    s->active_tab = ui::Signal<std::string>(std::string("console"));
    for (auto& f : s->filters) f = ui::Signal<std::string>();
    for (auto& p : s->snapshots) p = ui::Signal<std::optional<LogSnapshot>>();
    s->scan_status = ui::Signal<std::string>();
    s->scanning = ui::Signal<bool>(false);
    s->scroll_request = ui::Signal<std::pair<std::uint64_t, LogTab>>({0, LogTab::Console});
    // Runs again when the console log changes; the shared keyer lives in the closure, so keys stay
    // consistent between runs.
    s->console_view = ui::Memo<ConsoleView>(
        [log = s->console_log, keyer = std::make_shared<LineKeyer>()] { return make_console_view(log.get(), *keyer); });
    for (const auto& info : kLogTabs) {
      if (info.tab == LogTab::Console) continue;
      const auto i = static_cast<std::size_t>(info.tab);
      auto keyer = std::make_shared<LineKeyer>();
      // The memo updates the keyer and returns a rising number instead of the keys. The number
      // differs after each run, so readers notice the change without the key list being copied or
      // compared.
      s->line_keys[i] = TabKeys{ui::Memo<std::uint64_t>([list = s->lists[i], keyer, n = std::uint64_t{0}]() mutable {
                                  keyer->update(list.get());
                                  return ++n;
                                }),
                                keyer};
    }
    s->scope = &cx;
    return s;
  });
  // The one field refreshed at each render, since the initializer above ran only for the first.
  state->workspace = props.workspace;

  // Auto-scroll: after every change of a tab's list or pause state, a live tab follows
  // its newest line, whether or not it is shown.
  for (const auto& info : kLogTabs) {
    const LogTab tab = info.tab;
    // One effect per tab, so a new line in one log does not scroll the others.
    cx.use_effect([state, tab] {
      if (tab == LogTab::Console) state->console_log.get();
      else state->list(tab).get();
      // Reads the pause state with get, so resuming a tab also runs this and brings it back to its
      // newest line.
      if (!state->snapshot(tab).get()) ui::run_script(log_scroll_script(tab_info(tab).scroll_id));
    });
  }
  // A click on a live tab's button scrolls it once the page shows it.
  cx.use_effect([state] {
    const auto [n, tab] = state->scroll_request.get();
    // The counter starts at 0, so the effect's first run does not scroll; the first click sets it
    // to 1.
    if (n > 0) ui::run_script(log_scroll_script(tab_info(tab).scroll_id));
  });
  // Feeds the same signal the Azurite tab shows, so tailed lines reach the tab through the normal
  // render path.
  cx.use_coroutine([state, buffer = props.azurite_log, path = props.debug_log] {
    return tail_azurite_log(buffer, path.empty() ? azurite_debug_log_path() : path);
  });

  const auto active = tab_from_id(state->active_tab.get()).value_or(LogTab::Console);
  Element panel = ui::div().id("log-panel");
  // Header works out the active tab for itself and does not read the tab and active values given
  // here.
  panel(ui::component(Header, PartProps{state, LogTab::Console, false, props.on_clear_console}, "LogHeader"));
  // The bodies come in a fixed order and stay mounted whichever tab is active; switching changes
  // just the active flag, and the key ties each body to its tab.
  for (LogTab t : kLogScrollOrder)
    panel(ui::component(TabBody, PartProps{state, t, t == active, {}}, "LogTabBody").key(tab_info(t).id));
  return panel;
}

}  // namespace corvane::screens
