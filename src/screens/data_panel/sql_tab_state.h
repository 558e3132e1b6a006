#pragma once
// The SQL tab's own state and the parts its files build the tab from: the database tree,
// the create and run forms, the sqlcmd shell line and the connection cards. Not for use
// outside the tab.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "screens/data_panel/sql_tab.h"
#include "window_state/main_context.h"
#include "services/scenario/recorder.h"
#include "services/sql/sql_admin.h"
#include "services/sql/sql_runner.h"

namespace corvane::screens::sql_tab {

using namespace ui;

// A success text or an error text.
struct Outcome {
  bool ok = false;
  std::string text;
  // The result sets of a run, shown as tables above the text's notes.
  std::vector<SqlResultTable> tables = {};
  bool operator==(const Outcome&) const = default;
};

using NameSet = std::set<std::string>;
using ProbeResults = std::unordered_map<std::string, SqlProbeResult>;

struct TabState {
  Signal<std::vector<SqlDatabaseEntry>> db_tree{std::vector<SqlDatabaseEntry>{}};
  Signal<bool> tree_loading{false};
  Signal<NameSet> expanded_dbs{NameSet{}};
  Signal<std::optional<std::string>> pending_drop{std::nullopt};
  Signal<std::string> new_db_name{std::string()};
  Signal<bool> creating_db{false};
  Signal<std::optional<Outcome>> create_result{std::nullopt};
  Signal<std::string> run_database{std::string()};
  Signal<std::string> run_sql_text{std::string()};
  Signal<bool> running_sql{false};
  Signal<std::optional<Outcome>> run_result{std::nullopt};
  Signal<std::optional<std::string>> copy_note{std::nullopt};
  Signal<ProbeResults> test_results{ProbeResults{}};
  Signal<NameSet> testing{NameSet{}};
  // Tree loads under way; the loading flag shows while any runs.
  std::shared_ptr<int> loads_open = std::make_shared<int>(0);
  // Bumped by every copy: only the newest copy's note is cleared by its own timer.
  std::shared_ptr<std::uint64_t> copies = std::make_shared<std::uint64_t>(0);
  std::optional<RecorderSignal> recorder;
  std::function<void(int)> report_loads;
  // The project window's SQL Dev status: whether the container is the one it started.
  std::optional<Signal<ServiceStatus>> sql_status;
};

// Records `step` when the recorder is on.
void record(const TabState& st, Step step);

// Starts one tree load; loads asked for by the user or after a change may overlap, and
// the one that ends last wins.
void reload_sql_tree(Scope& cx, const TabState& st);
// One database of the tree, its tables below it while it is expanded.
Element database_row(Scope& cx, const TabState& st, const SqlDatabaseEntry& d);

// The "Create Database" and "Run SQL" forms.
Element forms_card(Scope& cx, const TabState& st);

// Copies the docker-exec sqlcmd line of the container to the clipboard and notes it.
void copy_shell_line(Scope& cx, const TabState& st);

// The text a setting field shows: its entry in the edits, the empty text without one.
std::string edit_text(const SettingStore& edits, const std::optional<std::string>& setting);
// One SQL connection of connections.json with its fields and a TCP test of its host.
Element connection_card(Scope& cx, const SqlConnectionTarget& t, const Signal<SettingStore>& edits, const TabState& st);

}  // namespace corvane::screens::sql_tab
