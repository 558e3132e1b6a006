/*
 * Builds the outline of a workflow as a list of clickable rows, with chips for the services a row
 * uses. The rows come as a flat list in which each may name its parent by index, and that same
 * index identifies a row in the set of collapsed ones. A chevron changes that set through the
 * signal, while a click on the row itself runs a script that scrolls the source view to the row's
 * line.
 */
#include "screens/run_detail/outline_rail.h"

#include <fmt/format.h>

namespace corvane::screens {

using namespace ui;

// The result completes a class name, as in "chip chip-sb", so a change here needs the same change
// in the styles. The switch has no default, which lets compilers warn about a kind without a case.
std::string_view service_chip_suffix(ConnectorKind kind) {
  switch (kind) {
    case ConnectorKind::Sql: return "sql";
    case ConnectorKind::ServiceBus: return "sb";
    case ConnectorKind::Teams: return "teams";
    case ConnectorKind::Mail: return "mail";
    case ConnectorKind::Blob: return "blob";
    case ConnectorKind::Cosmos: return "cosmos";
    case ConnectorKind::Http: return "http";
    case ConnectorKind::Function: return "fn";
    case ConnectorKind::KeyVault: return "kv";
    case ConnectorKind::EventGrid: return "eg";
    case ConnectorKind::Sftp: return "sftp";
    case ConnectorKind::Maps: return "maps";
    case ConnectorKind::File: return "file";
    case ConnectorKind::Code: return "code";
  }
  return "";
}

std::string_view service_chip_text(ConnectorKind kind) {
  switch (kind) {
    case ConnectorKind::Sql: return "SQL";
    case ConnectorKind::ServiceBus: return "SB";
    case ConnectorKind::Teams: return "Teams";
    case ConnectorKind::Mail: return "Mail";
    case ConnectorKind::Blob: return "Blob";
    case ConnectorKind::Cosmos: return "Cosmos";
    case ConnectorKind::Http: return "HTTP";
    case ConnectorKind::Function: return "ƒn";
    case ConnectorKind::KeyVault: return "KV";
    case ConnectorKind::EventGrid: return "EG";
    case ConnectorKind::Sftp: return "SFTP";
    case ConnectorKind::Maps: return "Maps";
    case ConnectorKind::File: return "File";
    case ConnectorKind::Code: return "Code";
  }
  return "";
}

Element service_chip(ConnectorKind kind) {
  return span().cls(fmt::format("chip chip-{}", service_chip_suffix(kind)))(std::string(service_chip_text(kind)));
}

// Triggers and leaves are settled by the tag alone. Containers leave the switch and are told apart
// by their type text, with a general glyph for a type not listed.
std::string_view outline_row_glyph(const OutlineRowKind& kind) {
  switch (kind.tag) {
    case OutlineRowKind::Tag::Trigger: return "⚡";
    case OutlineRowKind::Tag::Leaf: return "›";
    case OutlineRowKind::Tag::Container: break;
  }
  const std::string& t = kind.container_type;
  if (t == "If") return "◆";
  if (t == "Try") return "⌖";
  if (t == "Case") return "▸";
  if (t == "Scope") return "▦";
  if (t == "Until") return "⟲";
  if (t == "Switch") return "◇";
  if (t == "Foreach") return "↻";
  return "▣";
}

// erase returns the number of removed entries, so 0 means the row wasn't collapsed and is added
// now.
void toggle_outline_collapsed(const Signal<CollapsedRows>& collapsed, std::size_t index) {
  collapsed.update([index](CollapsedRows& s) {
    if (!s.erase(index)) s.insert(index);
  });
}

std::string scroll_source_script(std::uint32_t line) {
  return fmt::format(R"JS((() => {{
const el = document.getElementById('source-pre');
if (!el) return;
const cs = getComputedStyle(el);
let lh = parseFloat(cs.lineHeight);
if (!(lh > 0)) {{ const fs = parseFloat(cs.fontSize); lh = fs > 0 ? fs * 1.4 : 18; }}
el.scrollTo({{ top: Math.max(0, ({} - 2) * lh), behavior: 'smooth' }});
}})();)JS",
                     line);
}

void scroll_source_to_line(std::uint32_t line) { run_script(scroll_source_script(line)); }

std::vector<Element> outline_rail_items(const OutlineRows& rows, const CollapsedRows& collapsed,
                                        std::optional<std::size_t> active, Signal<CollapsedRows> collapsed_signal) {
  // Found in a pass of its own, since each row needs to know whether it gets a chevron. A parent
  // index beyond the list is ignored.
  std::vector<bool> has_children(rows.size(), false);
  for (const auto& r : rows)
    if (r.parent && *r.parent < rows.size()) has_children[*r.parent] = true;
  std::vector<Element> items;
  items.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const OutlineRow& row = rows[i];
    const std::string key = std::to_string(i);
    if (outline::outline_row_hidden(rows, i, collapsed)) {
      // A hidden row leaves an empty placeholder under its key, so the list keeps its length and
      // each key stays with its row.
      items.push_back(span().key(key).style("display:none"));
      continue;
    }
    Element chevron;
    if (has_children[i]) {
      const bool folded = collapsed.contains(i);
      // The handler captures the index and the signal by value, because it runs after this
      // function has returned.
      chevron = button().cls("outline-chevron").title(folded ? "Expand" : "Collapse").on_click([collapsed_signal, i] {
        toggle_outline_collapsed(collapsed_signal, i);
      })(folded ? "▸" : "▾");
    } else {
      chevron = span().cls("outline-chevron outline-chevron-placeholder");
    }
    Element label_row = div().cls("outline-label-row")(span().cls("outline-label")(row.label));
    if (!row.kinds.empty()) {
      std::vector<Element> chips;
      for (auto k : row.kinds) chips.push_back(service_chip(k));
      label_row.children(span().cls("outline-tags")(std::move(chips)));
    }
    // A row without a known line scrolls to the top of the source.
    const std::uint32_t line = row.start_line.value_or(1);
    // Each level indents by 14px on top of a base of 4px, so depth 2 gives 32px.
    items.push_back(
        div()
            .key(key)
            .cls("outline-row")
            .style(fmt::format("padding-left: {}px", static_cast<unsigned>(row.depth) * 14 + 4))(
                std::move(chevron),
                button()
                    .cls(active && *active == i ? "outline-item active" : "outline-item")
                    .title(row.hint)
                    .on_click([line] { scroll_source_to_line(line); })(
                        span().cls("outline-icon")(std::string(outline_row_glyph(row.kind))),
                        span().cls("outline-text")(std::move(label_row), div().cls("outline-hint")(row.hint)))));
  }
  return items;
}

}  // namespace corvane::screens
