#pragma once
// The pieces of the security comparison's table and its surroundings: column headers,
// configure buttons, rows and value cells, fetch-error lines and the editor's key list.
// They hold nothing of their own; the panel owns every signal they read or change.
#include <optional>
#include <string>
#include <vector>

#include "screens/security_compare/security_compare_panel.h"

namespace corvane::screens {

// The cell shown in the detail overlay: row label, environment name, whole value.
struct SecurityCellDetail {
  std::string label;
  std::string env;
  std::string value;
  bool operator==(const SecurityCellDetail&) const = default;
};
using CellDetailSignal = ui::Signal<std::optional<SecurityCellDetail>>;

// The target editor's state: the target being edited and the column it is open for.
struct TargetEditorState {
  ui::Signal<SecurityTarget> edited_target;
  ui::Signal<std::optional<std::string>> editing_env;
};

// Opens the editor on a copy of the column's resolved target.
void open_target_editor(const TargetEditorState& editor, const ColumnTarget& column);

ui::Element render_column_header(const ColumnTarget& column, const PostureFetchStates& states,
                                 const TargetEditorState& editor);
ui::Element render_configure_button(const ColumnTarget& column, const TargetEditorState& editor);
ui::Element render_security_row(const SecurityRow& row, const std::vector<ColumnTarget>& columns,
                                const CellDetailSignal& cell_detail);
ui::Element render_security_cell(const std::string& label, std::size_t column, const std::string& value,
                                 const std::vector<ColumnTarget>& columns, const CellDetailSignal& cell_detail);
// Copies the whole value from a thread of its own (not waited for) and opens the overlay
// on it; a cell that is not copyable does nothing.
void copy_cell_value(const std::string& value, const std::string& label, const std::string& env, bool copyable,
                     const CellDetailSignal& cell_detail);
ui::Element render_fetch_error_line(const std::string& env, const std::string& message);
ui::Element render_variable_key(const std::string& name);

}  // namespace corvane::screens
