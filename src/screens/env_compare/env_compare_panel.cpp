/*
 * Compares the settings of a workspace's local file with those of its linked Azure app and of
 * DevOps variable groups, one table row per key. Background tasks fetch the remote data and write
 * it into signals, and each render derives columns, keys, filtering, masking and cells afresh from
 * those signals. Group columns are stored as names and looked up in the last fetched group list,
 * so a column can exist without values. Local values are the reference for difference marks, while
 * the column ticks steer just the "Differences only" filter. The same top bar and group signals
 * also serve the security sub-tab.
 */
#include "screens/env_compare/env_compare_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "components/detail_overlay/detail_overlay.h"
#include "screens/env_compare/app_config_panel.h"
#include "screens/security_compare/security_compare_panel.h"
#include "core/text.h"
#include "core/text_helpers.h"
#include "platform/dialogs.h"
#include "runtime/blocking.h"
#include "services/app/app_config.h"
#include "services/azure_cli/az_words.h"
#include "services/azure_cli/devops_link.h"
#include "services/project/setting_groups.h"
#include "ui/clock.h"

namespace corvane::screens {

using namespace ui;
namespace asio = boost::asio;
using rt::run_blocking;

namespace {

// How long a clicked cell keeps its copied look: 1.2 seconds.
constexpr auto kCopiedMark = std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);
// Limits on the text drawn in a cell. The tooltip, the overlay and the clipboard get the uncut
// value.
constexpr std::size_t kLocalCut = 45;
constexpr std::size_t kComparedCut = 38;

// Linear search in which the first match wins. The pointer leads into the given list, so it is
// good only while that list is alive and unchanged. Null means the key is absent, which callers
// must tell apart from a present but empty value.
const std::string* find_value(const SettingValues& values, std::string_view key) {
  for (const auto& [k, v] : values)
    if (k == key) return &v;
  return nullptr;
}

// Folds "absent" and "empty" into one, so the comparisons built on it treat a key missing on one
// side and blank on the other as equal.
std::string value_or_empty(const SettingValues& values, std::string_view key) {
  const std::string* v = find_value(values, key);
  return v ? *v : std::string();
}

}  // namespace

// The prefix gives group columns their own range of ids, since the set of ticked columns mixes
// them with the fixed Local and Azure ids.
std::string group_column_id(std::string_view group_name) { return fmt::format("group:{}", group_name); }

// Keeps the order in which columns were added. A name without a fetched group still yields a
// column, with no values: after the DevOps URL is edited the group list is empty but the names
// remain, so each column comes back as nullopt until a new listing contains its name.
std::vector<CompareColumn> build_compare_columns(const std::vector<std::string>& group_columns,
                                                 const std::vector<VariableGroup>& var_groups) {
  std::vector<CompareColumn> out;
  for (const auto& name : group_columns) {
    CompareColumn c{name, std::nullopt};
    auto it =
        std::find_if(var_groups.begin(), var_groups.end(), [&](const VariableGroup& g) { return g.name == name; });
    if (it != var_groups.end()) c.values = it->variables;
    out.push_back(std::move(c));
  }
  return out;
}

// Union of the keys in all loaded sources. A null Azure list or a column without values adds
// nothing.
std::vector<std::string> collect_row_keys(const SettingValues& local, const SettingValues* azure,
                                          const std::vector<CompareColumn>& columns) {
  std::vector<std::string> keys;
  // Used just for the duplicate test. The vector holds the result, because the set has no useful
  // order.
  std::unordered_set<std::string> seen;
  auto add = [&](const SettingValues& values) {
    for (const auto& [k, v] : values)
      if (seen.insert(k).second) keys.push_back(k);
  };
  add(local);
  if (azure) add(*azure);
  for (const auto& c : columns)
    if (c.values) add(*c.values);
  // Plain byte order, so "Zeta" sorts before "alpha". It also makes the row order independent of
  // which source named a key first.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The caller must pass the filter already lowercased, as only the key is lowered here. The text
// filter applies first, then the difference test if it is in force. Ticked ids that match no
// present column have no effect, because the loops walk the columns and not the set.
bool row_passes_filter(std::string_view key, std::string_view lower_filter, bool diff_in_force,
                       const std::set<std::string>& checked, const SettingValues& local, const SettingValues* azure,
                       const std::vector<CompareColumn>& columns) {
  if (!lower_filter.empty() && !contains(to_lower_unicode(key), lower_filter)) return false;
  if (!diff_in_force) return true;
  // With nothing ticked there is nothing to compare, so the difference filter hides the row.
  if (checked.empty()) return false;
  const bool azure_checked = checked.contains(std::string(kAzureColumnId));
  // With Local ticked, the row passes as soon as one other ticked and loaded column departs from
  // the local value. Columns without data are skipped here, so a group not yet fetched cannot make
  // a row look different.
  if (checked.contains(std::string(kLocalColumnId))) {
    const std::string reference = value_or_empty(local, key);
    if (azure_checked && azure && value_or_empty(*azure, key) != reference) return true;
    for (const auto& c : columns)
      if (c.values && checked.contains(group_column_id(c.name)) && value_or_empty(*c.values, key) != reference)
        return true;
    return false;
  }
  // Without Local, the ticked columns are compared among themselves, and one without data counts
  // as an empty string. Azure "A" with groups "A" and "B" gives [A, A, B], which passes; [A, A]
  // does not.
  std::vector<std::string> collected;
  if (azure_checked) collected.push_back(azure ? value_or_empty(*azure, key) : std::string());
  for (const auto& c : columns)
    if (checked.contains(group_column_id(c.name)))
      collected.push_back(c.values ? value_or_empty(*c.values, key) : std::string());
  // A single value cannot differ from itself. This check also guarantees that begin() + 1 below is
  // a valid start.
  if (collected.size() < 2) return false;
  // Comparing with the first value is enough: the values are all equal exactly when each of them
  // equals the first.
  return std::any_of(collected.begin() + 1, collected.end(), [&](const std::string& v) { return v != collected[0]; });
}

// Decides the row highlight. Unlike the filter it ignores the ticks and looks at every loaded
// column, so a row can be highlighted because of a column that is not ticked.
bool row_has_diff(std::string_view key, const SettingValues& local, const SettingValues* azure,
                  const std::vector<CompareColumn>& columns) {
  const std::string reference = value_or_empty(local, key);
  if (azure && value_or_empty(*azure, key) != reference) return true;
  for (const auto& c : columns)
    if (c.values && value_or_empty(*c.values, key) != reference) return true;
  return false;
}

// The verdict covers the whole row: one secret-looking value in a single loaded column masks the
// key's values in the others too. The key test comes first because it needs no lookup.
bool is_secret_row(std::string_view key, const SettingValues& local, const SettingValues* azure,
                   const std::vector<CompareColumn>& columns) {
  if (is_secret_setting_key(key)) return true;
  auto secret_in = [&](const SettingValues& values) {
    const std::string* v = find_value(values, key);
    return v && is_secret_setting_value(*v);
  };
  if (secret_in(local) || (azure && secret_in(*azure))) return true;
  return std::any_of(columns.begin(), columns.end(),
                     [&](const CompareColumn& c) { return c.values && secret_in(*c.values); });
}

// Passes the signals themselves instead of their present values, so the security view works on the
// same groups that the top bar lists and adds.
Element mount_security_compare(Signal<std::vector<VariableGroup>> var_groups,
                               Signal<std::vector<std::string>> group_columns) {
  return security_compare_panel({.groups = var_groups, .added_groups = group_columns});
}

namespace {

// The content of the open overlay, copied at the click. It does not follow later fetches or edits.
// The column is the visible label, not the id used for ticks.
struct CellDetail {
  std::string key;
  std::string column;
  std::string value;
  bool operator==(const CellDetail&) const = default;
};

// Bundle of handles that is copied into click handlers and coroutines. Those use cx after the
// render has returned, so the scope behind the pointer must still exist when they run.
struct Panel {
  Scope* cx = nullptr;
  std::string workspace_dir;
  Signal<SettingValues> local_values;
  Signal<std::string> devops_url;
  // The last listing. Group columns take their values from here by name, so clearing it empties
  // them without removing them.
  Signal<std::vector<VariableGroup>> var_groups;
  Signal<bool> groups_loading;
  Signal<std::string> groups_error;
  Signal<bool> group_dropdown_open;
  Signal<std::vector<std::string>> group_columns;
  Signal<AppSettingsFetch> azure_settings;
  Signal<std::string> filter_text;
  Signal<bool> only_diffs;
  // Column ids, not labels: the two fixed ids and those made by group_column_id.
  Signal<std::set<std::string>> checked_columns;
  // Setting keys, not cells: revealing a key uncovers its value in all columns at once.
  Signal<std::set<std::string>> revealed_secrets;
  // Id of the one cell now shown as copied, in the form "key::number".
  Signal<std::optional<std::string>> copied_cell;
  Signal<std::optional<CellDetail>> cell_detail;
  Signal<std::string> sub_tab;
};

// The Azure target of the workspace's link, read afresh.
struct AzureTarget {
  std::string subscription_id;
  std::string resource_group;
  // Empty if the workspace has no link or the link names no app. That hides the Azure chip and
  // makes a fetch return at once.
  std::string logic_app_name;
};

// Loads the configuration on every call, so a changed link takes effect at the next render. An
// unlinked workspace gives three empty strings.
AzureTarget azure_target(const std::string& workspace_dir) {
  AppConfig cfg = load_app_config();
  auto it = cfg.workspace_links.find(workspace_dir);
  if (it == cfg.workspace_links.end()) return {};
  return {it->second.subscription_id, it->second.resource_group, it->second.logic_app_name.value_or("")};
}

// erase returns the number of removed elements, so zero means the id was absent and has to be
// inserted.
void toggle_in(const Signal<std::set<std::string>>& set, const std::string& id) {
  set.update([&](std::set<std::string>& s) {
    if (!s.erase(id)) s.insert(id);
  });
}

// --- loaders and actions --------------------------------------------------------------------

void detect_devops_url_task(const Panel& p) {
  // Captures the signal and a copy of the path, because the coroutine goes on after this function
  // has returned.
  p.cx->spawn([url = p.devops_url, dir = p.workspace_dir]() -> asio::awaitable<void> {
    // The job is a named local: a lambda made inside the co_await is destroyed twice by g++ 12.
    auto job = [dir] { return detect_devops_project_url(dir); };
    // Two layers of result: the outer one tells whether the background task delivered, the inner
    // one whether a URL was found. If either is empty the field is left as it is, with no message.
    auto found = co_await run_blocking(std::move(job));
    if (found && *found) url.set(**found);
  });
}

void browse_variable_groups(const Panel& p) {
  const std::string url = p.devops_url.peek();
  if (url.empty()) return;
  // Set before the task starts, so the button is disabled and the previous error is gone while the
  // listing runs.
  p.groups_loading.set(true);
  p.groups_error.set("");
  p.group_dropdown_open.set(false);
  p.cx->spawn([p, url]() -> asio::awaitable<void> {
    auto job = [url] { return list_variable_groups(url); };
    auto listed = co_await run_blocking(std::move(job));
    // Cleared ahead of the branches, so that the button becomes usable again after each of the
    // three outcomes.
    p.groups_loading.set(false);
    if (!listed) {
      p.groups_error.set("task failed");
    } else if (!*listed) {
      p.groups_error.set(listed->error());
    } else {
      // The list goes in before the dropdown opens. An empty listing opens nothing visible, since
      // the top bar draws the dropdown only when there are groups.
      p.var_groups.set(std::move(**listed));
      p.group_dropdown_open.set(true);
    }
  });
}

void start_azure_settings_fetch(const Panel& p, const AzureTarget& target) {
  if (target.logic_app_name.empty()) return;
  // Replaces the earlier result at once. The Azure column therefore leaves the table during a
  // refresh and comes back only on success.
  p.azure_settings.set(AppSettingsFetch{AppSettingsFetch::Loading, {}, {}});
  p.cx->spawn([p, target]() -> asio::awaitable<void> {
    auto job = [target] {
      return fetch_app_settings(target.subscription_id, target.resource_group, target.logic_app_name);
    };
    auto fetched = co_await run_blocking(std::move(job));
    if (fetched && *fetched) {
      p.azure_settings.set(AppSettingsFetch{AppSettingsFetch::Loaded, {}, std::move(**fetched)});
      // A successful fetch ticks Azure, so the new column takes part in the difference filter.
      // This also happens on a refresh after the user had unticked it.
      p.checked_columns.update([](std::set<std::string>& s) { s.insert(std::string(kAzureColumnId)); });
      co_return;
    }
    // The inner error exists only if the task itself delivered; otherwise a substitute is built,
    // so that the code below handles a single error type.
    const AzCliError e = fetched ? fetched->error() : AzCliError::other("task failed");
    // A missing sign-in gets wording that includes the button to press again; other failures show
    // their debug text. Either one ends up as the tooltip of the chip's warning sign.
    const std::string why = e.is_not_logged_in() ? az_sign_in_words(e, "↓ again") : debug_text(e);
    p.azure_settings.set(AppSettingsFetch{AppSettingsFetch::Error, why, {}});
  });
}

// Callers pass an empty value for masked or missing cells, and the early return then makes the
// click do nothing. Otherwise one click opens the overlay, copies the value and marks the cell.
void open_cell_detail(const Panel& p, const std::string& id, const std::string& value, const std::string& key,
                      const std::string& column) {
  if (value.empty()) return;
  p.cell_detail.set(CellDetail{key, column, value});
  // The clipboard write may wait on the desktop; nothing waits for it, and its failure
  // changes nothing on screen.
  std::thread([value] { (void)platform::clipboard()->set_text(value); }).detach();
  p.copied_cell.set(id);
  p.cx->spawn([copied = p.copied_cell, id]() -> asio::awaitable<void> {
    co_await sleep_for(kCopiedMark);
    // Clears the mark only if it still belongs to this cell. If A is clicked at 0 s and B at 1 s,
    // A's timer finds B at 1.2 s and leaves it; B's own timer clears it at 2.2 s.
    if (copied.peek() == id) copied.set(std::nullopt);
  });
}

// A name already present is ignored and leaves the dropdown open. A new column starts ticked, so
// it counts in the difference filter right away.
void add_group_column(const Panel& p, const std::string& name) {
  const auto& cols = p.group_columns.peek();
  if (std::find(cols.begin(), cols.end(), name) != cols.end()) return;
  p.group_columns.update([&](std::vector<std::string>& c) { c.push_back(name); });
  p.checked_columns.update([&](std::set<std::string>& s) { s.insert(group_column_id(name)); });
  p.group_dropdown_open.set(false);
}

// --- table ------------------------------------------------------------------------------------

// What one render's rows read.
struct Rows {
  // Rows borrows from the locals of settings_view and must not outlive that call. Event handlers
  // therefore capture copies of strings, never a Rows.
  const SettingValues& local;
  const SettingValues* azure;
  const std::vector<CompareColumn>& columns;
  std::string azure_label;
};

// The mask is tested first, so a masked row shows dots even for an empty value and carries no
// tooltip that would give the text away.
Element render_local_value(const std::string& value, bool masked) {
  if (masked) return span().cls("env-secret")("•••");
  if (value.empty()) return span().cls("env-val-empty")("—");
  return span().cls("env-val-local").title(value)(truncate_chars(value, kLocalCut));
}

// The order of the tests matters. A null value shows as missing even if the local one is empty, a
// pair that the difference test treats as equal. Equality is shown before the mask applies, so a
// masked row still tells whether the values match, but not what they are.
Element render_compared_value(const std::string& reference, const std::string* value, bool masked) {
  if (!value) return span().cls("env-val-missing").title("Key not present in this environment")("—");
  if (*value == reference) return span().cls("env-val-same")("≡");
  if (masked) return span().cls("env-val-differs").title("Value differs")("≠ •••");
  return span().cls("env-val-differs").title(*value)(fmt::format("≠ {}", truncate_chars(*value, kComparedCut)));
}

Element compared_cell(const Panel& p, const std::string& key, const std::string& id, const std::string& column_label,
                      const std::string& reference, const std::string* value, bool secret, bool masked) {
  // The click handler below is attached in every case; an empty string here is what keeps a masked
  // or missing value from being opened or copied.
  const std::string offered = value && !masked ? *value : std::string();
  const bool copied = p.copied_cell.get() == id;
  const bool copyable = value && !value->empty() && !(secret && masked);
  Element td = el("td");
  if (copied) td.cls("env-col-val env-cell-copied");
  else td.cls(copyable ? "env-col-val env-cell-copyable" : "env-col-val");
  if (!copied && copyable) td.title("Click to copy");
  td.on_click([p, id, offered, key, column_label] { open_cell_detail(p, id, offered, key, column_label); });
  td.add_child(render_compared_value(reference, value, masked));
  return td;
}

// Cells must be added in the order of the table header: key, Local, Azure if loaded, then the
// loaded groups.
Element render_compare_row(const Panel& p, const std::string& key, const Rows& r,
                           const std::set<std::string>& revealed) {
  const bool secret = is_secret_row(key, r.local, r.azure, r.columns);
  const bool masked = secret && !revealed.contains(key);
  const std::string reference = value_or_empty(r.local, key);

  Element key_cell = el("td").cls("env-col-key");
  key_cell.add_child(span().title(key)(key));
  if (secret) {
    key_cell.add_child(button()
                           .cls("btn-icon env-secret-tog")
                           .title(masked ? "Reveal" : "Hide")
                           .on_click([set = p.revealed_secrets, key] { toggle_in(set, key); })(masked ? "👁" : "🙈"));
  }

  // Cell ids end in 0 for Local, 1 for Azure and from 2 on for the groups, so the copied mark hits
  // a single cell.
  const std::string local_id = fmt::format("{}::0", key);
  const bool local_copied = p.copied_cell.get() == local_id;
  Element local_cell = el("td").cls(local_copied ? "env-col-val env-cell-copied" : "env-col-val env-cell-copyable");
  if (!local_copied) local_cell.title(masked ? "Reveal to copy" : "Click to copy");
  // While masked, the offered value is empty and a click does nothing until the row is revealed.
  local_cell.on_click([p, local_id, offered = masked ? std::string() : reference, key] {
    open_cell_detail(p, local_id, offered, key, "Local");
  });
  local_cell.add_child(render_local_value(reference, masked));

  Element row = tr().key(key).cls(row_has_diff(key, r.local, r.azure, r.columns) ? "env-compare-row has-diff"
                                                                                 : "env-compare-row");
  row.add_child(std::move(key_cell));
  row.add_child(std::move(local_cell));
  if (r.azure)
    row.add_child(compared_cell(p, key, fmt::format("{}::1", key), r.azure_label, reference, find_value(*r.azure, key),
                                secret, masked));
  // A group column whose group was not fetched shows in neither the header nor the rows.
  for (std::size_t i = 0; i < r.columns.size(); ++i) {
    // The number follows the position in the full column list, unloaded columns included. With
    // groups A (not loaded) and B (loaded), the B cell of FOO gets the id "FOO::3".
    const auto& c = r.columns[i];
    if (!c.values) continue;
    row.add_child(compared_cell(p, key, fmt::format("{}::{}", key, i + 2), c.name, reference,
                                find_value(*c.values, key), secret, masked));
  }
  return row;
}

// The tick changes what the difference filter compares; it does not hide the column.
Element header_check(const Panel& p, const std::string& id, const std::set<std::string>& checked, std::string text) {
  return label().cls("env-th-check")(
      input().attr("type", "checkbox").flag("checked", checked.contains(id)).on_change([set = p.checked_columns, id] {
        toggle_in(set, id);
      }),
      std::move(text));
}

// An empty element for a group without values matches the skip in the row code, which keeps
// headers and cells aligned.
Element render_group_header(const Panel& p, const CompareColumn& c, const std::set<std::string>& checked) {
  if (!c.values) return Element();
  return th().key("group-" + c.name).cls("env-th-val")(header_check(p, group_column_id(c.name), checked, c.name));
}

Element detail_overlay(const Panel& p, const CellDetail& d) {
  return components::cell_detail_overlay([detail = p.cell_detail] { detail.set(std::nullopt); }, d.key, d.column,
                                         d.value);
}

Element settings_view(const Panel& p, const AzureTarget& target) {
  const SettingValues local = p.local_values.get();
  const AppSettingsFetch& fetch = p.azure_settings.get();
  // Points into the signal's own value, and is null in every state but Loaded. The functions below
  // read null as "no Azure column".
  const SettingValues* azure = fetch.state == AppSettingsFetch::Loaded ? &fetch.settings : nullptr;
  const std::vector<CompareColumn> columns = build_compare_columns(p.group_columns.get(), p.var_groups.get());
  // Chooses between the two texts of the empty table: nothing loaded yet, or loaded but no row
  // left.
  const bool has_data = azure || std::any_of(columns.begin(), columns.end(), [](const auto& c) { return c.values; });
  // The toggle has no effect while there is neither Azure data nor a group column, so the local
  // keys stay visible. A group column that is not loaded is enough to put it in force.
  const bool diff_in_force = p.only_diffs.get() && (azure || !p.group_columns.get().empty());
  const std::set<std::string>& checked = p.checked_columns.get();
  const std::string lower_filter = to_lower_unicode(p.filter_text.get());
  std::vector<std::string> keys;
  // The temporary list lives until the loop ends, so its strings can be moved out instead of
  // copied.
  for (auto& k : collect_row_keys(local, azure, columns))
    if (row_passes_filter(k, lower_filter, diff_in_force, checked, local, azure, columns)) keys.push_back(std::move(k));

  std::vector<Element> chips;
  chips.push_back(div().key("local").cls("env-chip env-chip-fixed")(span()(fmt::format("{} keys", local.size())),
                                                                    span().cls("env-chip-label")("Local")));
  const std::string azure_label = fmt::format("☁ {}", target.logic_app_name);
  if (!target.logic_app_name.empty()) {
    // Stays empty while idle or loading: a key count appears after success, a warning sign with
    // the reason after failure.
    Element badge;
    if (fetch.state == AppSettingsFetch::Loaded) badge = span()(fmt::format("{} keys", fetch.settings.size()));
    else if (fetch.state == AppSettingsFetch::Error) badge = span().cls("env-source-err").title(fetch.error)("⚠");
    const bool loading = fetch.state == AppSettingsFetch::Loading;
    chips.push_back(div().key("azure").cls("env-chip env-chip-fixed")(
        button()
            .cls("btn btn-small btn-fetch")
            .disabled(loading)
            .on_click([p, target] { start_azure_settings_fetch(p, target); })(loading ? "…"
                                                                              : fetch.state == AppSettingsFetch::Loaded
                                                                                  ? "⟳"
                                                                                  : "↓"),
        std::move(badge), span().cls("env-chip-label")(azure_label)));
  }
  chips.push_back(div().key("spacer").style("flex:1"));
  chips.push_back(input()
                      .key("filter")
                      .cls("env-filter-input")
                      .attr("placeholder", "Filter keys…")
                      .value(p.filter_text.get())
                      .on_input([f = p.filter_text](const Event& e) { f.set(e.value); }));
  chips.push_back(label().key("diffs").cls("env-diff-toggle")(
      input().attr("type", "checkbox").flag("checked", p.only_diffs.get()).on_change([d = p.only_diffs] {
        d.set(!d.peek());
      }),
      " Differences only"));

  Element body;
  if (keys.empty()) {
    body =
        div().cls("env-compare-empty")(has_data ? "No differences found — all values match local settings."
                                                : "Browse a variable group and click ↓ on Azure to start comparing.");
  } else {
    std::vector<Element> head;
    head.push_back(th().key("key").cls("env-th-key")("Key"));
    head.push_back(th().key("local").cls("env-th-val")(header_check(p, std::string(kLocalColumnId), checked, "Local")));
    if (azure)
      head.push_back(
          th().key("azure").cls("env-th-val")(header_check(p, std::string(kAzureColumnId), checked, azure_label)));
    for (const auto& c : columns) head.push_back(render_group_header(p, c, checked));
    const Rows rows{local, azure, columns, azure_label};
    const std::set<std::string>& revealed = p.revealed_secrets.get();
    std::vector<Element> body_rows;
    for (const auto& k : keys) body_rows.push_back(render_compare_row(p, k, rows, revealed));
    body = table().cls("env-compare-table")(thead()(tr()(std::move(head))), tbody()(std::move(body_rows)));
  }

  std::optional<Element> overlay;
  // The overlay exists only while a detail is set; closing it resets the signal, which removes it
  // at the next render.
  if (const auto& d = p.cell_detail.get()) overlay = detail_overlay(p, *d);
  return div()
      .key("settings")
      .cls("env-compare-settings")(div().cls("env-compare-topbar")(div().cls("env-col-chips")(std::move(chips))),
                                   div().cls("env-compare-scroll")(std::move(body)), std::move(overlay));
}

Element topbar(const Panel& p) {
  const bool loading = p.groups_loading.get();
  const std::string& url = p.devops_url.get();
  const std::string& error = p.groups_error.get();
  const auto& groups = p.var_groups.get();
  const auto& cols = p.group_columns.get();

  Element ado_row =
      div().cls("env-ado-row")(span().cls("env-ado-label")("Azure DevOps"),
                               input()
                                   .cls("env-ado-input")
                                   .attr("placeholder", fmt::format("https://{}/org/project", DEVOPS_HOST))
                                   .value(url)
                                   .on_input([p](const Event& e) {
                                     // A listing belongs to the URL it came from, so editing the
                                     // URL closes the dropdown and drops the groups. Added column
                                     // names are kept and fill again if the next listing contains
                                     // them.
                                     p.devops_url.set(e.value);
                                     p.group_dropdown_open.set(false);
                                     p.var_groups.set({});
                                   }),
                               button()
                                   .cls("btn btn-small btn-fetch")
                                   .title("List variable groups in this DevOps project")
                                   .disabled(loading || url.empty())
                                   .on_click([p] { browse_variable_groups(p); })(loading ? "…" : "⊕ Browse Groups"));
  if (!error.empty()) ado_row.add_child(span().cls("env-source-err").title(error)(fmt::format("⚠ {}", error)));

  std::optional<Element> dropdown;
  if (p.group_dropdown_open.get() && !groups.empty()) {
    std::vector<Element> options;
    for (const auto& g : groups) {
      const bool added = std::find(cols.begin(), cols.end(), g.name) != cols.end();
      Element opt = div()
                        .key(g.name)
                        .cls(added ? "env-vg-option env-vg-added" : "env-vg-option")
                        .on_click([p, name = g.name, added] {
                          // Clicking a group that is already a column does nothing and leaves the
                          // dropdown open.
                          if (!added) add_group_column(p, name);
                        })(span().cls("env-vg-name")(g.name),
                           span().cls("env-vg-count")(fmt::format("{} vars", g.variables.size())));
      if (added) opt.add_child(span().cls("env-vg-check")("✓"));
      options.push_back(std::move(opt));
    }
    dropdown = div()
                   .cls("env-vg-dropdown")
                   .attr("role", "dialog")
                   .attr("aria-label", "Variable groups")(
                       div().cls("env-vg-dropdown-header")(
                           "Click a group to add it as a column",
                           button().cls("btn-icon").style("float:right").on_click([o = p.group_dropdown_open] {
                             o.set(false);
                           })("×")),
                       std::move(options));
  }

  std::vector<Element> chips;
  if (cols.empty())
    chips.push_back(span().key("none").style("color:#9ca3af;font-size:12px;font-style:italic")(
        "No environment selected — click ⊕ Browse Groups to add one."));
  for (const auto& name : cols) {
    // The key count is left out when the name is not in the current listing, while the chip itself
    // remains so that the column can still be removed.
    auto g = std::find_if(groups.begin(), groups.end(), [&](const VariableGroup& v) { return v.name == name; });
    Element chip = div().key(name).cls("env-chip");
    if (g != groups.end()) chip.add_child(span()(fmt::format("{} keys", g->variables.size())));
    chip.add_child(span().cls("env-chip-label")(name));
    chip.add_child(button()
                       .cls("btn-icon")
                       .style("font-size:9px;opacity:.7")
                       .title("Remove column")
                       .on_click([c = p.group_columns, name] {
                         // Takes only the name out of the column list; the fetched group stays
                         // available in the dropdown.
                         c.update([&](std::vector<std::string>& v) { remove_string_from_list(v, name); });
                       })("×"));
    chips.push_back(std::move(chip));
  }
  return div().cls("env-compare-topbar")(std::move(ado_row), std::move(dropdown),
                                         div().cls("env-col-chips")(std::move(chips)));
}

// The key is what the sub_tab signal stores and what the panel compares to choose the content.
struct SubTab {
  const char* key;
  const char* label;
  const char* title;
};
// A new entry also needs a branch in EnvComparePanel, because an unmatched key falls through to
// the settings view.
constexpr SubTab kSubTabs[] = {
    {"settings", "⚙ Application Settings",
     "Per-site key/value pairs on the Function App (az webapp config appsettings list)"},
    {"appconfig", "🗂 App Configuration",
     "Azure App Configuration stores (Microsoft.AppConfiguration/configurationStores)"},
    {"security", "🔐 Security", "Identity, RBAC and network rules"},
};

}  // namespace

Element EnvComparePanel(Scope& cx, const EnvComparePanelProps& props) {
  // These signals belong to the panel and not to a sub-tab, so fetched settings, filter and ticks
  // survive switching tabs. Local starts ticked, which makes it the reference of the difference
  // filter from the beginning.
  const Panel p{
      .cx = &cx,
      .workspace_dir = props.workspace_dir,
      .local_values = props.local_values,
      .devops_url = cx.use_signal(std::string()),
      .var_groups = cx.use_signal(std::vector<VariableGroup>()),
      .groups_loading = cx.use_signal(false),
      .groups_error = cx.use_signal(std::string()),
      .group_dropdown_open = cx.use_signal(false),
      .group_columns = cx.use_signal(std::vector<std::string>()),
      .azure_settings = cx.use_signal(AppSettingsFetch{}),
      .filter_text = cx.use_signal(std::string()),
      .only_diffs = cx.use_signal(false),
      .checked_columns = cx.use_signal(std::set<std::string>{std::string(kLocalColumnId)}),
      .revealed_secrets = cx.use_signal(std::set<std::string>()),
      .copied_cell = cx.use_signal(std::optional<std::string>()),
      .cell_detail = cx.use_signal(std::optional<CellDetail>()),
      .sub_tab = cx.use_signal(std::string("settings")),
  };
  // Runs the URL lookup from an effect and not in the render body, with untracked so that signals
  // read on the way do not become triggers of the effect.
  cx.use_effect([p] { untracked([&] { detect_devops_url_task(p); }); });

  const AzureTarget target = azure_target(props.workspace_dir);
  const std::string& sub = p.sub_tab.get();
  std::vector<Element> tabs;
  for (const auto& t : kSubTabs) {
    // The comparison is by content, as sub is a std::string. The handler takes its own string copy
    // of the key to write into the signal.
    tabs.push_back(button()
                       .key(t.key)
                       .cls(sub == t.key ? "settings-tab active" : "settings-tab")
                       .title(t.title)
                       .on_click([s = p.sub_tab, key = std::string(t.key)] { s.set(key); })(t.label));
  }
  // Only the selected view is built. Settings is the last branch, so it doubles as the default for
  // the initial value.
  Element content;
  if (sub == "security")
    content = div().key("security").cls("env-compare-settings")(mount_security_compare(p.var_groups, p.group_columns));
  else if (sub == "appconfig") content = div().key("appconfig")(app_config_panel({.values = props.local_values}));
  else content = settings_view(p, target);
  return div().cls("env-compare-panel")(
      topbar(p), div().cls("settings-tabs").style("border-bottom:1px solid #2a2f3a;margin-bottom:6px")(std::move(tabs)),
      std::move(content));
}

}  // namespace corvane::screens
