#pragma once
// What each action row shows beyond its action (its open children, its fetched detail,
// the error text fetched for it, the note of its last export), kept by the view that
// lists the rows under the row's identity rather than by the row: a long list puts only
// the rows in view in the page, and a row that scrolls out and back finds its state again.
//
// A row's identity is its path from the run: the run, then each action (with the
// repetition it ran in, inside a loop) down to the row's own. The path stays the same
// however the list above it grows or shrinks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "screens/run_detail/action_row.h"
#include "ui/component.h"

namespace corvane::screens::run_detail {

struct RowState {
  ui::Signal<bool> children_open;
  ui::Signal<bool> children_loading;
  ui::Signal<std::vector<ActionEntry>> children;
  ui::Signal<bool> detail_open;
  ui::Signal<bool> detail_loading;
  ui::Signal<std::string> detail_text;
  ui::Signal<bool> detail_full;
  ui::Signal<std::optional<std::string>> io_error;
  ui::Signal<std::optional<std::string>> io_text;
  ui::Signal<bool> io_full;
  ui::Signal<std::optional<std::pair<bool, std::string>>> export_note;  // (failed, text)
  // The failed action's error was asked for (once per row, not per mount).
  std::shared_ptr<bool> io_requested = std::make_shared<bool>(false);
  bool operator==(const RowState&) const = default;
};

class RowStates {
 public:
  // `owner` runs the rows' fetches: a row that leaves the page while its detail loads
  // still gets it.
  explicit RowStates(ui::Scope* owner) : owner_(owner) {}

  ui::Scope& owner() const { return *owner_; }
  // The row's state, made on first use.
  const RowState& at(const std::string& key);
  const RowState* find(const std::string& key) const;
  std::size_t size() const { return rows_.size(); }

  // Drops every row of `run` below a top-level action not in `actions` (the listing
  // changed under it: the action went away).
  void keep_actions(const std::string& run, const std::vector<std::string>& actions);
  // Drops every row of a run not in `runs`.
  void keep_runs(const std::vector<std::string>& runs);

 private:
  ui::Scope* owner_;
  std::unordered_map<std::string, RowState> rows_;
};

// The identity of a top-level action of `run`, and of a child entry below `parent`.
std::string action_key(std::string_view run, std::string_view action);
std::string child_key(std::string_view parent, const ActionEntry& child);

// One row of the list: an action and how deep it sits, with the longest duration among
// its siblings (its timing bar's scale).
struct FlatRow {
  ActionEntry entry;
  std::string key;
  std::uint8_t depth = 0;
  std::int64_t max_duration_ms = 1;
};

// The rows below each open container, one level deeper, in order, after the container
// itself: the list as the page shows it. Reading the open state subscribes the caller.
void append_open_children(RowStates& states, const std::string& parent, std::uint8_t depth, std::vector<FlatRow>& out);
std::vector<FlatRow> flatten_rows(RowStates& states, const std::string& run, const std::vector<ActionItem>& actions);

}  // namespace corvane::screens::run_detail
