#pragma once
// What the log panel's parts share: the tab table, the panel's own signals, and the
// derived views of the shared lists (row keys, the Console tab's visible entries).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/log_panel/log_panel.h"
#include "services/logs/line_keys.h"
#include "services/logs/log_lines.h"

namespace corvane::screens {

enum class LogTab { Console, Azurite, ServiceBus, Java, SqlDev, Mock };
inline constexpr std::size_t kLogTabCount = 6;

struct LogTabInfo {
  LogTab tab;
  std::string_view id;
  std::string_view label;
  std::string_view scroll_id;
  std::string_view placeholder;
  std::string_view empty_text;  // empty: the tab has no empty-state line
  std::string_view key_prefix;
};

// In the order of the tab buttons.
inline constexpr std::array<LogTabInfo, kLogTabCount> kLogTabs = {{
    {LogTab::Console, "console", "Console", "log-scroll", "Filter console…", "", "c"},
    {LogTab::Azurite, "azurite", "Azurite", "az-log-scroll", "Filter Azurite…", "Waiting for Azurite debug.log…", "a"},
    {LogTab::ServiceBus, "servicebus", "Service Bus", "sb-log-scroll", "Filter Service Bus…",
     "SB Emulator not running — start it from the toolbar.", "s"},
    {LogTab::Java, "java", "Java", "java-log-scroll", "Filter Java…",
     "Java Functions not running — start them from the toolbar.", "j"},
    {LogTab::SqlDev, "sqldev", "SQL Dev", "sql-log-scroll", "Filter SQL Dev…",
     "No SQL Dev activity yet — use SQL Dev Console in Connectors.", "q"},
    {LogTab::Mock, "mock", "Mock", "mock-log-scroll", "Filter Mock…",
     "Click \"▶ Scan workspace\" to discover external HTTP dependencies. Results cached under .vesk-cache/.", "m"},
}};

// The scroll elements' order in the page (SQL Dev before Java).
inline constexpr std::array<LogTab, kLogTabCount> kLogScrollOrder = {
    LogTab::Console, LogTab::Azurite, LogTab::ServiceBus, LogTab::SqlDev, LogTab::Java, LogTab::Mock};

inline const LogTabInfo& tab_info(LogTab t) { return kLogTabs[static_cast<std::size_t>(t)]; }
std::optional<LogTab> tab_from_id(std::string_view id);

// A paused tab's frozen copy, with the keys its rows had.
struct LogSnapshot {
  std::vector<LogEntry> entries;  // Console; Service Bus's console noise entries
  std::vector<std::uint64_t> entry_keys;
  std::vector<std::string> lines;  // every other tab; Service Bus's emulator lines
  std::vector<std::uint64_t> line_keys;
  std::size_t size() const { return entries.size() + lines.size(); }
};

// The console log as the tabs see it: a key per entry, the entries the Console tab shows
// (hidden kinds left out) and the Service Bus extension noise entries.
struct ConsoleView {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> visible;
  std::vector<std::uint32_t> sb_noise;
};

using Lines = std::vector<std::string>;

// The keys of a tab's lines, kept by a keyer that reads only the lines that arrived since
// its last call; the memo is read to subscribe and to bring them up to date.
struct TabKeys {
  ui::Memo<std::uint64_t> updates;
  std::shared_ptr<LineKeyer> keyer;
  const std::vector<std::uint64_t>& get() const {
    (void)updates.get();
    return keyer->keys();
  }
  const std::vector<std::uint64_t>& peek() const {
    (void)updates.peek();
    return keyer->keys();
  }
};

// The lines of a tab its filter lets through (and, on the Service Bus tab, that are not
// the emulator's fabric noise), by index into the tab's lines, with their keys. It only
// grows while its list only grows at the end; a reader holds it with the length it had.
struct RowIndex {
  std::vector<std::uint32_t> at;
  std::vector<std::uint64_t> keys;
  std::size_t fabric = 0;  // fabric noise lines left out
};

// A live tab's index as of its last render: extended by the new lines while the list only
// grew at the end (its line at the old end keeps its key) under the same filter, made
// again otherwise.
struct RowIndexCache {
  std::shared_ptr<RowIndex> rows;
  std::string filter;
  std::size_t scanned = 0;
  std::uint64_t last_key = 0;
};

struct LogPanelState {
  std::string workspace;
  ConsoleLog console_log;
  std::array<ui::Signal<Lines>, kLogTabCount> lists;  // by tab; the Console slot is unused
  ui::Signal<std::string> active_tab;
  std::array<ui::Signal<std::string>, kLogTabCount> filters;
  std::array<ui::Signal<std::optional<LogSnapshot>>, kLogTabCount> snapshots;
  ui::Signal<std::string> scan_status;
  ui::Signal<bool> scanning;
  // Set by a click on a live tab's button; an effect scrolls that tab once the page shows it.
  ui::Signal<std::pair<std::uint64_t, LogTab>> scroll_request;
  ui::Memo<ConsoleView> console_view;
  std::array<TabKeys, kLogTabCount> line_keys;  // Console slot unused
  mutable std::array<RowIndexCache, kLogTabCount> row_cache;
  ui::Scope* scope = nullptr;  // the panel's, for its tasks

  const ui::Signal<Lines>& mock_lines() const { return lists[static_cast<std::size_t>(LogTab::Mock)]; }
  const ui::Signal<Lines>& list(LogTab t) const { return lists[static_cast<std::size_t>(t)]; }
  const ui::Signal<std::string>& filter(LogTab t) const { return filters[static_cast<std::size_t>(t)]; }
  const ui::Signal<std::optional<LogSnapshot>>& snapshot(LogTab t) const {
    return snapshots[static_cast<std::size_t>(t)];
  }
  // The live line count of a tab (hidden console kinds left out; filters don't count).
  std::size_t live_count(LogTab t) const;
  // A copy of the tab's live source.
  LogSnapshot take_snapshot(LogTab t) const;
};

// The Mock tab's scan: appends its lines to the panel's Mock list.
void start_workspace_scan(const std::shared_ptr<LogPanelState>& state);

}  // namespace corvane::screens
