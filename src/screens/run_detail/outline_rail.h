#pragma once
// The outline rail's items beside a workflow's source view: one item per outline row with
// its chevron, glyph, label, hint and service chips. The view that hosts the rail keeps
// the collapsed set and the active row; an item's click scrolls the source view.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/workflows/workflow_outline.h"
#include "ui/component.h"

namespace corvane::screens {

using outline::ConnectorKind;
using outline::OutlineRow;
using outline::OutlineRowKind;
using outline::OutlineRows;

using CollapsedRows = std::set<std::size_t>;

// One `span` "chip chip-{suffix}" with the kind's short text.
ui::Element service_chip(ConnectorKind kind);
std::string_view service_chip_suffix(ConnectorKind kind);
std::string_view service_chip_text(ConnectorKind kind);

// The glyph of a row's icon.
std::string_view outline_row_glyph(const OutlineRowKind& kind);

// One element per row, in row order (empty for a hidden row).
std::vector<ui::Element> outline_rail_items(const OutlineRows& rows, const CollapsedRows& collapsed,
                                            std::optional<std::size_t> active,
                                            ui::Signal<CollapsedRows> collapsed_signal);

// Removes `index` from the set when present, inserts it otherwise.
void toggle_outline_collapsed(const ui::Signal<CollapsedRows>& collapsed, std::size_t index);

// The page script that scrolls the element `source-pre` to `line`, two lines of headroom.
std::string scroll_source_script(std::uint32_t line);
// Runs that script in the current window's page without waiting for it.
void scroll_source_to_line(std::uint32_t line);

}  // namespace corvane::screens
