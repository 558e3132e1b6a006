// The Mock tab's "▶ Scan workspace": builds the mock contract of the project on the
// blocking pool and reports the outcome as lines of the tab and a status beside the button.
#include <fmt/format.h>

#include <exception>

#include "screens/log_panel/log_panel_state.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "services/mock/scanner.h"

namespace corvane::screens {

namespace {

// Caps only the warning lines: with 80 warnings the summary still says 80, and the first 50 are
// listed.
constexpr std::size_t kScanWarningLines = 50;

void append_line(const ui::Signal<Lines>& lines, std::string text) {
  lines.update([&](Lines& l) { l.push_back(fmt::format("{}  {}", format_clock_time(), text)); });
}

using ScanResult = std::expected<std::pair<MockContract, std::filesystem::path>, WorkspaceError>;

// Parameters are taken by value so that they live in the coroutine's frame across the co_await,
// after the caller has returned.
rt::awaitable<void> scan_workspace_from_log(std::filesystem::path project, ui::Signal<Lines> mock_lines,
                                            ui::Signal<std::string> scan_status, ui::Signal<bool> scanning) {
  auto job = [project] { return build_mock_contract(project); };
  // Two layers of failure come back: the outer error is text about the blocking task itself, the
  // inner one a WorkspaceError from building the contract.
  std::expected<ScanResult, std::string> result = co_await rt::run_blocking(std::move(job));
  if (!result) {
    append_line(mock_lines, fmt::format("✗ Scan task error: {}", result.error()));
  } else if (!*result) {
    append_line(mock_lines, fmt::format("✗ Scan failed: {}", result->error().text()));
  } else {
    const auto& [contract, file] = **result;
    const auto endpoints = contract.endpoints.size();
    const auto settings = contract.app_settings.size();
    const auto warnings = contract.warnings.size();
    // Set on success only, so after a failed scan the status keeps the text of the last good one.
    scan_status.set(
        fmt::format("Scan: {} endpoints, {} settings, {} warnings → {}", endpoints, settings, warnings, file.string()));
    append_line(mock_lines, fmt::format("✓ {} endpoints, {} settings, {} warnings", endpoints, settings, warnings));
    for (std::size_t i = 0; i < warnings && i < kScanWarningLines; ++i) {
      const auto& w = contract.warnings[i];
      // Workflow "orders" with action "Send" gives "orders/Send: message"; without an action the
      // slash goes too.
      append_line(mock_lines, fmt::format("[{}] {}{}{}: {}", mock_warning_level_text(w.level), w.workflow.value_or(""),
                                          w.action ? "/" : "", w.action.value_or(""), w.message));
    }
  }
  // All three outcomes reach this line; if the flag stayed true, start_workspace_scan would ignore
  // every later click.
  scanning.set(false);
}

}  // namespace

void start_workspace_scan(const std::shared_ptr<LogPanelState>& state) {
  if (trim(state->workspace).empty()) {
    append_line(state->mock_lines(), "⚠ No workspace selected — pick one in the Workspaces tab first.");
    return;
  }
  // A click during a running scan is dropped without a line in the tab.
  if (state->scanning.peek()) return;
  // Raised before the spawn, so the guard already holds while the task waits for its result.
  state->scanning.set(true);
  const auto project = resolve_project_dir(std::filesystem::path(state->workspace));
  append_line(state->mock_lines(), fmt::format("▶ Scanning {}…", project.string()));
  state->scope->spawn(scan_workspace_from_log(project, state->mock_lines(), state->scan_status, state->scanning));
}

}  // namespace corvane::screens
