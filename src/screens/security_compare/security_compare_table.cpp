/*
 * Draws the security comparison as elements: a header per environment column, rows of value cells,
 * and the small buttons and lines around the table. Rows build their cells, and a click on a cell
 * leads through copy_cell_value to the clipboard and the detail overlay, while clicks on the
 * header and configure buttons lead to the target editor. Nothing is kept here; the functions draw
 * what they are given and answer clicks by setting the caller's signals. Handlers hold copies of
 * what they need, because they run after the render that made them.
 */
#include "screens/security_compare/security_compare_table.h"

#include <fmt/format.h>

#include <thread>

#include "core/text_helpers.h"
#include "platform/dialogs.h"

namespace corvane::screens {

using namespace ui;

namespace {

// The cut is for the drawn text alone: the cell's title and its click handler carry the whole
// value, so a shortened cell still copies in full.
constexpr std::size_t kCellCut = 60;

bool is_copyable(const std::string& v) { return !v.empty() && v != "—" && v != "…"; }

}  // namespace

// The target goes in before the column's name, so whatever reacts to the name finds the matching
// target already set.
void open_target_editor(const TargetEditorState& editor, const ColumnTarget& column) {
  editor.edited_target.set(column.second);
  editor.editing_env.set(column.first);
}

Element render_column_header(const ColumnTarget& column, const PostureFetchStates& states,
                             const TargetEditorState& editor) {
  const auto& [name, target] = column;
  auto open = [editor, column] { open_target_editor(editor, column); };
  Element line;
  if (!is_actionable_target(target)) {
    line = span().style("font-weight:normal;font-size:10px;text-transform:none;color:var(--miss-val)")(
        fmt::format("⚠ {} ", "couldn't infer target"),
        button()
            .cls("btn-icon")
            .style("font-size:11px")
            .title("Set subscription / resource group / cosmos / key-vault manually")
            .on_click(open)("⚙ Configure"));
  } else {
    std::string suffix;
    // No state for this name and target leaves the suffix empty, so the header shows the bare
    // summary; while a fetch runs it reads like "summary · loading…".
    if (const PostureFetchState* s = current_fetch_state(states, name, target)) {
      if (s->kind == PostureFetchState::Loading) suffix = " · loading…";
      if (s->kind == PostureFetchState::Failed) suffix = " · fetch failed";
    }
    const std::string summary = target_summary(target);
    line = span()
               .style("font-weight:normal;font-size:10px;text-transform:none;color:var(--text3)")
               .title(summary)(fmt::format("{}{} ", summary, suffix), button()
                                                                          .cls("btn-icon")
                                                                          .style("font-size:10px;opacity:.7")
                                                                          .title("Edit Azure target for this env")
                                                                          .on_click(open)("✎"));
  }
  // Prefixed, so that a group named like the key column keeps a header of its own.
  return th().key("env:" + name).cls("env-th-val")(name, el("br"), std::move(line));
}

Element render_configure_button(const ColumnTarget& column, const TargetEditorState& editor) {
  return button().key(column.first).cls("btn btn-small btn-fetch").on_click([editor, column] {
    open_target_editor(editor, column);
  })(fmt::format("⚙ Configure {}", column.first));
}

Element render_security_row(const SecurityRow& row, const std::vector<ColumnTarget>& columns,
                            const CellDetailSignal& cell_detail) {
  Element tr_el = tr().key(row.label).cls(row_differs(row) ? "env-compare-row has-diff" : "env-compare-row");
  tr_el.add_child(el("td").cls("env-col-key").title(row.label)(row.label));
  // Stops at the shorter of the two lists: three values against two columns give two cells, which
  // also keeps the columns.at in render_security_cell within range.
  for (std::size_t i = 0; i < row.values.size() && i < columns.size(); ++i)
    tr_el.add_child(render_security_cell(row.label, i, row.values[i], columns, cell_detail));
  return tr_el;
}

Element render_security_cell(const std::string& label, std::size_t column, const std::string& value,
                             const std::vector<ColumnTarget>& columns, const CellDetailSignal& cell_detail) {
  const bool copyable = is_copyable(value);
  const std::string env = columns.at(column).first;
  return el("td")
      .key(env)
      .cls(copyable ? "env-col-val env-cell-copyable" : "env-col-val")
      .title(value)
      .on_click([value, label, env, copyable, cell_detail] {
        copy_cell_value(value, label, env, copyable, cell_detail);
      })(span().cls(value_css_class(value))(truncate_chars(value, kCellCut)));
}

void copy_cell_value(const std::string& value, const std::string& label, const std::string& env, bool copyable,
                     const CellDetailSignal& cell_detail) {
  if (!copyable) return;
  // The desktop's clipboard may keep its caller waiting; nobody waits for this thread,
  // and whether the clipboard took the text changes nothing on screen.
  try {
    // The thread takes its own copy of the value because it may outlive this call. If it cannot be
    // started, std::system_error is caught and the overlay still opens.
    std::thread([value] { (void)platform::clipboard()->set_text(value); }).detach();
  } catch (const std::system_error&) {}
  cell_detail.set(SecurityCellDetail{label, env, value});
}

Element render_fetch_error_line(const std::string& env, const std::string& message) {
  return div().key(env).style("margin-top:3px;font-family:var(--font-mono);font-size:11px")(
      el("strong")(fmt::format("{}: ", env)), message);
}

Element render_variable_key(const std::string& name) { return span().key(name)(name); }

}  // namespace corvane::screens
