/*
 * Compares the keys of one App Configuration store across labels, one table column per label. The
 * stores come from the project's settings; choosing one clears the columns, and adding a label
 * starts a load on the blocking pool. Columns, results and the load book share the column name as
 * key, so adding, removing and switching stores must keep the three in step. The book decides
 * whether a late answer still counts, and the table is then worked out from the loaded results at
 * each render.
 */
#include "screens/env_compare/app_config_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/text.h"
#include "core/text_helpers.h"
#include "runtime/blocking.h"
#include "services/azure_cli/app_config_stores.h"
#include "services/project/setting_groups.h"

namespace corvane::screens {

using namespace ui;
namespace asio = boost::asio;
using rt::run_blocking;

namespace {

using Results = std::map<std::string, AppConfigLoadState>;

// The load each column waits for: a result is written only while its store is still the
// selected one and its column still waits for that very load.
struct LoadBook {
  // Shared by all columns and only ever raised, so an id is not used twice, even when a column is
  // removed and added again.
  std::uint64_t next = 0;
  // An entry exists only while its column waits; taking it out is how a running load is disowned.
  std::map<std::string, std::uint64_t> current;  // column key → load id
};

// Copied into click handlers and tasks. The copies work on the same state, because the book is
// held by a shared pointer and the signals are handles.
struct Panel {
  Scope* cx = nullptr;
  std::shared_ptr<LoadBook> book;
  Signal<std::optional<std::string>> selected_store;
  Signal<std::vector<std::string>> label_columns;
  Signal<Results> label_results;
  Signal<std::string> new_label;
  Signal<std::string> key_filter;
  Signal<bool> only_differences;
  Signal<std::set<std::string>> revealed;
};

// Gives null both for a key the column lacks and for a column that is not loaded, so callers
// cannot tell the two apart. The pointer leads into `results` and holds only while that map is
// unchanged. If a key is listed twice, the first value wins.
const std::string* column_value(const Results& results, const std::string& column, const std::string& key) {
  auto it = results.find(column);
  if (it == results.end() || it->second.state != AppConfigLoadState::Loaded) return nullptr;
  for (const auto& [k, v] : it->second.values)
    if (k == key) return &v;
  return nullptr;
}

// Loads one column for one store. A missing label is passed on as such, while the column name is
// used only to file the answer. The id is recorded before the task starts, which makes this load
// replace an earlier one for the same column.
void load_app_config_keys(const Panel& p, std::string endpoint, std::string column, std::optional<std::string> label) {
  const std::uint64_t id = ++p.book->next;
  p.book->current[column] = id;
  p.cx->spawn([p, endpoint, column, label, id]() -> asio::awaitable<void> {
    // A named job: a lambda made inside the co_await is destroyed twice by g++ 12.
    auto job = [endpoint, label] { return list_app_config_keys(endpoint, label); };
    auto listed = co_await run_blocking(std::move(job));
    auto at = p.book->current.find(column);
    // If "dev" is removed during load 4 and added again as load 5, answer 4 finds 5 in the book
    // and is dropped. The endpoint check alone would let it through, as the store is the same.
    if (p.selected_store.peek() != endpoint || at == p.book->current.end() || at->second != id) co_return;
    // The wait is over, so the entry goes; the iterator was looked up after the wait and is still
    // valid.
    p.book->current.erase(at);
    AppConfigLoadState state;
    // The outer result says whether the worker ran, the inner one whether the listing succeeded.
    // Either failure ends as a failed column with its own text.
    if (listed && *listed) {
      state.state = AppConfigLoadState::Loaded;
      state.values = std::move(**listed);
    } else {
      state.state = AppConfigLoadState::Failed;
      state.error = debug_text(listed ? listed->error() : AzCliError::other("task panicked"));
    }
    p.label_results.update([&](Results& r) { r[column] = std::move(state); });
  });
}

// Adds a column for the typed label and starts its load: " dev " becomes the column "dev", and
// blank input becomes "(none)" and is requested without a label.
void add_label_column(const Panel& p) {
  const std::string typed = p.new_label.peek();
  // Cleared even when the label turns out to be a duplicate, which is why the text is copied
  // first.
  p.new_label.set("");
  const std::string trimmed(trim(typed));
  const std::string column = trimmed.empty() ? "(none)" : trimmed;
  const auto& cols = p.label_columns.peek();
  // Column names must stay unique, because the results and the load book are keyed by them.
  if (std::find(cols.begin(), cols.end(), column) != cols.end()) return;
  p.label_columns.update([&](std::vector<std::string>& c) { c.push_back(column); });
  // Set before the load begins, so the chip shows the column as loading until the answer replaces
  // this entry.
  p.label_results.update([&](Results& r) { r[column] = AppConfigLoadState{AppConfigLoadState::Loading, {}, {}}; });
  if (const auto& store = p.selected_store.peek())
    load_app_config_keys(p, *store, column, trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
}

// Takes the column out of all three places. Without the last step, an answer still on its way
// would write a result for a column that is gone.
void remove_label_column(const Panel& p, const std::string& column) {
  p.label_columns.update([&](std::vector<std::string>& c) { remove_string_from_list(c, column); });
  p.label_results.update([&](Results& r) { r.erase(column); });
  p.book->current.erase(column);
}

void select_store(const Panel& p, const std::string& endpoint) {
  // A click on the store already selected keeps its columns and results.
  if (p.selected_store.peek() == endpoint) return;
  p.selected_store.set(endpoint);
  p.label_columns.set({});
  p.label_results.set({});
  // Needed besides the endpoint check: after switching from store A to B and back to A, an old
  // answer for A matches the endpoint again, and only the missing entry rejects it.
  p.book->current.clear();
}

Element empty_view() {
  return div().cls("appcfg-empty")(
      h3()("No App Configuration store referenced"),
      p()("This project's ", code()("local.settings.json"), " has no ",
          code()("@Microsoft.AppConfiguration(Endpoint=…)"), " or ", code()("AzureAppConfigurationEndpoint"),
          " entry. If the customer uses a centralized App Configuration store, add a reference to ",
          code()("local.settings.json"), " and reopen this tab."),
      p().cls("appcfg-hint")("Application Settings (the per-site key/value pairs) are compared on the ",
                             strong()("Application Settings"), " tab."));
}

// Describes one reference, leaving out a key or label it does not have instead of showing an empty
// part.
std::string ref_line(const AppConfigStoreRef& r) {
  if (r.key && r.label) return fmt::format("↳ {} / Key={} / Label={}", r.setting, *r.key, *r.label);
  if (r.key) return fmt::format("↳ {} / Key={}", r.setting, *r.key);
  if (r.label) return fmt::format("↳ {} / Label={}", r.setting, *r.label);
  return fmt::format("↳ {}", r.setting);
}

// Several settings may point to the same store, so the references are grouped by endpoint in the
// order first seen. Three references to two endpoints give two tabs, one of them with two
// reference lines.
Element stores_section(const Panel& p, const std::vector<AppConfigStoreRef>& stores) {
  std::vector<std::string> endpoints;
  for (const auto& s : stores)
    if (std::find(endpoints.begin(), endpoints.end(), s.endpoint) == endpoints.end()) endpoints.push_back(s.endpoint);
  const auto& selected = p.selected_store.get();
  std::vector<Element> tabs;
  for (const auto& ep : endpoints) {
    std::vector<Element> refs;
    std::string name = ep;
    bool named = false;
    for (const auto& s : stores) {
      if (s.endpoint != ep) continue;
      // The first reference to an endpoint names the tab; later ones only add their line.
      if (!named) name = s.name, named = true;
      refs.push_back(div().cls("appcfg-ref")(ref_line(s)));
    }
    tabs.push_back(button()
                       .key(ep)
                       .cls(selected == ep ? "appcfg-store active" : "appcfg-store")
                       .on_click([p, ep] { select_store(p, ep); })(
                           div().cls("appcfg-store-name")(fmt::format("🗂 {}", name)),
                           div().cls("appcfg-store-endpoint")(ep), div().cls("appcfg-store-refs")(std::move(refs))));
  }
  return div().cls("appcfg-stores")(div().cls("appcfg-section-title")("Detected stores"), std::move(tabs));
}

// Collects the keys of the loaded columns without repeats: the first column's keys in their own
// order, then those that later columns add. With A, B in one and B, C in the next the rows are A,
// B, C. Columns still loading or failed add nothing.
std::vector<std::string> table_rows(const Panel& p, const Results& results, const std::vector<std::string>& cols) {
  // The filter and each key are lowered alike, so case does not matter; an empty filter lets each
  // key pass.
  const std::string filter = to_lower_unicode(p.key_filter.get());
  std::vector<std::string> rows;
  std::set<std::string> seen;
  for (const auto& c : cols) {
    auto it = results.find(c);
    if (it == results.end() || it->second.state != AppConfigLoadState::Loaded) continue;
    for (const auto& [k, v] : it->second.values) {
      if (!filter.empty() && !contains(to_lower_unicode(k), filter)) continue;
      if (seen.insert(k).second) rows.push_back(k);
    }
  }
  if (!p.only_differences.get()) return rows;
  std::erase_if(rows, [&](const std::string& key) {
    // With fewer than two columns there is nothing to compare, so "Differences only" leaves the
    // table without rows.
    if (cols.size() < 2) return true;
    // Comparing with the first column is enough, since values that all equal it also equal each
    // other. A key reached the list from some loaded column, so if the first one lacks it, another
    // has it and the row differs. A column not yet loaded counts as lacking the key.
    const std::string* first = column_value(results, cols[0], key);
    for (std::size_t i = 1; i < cols.size(); ++i) {
      const std::string* v = column_value(results, cols[i], key);
      // Nothing equals nothing; nothing differs from any value.
      if (!first || !v || *first != *v) return false;
    }
    return true;
  });
  return rows;
}

Element compare_table(const Panel& p, const Results& results, const std::vector<std::string>& cols) {
  std::vector<Element> head;
  head.push_back(th().key("#key").cls("appcfg-th-key")("Key"));
  for (const auto& c : cols) head.push_back(th().key(c).cls("appcfg-th-col")(c));
  const auto& revealed = p.revealed.get();
  std::vector<Element> body;
  for (const auto& key : table_rows(p, results, cols)) {
    // One sign is enough to mask the whole row: the key's name or the value in any column. A value
    // that looks secret under one label thus also hides its counterparts under the others.
    bool secret = is_secret_setting_key(key);
    for (const auto& c : cols)
      if (const std::string* v = column_value(results, c, key); v && is_secret_setting_value(*v)) secret = true;
    // Revealing goes by key, so one click shows or hides the value in each column of the row.
    const bool masked = secret && !revealed.contains(key);
    Element key_cell = td().cls("appcfg-td-key")(key);
    if (secret)
      key_cell.add_child(
          button().cls("btn-icon env-secret-tog").title(masked ? "Reveal" : "Hide").on_click([set = p.revealed, key] {
            set.update([&](std::set<std::string>& s) {
              // A toggle: erase returns 0 when the key was not revealed, and then it is inserted.
              if (!s.erase(key)) s.insert(key);
            });
          })(masked ? "👁" : "🙈"));
    Element row = tr().key(key)(std::move(key_cell));
    const std::string* first = cols.empty() ? nullptr : column_value(results, cols[0], key);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const std::string* v = column_value(results, cols[i], key);
      // The dash also stands for a column that is loading or has failed; its chip above tells
      // which.
      if (!v) {
        row.add_child(td().key(cols[i]).cls("appcfg-td appcfg-td-missing")("—"));
        continue;
      }
      // The first column is the reference and is never marked. Where it lacks the key, each value
      // in the other columns is marked as different.
      const bool same = i == 0 || (first && *first == *v);
      // The marking compares the real values, so a difference between masked cells is visible
      // without revealing them.
      row.add_child(td().key(cols[i]).cls(same ? "appcfg-td" : "appcfg-td appcfg-td-diff")(masked ? "•••" : *v));
    }
    body.push_back(std::move(row));
  }
  return div().cls("appcfg-table-wrap")(
      table().cls("appcfg-table")(thead()(tr()(std::move(head))), tbody()(std::move(body))));
}

Element compare_section(const Panel& p) {
  const auto& cols = p.label_columns.get();
  const auto& results = p.label_results.get();
  const auto& selected = p.selected_store.get();
  std::vector<Element> chips;
  for (const auto& c : cols) {
    auto it = results.find(c);
    // A column without a result entry counts as idle and gets the same dot as a loaded one.
    const auto state = it == results.end() ? AppConfigLoadState::Idle : it->second.state;
    Element chip = div().key(c).cls("appcfg-label-chip")(
        span().cls("appcfg-label-status")(state == AppConfigLoadState::Loading  ? "⟳"
                                          : state == AppConfigLoadState::Failed ? "✕"
                                                                                : "•"),
        span().cls("appcfg-label-name")(c),
        button().cls("appcfg-label-remove").title("Remove this label column").on_click([p, c] {
          remove_label_column(p, c);
        })("×"));
    // Failed can only come from a found entry, so the iterator is valid to read here.
    if (state == AppConfigLoadState::Failed)
      chip.add_child(div().cls("appcfg-label-err").title(it->second.error)("error"));
    chips.push_back(std::move(chip));
  }
  std::optional<Element> table;
  if (!cols.empty()) table = compare_table(p, results, cols);
  // The parts carry fixed keys, which identify them whether or not the table, present only with at
  // least one column, is there.
  return fragment({div().key("title").cls("appcfg-section-title appcfg-section-title-spaced")(
                       "Compare labels — ", span().cls("appcfg-endpoint-inline")(selected.value_or(""))),
                   div().key("add").cls("appcfg-add-row")(
                       input()
                           .cls("appcfg-label-input")
                           .attr("placeholder", "label (e.g. dev, qa, prod — leave blank for no-label)")
                           .value(p.new_label.get())
                           .on_input([l = p.new_label](const Event& e) { l.set(e.value); }),
                       button().cls("btn btn-small").on_click([p] { add_label_column(p); })("+ Add label"),
                       label().cls("appcfg-only-diff")(
                           input()
                               .attr("type", "checkbox")
                               .flag("checked", p.only_differences.get())
                               .on_change([o = p.only_differences](const Event& e) { o.set(e.checked); }),
                           " Differences only"),
                       input()
                           .cls("appcfg-filter")
                           .attr("placeholder", "filter keys…")
                           .value(p.key_filter.get())
                           .on_input([f = p.key_filter](const Event& e) { f.set(e.value); })),
                   div().key("labels").cls("appcfg-label-row")(std::move(chips)),
                   table ? std::move(*table).key("table") : Element()});
}

}  // namespace

// The first store found is selected at the start, with no label columns yet. The hooks all run
// before the early return for a project without stores, so their order is the same at each render.
Element AppConfigPanel(Scope& cx, const AppConfigPanelProps& props) {
  const Panel p{
      .cx = &cx,
      .book = cx.use_hook<std::shared_ptr<LoadBook>>([] { return std::make_shared<LoadBook>(); }),
      .selected_store = cx.use_signal_with([&] {
        auto stores = find_app_config_stores(props.values.peek());
        return stores.empty() ? std::optional<std::string>() : std::optional<std::string>(stores.front().endpoint);
      }),
      .label_columns = cx.use_signal(std::vector<std::string>()),
      .label_results = cx.use_signal(Results()),
      .new_label = cx.use_signal(std::string()),
      .key_filter = cx.use_signal(std::string()),
      .only_differences = cx.use_signal(false),
      .revealed = cx.use_signal(std::set<std::string>()),
  };
  // Worked out again at each render, so the tabs follow changed settings; the selected store is
  // not touched here.
  const auto stores = find_app_config_stores(props.values.get());
  if (stores.empty()) return empty_view();
  return div().cls("appcfg-panel")(stores_section(p, stores), compare_section(p));
}

}  // namespace corvane::screens
