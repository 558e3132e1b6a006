#pragma once
// One action of a run: status, name, duration and timing bar, the detail and save
// buttons, the error line, and on demand its inputs and outputs and its child actions
// (loop iterations and scope contents) one level deeper.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/run_detail/error_extract.h"
#include "services/workflows/run_models.h"
#include "ui/component.h"

namespace corvane::screens::run_detail {

// An action as a row shows it: the action under its real name, the label it is shown
// with ("[i] name" inside loops of two or more iterations) and, inside a loop, the
// repetition it ran in; requests always name the real action and its repetition.
struct ActionEntry {
  ActionItem action;
  std::string label;
  std::optional<std::string> repetition;
  // Set for a loop iteration whose actions could not be listed: the row says so instead.
  std::optional<std::string> listing_error;
  bool operator==(const ActionEntry&) const = default;
};

class RowStates;

struct ActionRowProps {
  ActionEntry entry;
  std::string workflow_name;
  std::string run_name;
  std::optional<std::string> console_error;
  ConsoleErrors console_errors;
  std::int64_t max_duration_ms = 1;
  bool live = false;
  std::uint8_t depth = 0;
  // Where the row keeps its state, under `key` (row_states.h); the list that holds the
  // row also shows its open children. A row given none keeps its own and shows its open
  // children below itself.
  std::shared_ptr<RowStates> states = {};
  std::string key = {};
  bool operator==(const ActionRowProps&) const = default;
};

ui::Element ActionRow(ui::Scope& cx, const ActionRowProps& props);
inline ui::Element action_row(ActionRowProps p) { return ui::component(ActionRow, std::move(p), "ActionRow"); }

// "…" while running with no duration yet, "{}ms" below a second, else "{:.1f}s".
std::string duration_label(std::int64_t ms, bool running);
// The bar's width in whole percent: the share of the longest sibling, 1 to 100.
int timing_bar_percent(std::int64_t ms, std::int64_t max_ms);
// The status glyph; `running` comes back true for an unfinished action while live.
std::string_view action_status_glyph(std::string_view status_lc, bool live, bool& running);
// The longest duration among `actions`, at least 1.
std::int64_t max_action_duration(const std::vector<ActionItem>& actions);

// The detail shown at most this large; the rest is one click away.
inline constexpr std::size_t kDetailShownBytes = 1 << 20;

// A row's fetched children: the loop's iterations' actions (with their repetition) or
// the scope's repetitions; empty when the loop or scope can't be listed, and an entry with
// `listing_error` for an iteration whose actions can't be.
ui::asio::awaitable<std::vector<ActionEntry>> fetch_child_actions(std::string workflow, std::string run,
                                                                  std::string action, std::optional<std::string> type);
// The action document with its inputs and outputs, from the repetition it ran in when
// it has one.
ui::asio::awaitable<std::expected<Json, std::string>> fetch_action_document(std::string workflow, std::string run,
                                                                            std::string action,
                                                                            std::optional<std::string> repetition);

}  // namespace corvane::screens::run_detail
