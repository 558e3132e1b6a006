#pragma once
// The outline of a workflow definition: the trigger, every action in document order, the
// branches of conditions and switches, and runs of plain actions folded into one row,
// each with its nesting, a label, a one-line hint, the services it touches and the line
// of the text where it starts.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// The outline's own kinds: fourteen, wider than the workspace scan's ConnectorKind, so
// they live in a namespace of their own.
namespace corvane::outline {

// A kind of outside service an action talks to; shown as a service chip.
enum class ConnectorKind : std::uint8_t {
  Sql = 0,
  ServiceBus = 1,
  Teams = 2,
  Mail = 3,
  Blob = 4,
  Cosmos = 5,
  Http = 6,
  Function = 7,
  KeyVault = 8,
  EventGrid = 9,
  Sftp = 10,
  Maps = 11,
  File = 12,
  Code = 13,
};

struct OutlineRowKind {
  enum class Tag : std::uint8_t { Trigger, Container, Leaf };
  Tag tag = Tag::Leaf;
  std::string container_type;  // the action's type, or "Case" for cases, default and else
  bool operator==(const OutlineRowKind&) const = default;
  static OutlineRowKind trigger() { return {Tag::Trigger, {}}; }
  static OutlineRowKind container(std::string type) { return {Tag::Container, std::move(type)}; }
  static OutlineRowKind leaf() { return {Tag::Leaf, {}}; }
};

struct OutlineRow {
  std::optional<std::size_t> parent;
  std::uint8_t depth = 0;
  std::string label;
  std::string hint;
  std::vector<ConnectorKind> kinds;  // no repeats, first-seen order
  OutlineRowKind kind;
  std::optional<std::uint32_t> start_line;  // 1-based
  bool operator==(const OutlineRow&) const = default;
};

using OutlineRows = std::vector<OutlineRow>;

// Never fails: text that is not JSON gives no rows.
OutlineRows build_workflow_outline(std::string_view text);

// Appends the rows of one `actions` object and everything nested in it.
void walk_outline_actions(const Json& actions, std::uint8_t depth, std::optional<std::size_t> parent,
                          OutlineRows& rows);
// Appends one row for the pending run of plain actions and empties it.
void flush_step_group(std::uint8_t depth, std::optional<std::size_t> parent, std::vector<std::string>& pending,
                      OutlineRows& rows);
// Adds the kinds of `value` and of everything nested in it.
void collect_connector_kinds(const Json& value, std::vector<ConnectorKind>& kinds);
std::optional<ConnectorKind> action_connector_kind(const Json& value);
// `id` in lower case.
std::optional<ConnectorKind> connector_kind_of(std::string_view id);

// True when an ancestor of row `index` is in `collapsed`; the row itself is not tested.
bool outline_row_hidden(const OutlineRows& rows, std::size_t index, const std::set<std::size_t>& collapsed);

}  // namespace corvane::outline
