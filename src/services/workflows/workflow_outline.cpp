/*
 * Flattens a workflow definition into a list of rows, where nesting is expressed by a depth and
 * the index of the parent row. build_workflow_outline parses the text, adds a row for the trigger
 * and lets walk_outline_actions recurse through the actions, with append_branch adding the rows of
 * cases, default and else. Actions with no recognized service collect in a pending list that
 * flush_step_group folds into one row. Line numbers are filled in last, by looking row labels up
 * in the raw text. Rows are only ever appended, so an index stays valid as a parent link while the
 * list grows.
 */
#include "services/workflows/workflow_outline.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"

namespace corvane::outline {
namespace {

// Gives nullptr for a missing key and also for a `v` that is not an object, so callers can chain
// lookups without testing types first. The pointer goes into `v`.
const Json* member(const Json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

const Json* object_member(const Json& v, std::string_view name) {
  const Json* m = member(v, name);
  return m && m->is_object() ? m : nullptr;
}

std::string text_member(const Json& v, std::string_view name) {
  const Json* m = member(v, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// The text at `pointer`, lower-cased (ASCII letters only); none when it names no text.
std::optional<std::string> pointer_string(const Json& v, const char* pointer) {
  try {
    const Json::json_pointer p(pointer);
    if (!v.is_object() || !v.contains(p)) return std::nullopt;
    const Json& t = v.at(p);
    if (!t.is_string()) return std::nullopt;
    // connector_kind_of compares with lower-case fragments, so an id like `serviceBus` matches
    // only after this.
    return to_lower_ascii(t.get<std::string>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string pointer_text(const Json& v, const char* pointer) { return pointer_string(v, pointer).value_or(""); }

// Saturates at 255: 254 deeper by 2 stays at 255, where a plain 8-bit sum would wrap to 0 and put
// the row back at the top level.
std::uint8_t deeper(std::uint8_t depth, unsigned by = 1) {
  return static_cast<std::uint8_t>(std::min<unsigned>(255u, depth + by));
}

// Only the plural ending: nothing for 1, `s` for any other count, 0 included.
std::string steps(std::size_t n) { return n == 1 ? "" : "s"; }

void add_kind(std::vector<ConnectorKind>& kinds, ConnectorKind k) {
  if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
}

bool is_container_type(std::string_view type) {
  static constexpr std::array<std::string_view, 6> kTypes = {"If", "Try", "Scope", "Until", "Switch", "Foreach"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// The branch gets a row of its own one level below its container, and its actions go one level
// further. For a Switch at depth 0, a case sits at depth 1 and its actions at depth 2, with the
// case row as their parent.
void append_branch(const Json& actions, std::string label, std::string_view word, std::uint8_t depth,
                   std::size_t parent, const Json& branch, OutlineRows& rows) {
  OutlineRow row;
  row.parent = parent;
  row.depth = deeper(depth);
  row.label = std::move(label);
  row.hint = fmt::format("{} · {} step{}", word, actions.size(), steps(actions.size()));
  // Takes the whole branch object, not just `actions`, because the collector looks for an
  // `actions` member inside what it is given.
  collect_connector_kinds(branch, row.kinds);
  row.kind = OutlineRowKind::container("Case");
  rows.push_back(std::move(row));
  walk_outline_actions(actions, deeper(depth, 2), rows.size() - 1, rows);
}

// Key → first line that opens it, for every line whose first non-blank is a quote.
std::unordered_map<std::string, std::uint32_t> key_lines(std::string_view text) {
  std::unordered_map<std::string, std::uint32_t> lines;
  std::uint32_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = end == std::string_view::npos ? text.substr(pos) : text.substr(pos, end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    ++number;
    std::string_view rest = trim_start(line);
    if (rest.empty() || rest.front() != '"') continue;
    // The search starts after the opening quote and wants the colon right behind the closing one,
    // so an array element such as `"abc",` is passed over.
    std::size_t close = rest.find("\":", 1);
    if (close == std::string_view::npos) continue;
    // try_emplace leaves an existing entry alone, so a key that comes again further down keeps its
    // first line.
    lines.try_emplace(std::string(rest.substr(1, close - 1)), number);
  }
  return lines;
}

}  // namespace

// Looks for each fragment anywhere in `id`, and the first hit in table order wins, so the order of
// entries matters. `/providers/sql-teams` holds both `/sql` and `teams` and gives Sql. The leading
// slash in `/sql` ties it to the start of a path segment, so `/providers/mysql` matches nothing.
std::optional<ConnectorKind> connector_kind_of(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, ConnectorKind>, 19> kFragments = {{
      {"servicebus", ConnectorKind::ServiceBus},
      {"/sql", ConnectorKind::Sql},
      {"sqlserver", ConnectorKind::Sql},
      {"azuresql", ConnectorKind::Sql},
      {"teams", ConnectorKind::Teams},
      {"outlook", ConnectorKind::Mail},
      {"office365", ConnectorKind::Mail},
      {"sendgrid", ConnectorKind::Mail},
      {"smtp", ConnectorKind::Mail},
      {"azureblob", ConnectorKind::Blob},
      {"blob", ConnectorKind::Blob},
      {"cosmosdb", ConnectorKind::Cosmos},
      {"/cosmos", ConnectorKind::Cosmos},
      {"keyvault", ConnectorKind::KeyVault},
      {"eventgrid", ConnectorKind::EventGrid},
      {"/sftp", ConnectorKind::Sftp},
      {"azuremaps", ConnectorKind::Maps},
      {"/maps", ConnectorKind::Maps},
      {"azurefile", ConnectorKind::File},
  }};
  for (const auto& [fragment, kind] : kFragments)
    if (contains(id, fragment)) return kind;
  return std::nullopt;
}

// Goes from the most direct evidence to the least: the action's type, then a service provider id,
// then the connection inputs. The provider id is tried whatever the type is; the connection inputs
// count only for the ApiConnection types.
std::optional<ConnectorKind> action_connector_kind(const Json& value) {
  const Json* type_v = member(value, "type");
  const std::string type = type_v && type_v->is_string() ? type_v->get<std::string>() : std::string();
  if (type_v && type_v->is_string()) {
    if (type == "Http") return ConnectorKind::Http;
    if (type == "Function" || type == "Workflow" || type == "InvokeFunction") return ConnectorKind::Function;
    if (type == "JavaScriptCode" || type == "CSharpScriptCode" || type == "ExecuteJavaScriptCode")
      return ConnectorKind::Code;
  }
  if (auto provider = pointer_string(value, "/inputs/serviceProviderConfiguration/serviceProviderId"))
    if (auto k = connector_kind_of(*provider)) return k;
  if (type == "ApiConnection" || type == "ApiConnectionWebhook" || type == "ApiConnectionNotification") {
    // Tried in this order until one is recognized; an `apiId` that matches no fragment still
    // leaves the path and the reference name to decide.
    for (const char* p : {"/inputs/host/apiId", "/inputs/path", "/inputs/host/connection/referenceName"})
      if (auto k = connector_kind_of(pointer_text(value, p))) return k;
  }
  return std::nullopt;
}

// Visits the value itself first, then its `actions`, `else`, `cases` and `default`, recursing into
// each action found. `kinds` is added to, not reset, and add_kind skips repeats: a Scope holding
// Http, a SQL call and another Http gives Http, Sql.
void collect_connector_kinds(const Json& value, std::vector<ConnectorKind>& kinds) {
  if (auto k = action_connector_kind(value)) add_kind(kinds, *k);
  auto each_action = [&](const Json* actions) {
    if (!actions) return;
    for (const auto& [name, action] : actions->items()) collect_connector_kinds(action, kinds);
  };
  each_action(object_member(value, "actions"));
  if (const Json* e = member(value, "else")) each_action(object_member(*e, "actions"));
  if (const Json* cases = object_member(value, "cases"))
    for (const auto& [name, c] : cases->items()) each_action(object_member(c, "actions"));
  if (const Json* d = member(value, "default")) each_action(object_member(*d, "actions"));
}

// One pending name becomes the label itself. Three names A, B and C give the label `3 steps` and
// the hint `A → B → C`. build_workflow_outline cuts the hint at its first arrow to find the
// group's line, so the separator must stay the same in both places.
void flush_step_group(std::uint8_t depth, std::optional<std::size_t> parent, std::vector<std::string>& pending,
                      OutlineRows& rows) {
  if (pending.empty()) return;
  OutlineRow row;
  row.parent = parent;
  row.depth = depth;
  row.label = pending.size() == 1 ? pending.front() : fmt::format("{} steps", pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (i) row.hint += " → ";
    row.hint += pending[i];
  }
  row.kind = OutlineRowKind::leaf();
  rows.push_back(std::move(row));
  pending.clear();
}

// Plain actions wait in `pending` until something else needs a row. The group has to be flushed
// before that row is pushed, and once more after the loop, or the steps would appear out of order
// or be lost.
void walk_outline_actions(const Json& actions, std::uint8_t depth, std::optional<std::size_t> parent,
                          OutlineRows& rows) {
  std::vector<std::string> pending;
  if (!actions.is_object()) return;
  for (const auto& [name, action] : actions.items()) {
    const std::string type = text_member(action, "type");
    const Json* nested = object_member(action, "actions");
    // Either sign makes a container: a listed type even without `actions`, or an `actions` object
    // under a type not listed.
    if (!is_container_type(type) && !nested) {
      auto kind = action_connector_kind(action);
      if (!kind) {
        pending.push_back(name);
        continue;
      }
      flush_step_group(depth, parent, pending, rows);
      OutlineRow row;
      row.parent = parent;
      row.depth = depth;
      row.label = name;
      row.hint = type;
      row.kinds = {*kind};
      row.kind = OutlineRowKind::leaf();
      rows.push_back(std::move(row));
      continue;
    }
    flush_step_group(depth, parent, pending, rows);
    const Json* cases = object_member(action, "cases");
    const Json* def = member(action, "default");
    // Counts direct children only: nested actions, each case, and one for a default with actions.
    // A Switch with two cases and such a default reads `Switch · 3 steps`.
    std::size_t count = nested ? nested->size() : 0;
    if (cases) count += cases->size();
    if (def && def->is_object() && def->contains("actions")) count += 1;
    OutlineRow row;
    row.parent = parent;
    row.depth = depth;
    row.label = name;
    row.hint = count == 0 ? type : fmt::format("{} · {} step{}", type, count, steps(count));
    collect_connector_kinds(action, row.kinds);
    row.kind = OutlineRowKind::container(type);
    rows.push_back(std::move(row));
    // An index is kept rather than a reference, because the calls below append to `rows` and may
    // move its elements.
    const std::size_t c = rows.size() - 1;
    if (nested) walk_outline_actions(*nested, deeper(depth), c, rows);
    if (type == "Switch") {
      if (cases)
        for (const auto& [case_name, kase] : cases->items())
          if (const Json* case_actions = object_member(kase, "actions"))
            append_branch(*case_actions, case_name, "case", depth, c, kase, rows);
      if (def)
        if (const Json* def_actions = object_member(*def, "actions"))
          append_branch(*def_actions, "default", "default", depth, c, *def, rows);
    }
    if (type == "If") {
      if (const Json* e = member(action, "else"))
        if (const Json* else_actions = object_member(*e, "actions"))
          append_branch(*else_actions, "else", "else", depth, c, *e, rows);
    }
  }
  flush_step_group(depth, parent, pending, rows);
}

OutlineRows build_workflow_outline(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return {};
  const Json& doc = *parsed;
  // Accepts the definition wrapped in a `definition` member or standing alone at the top level.
  const Json* def = member(doc, "definition");
  const Json& root = def ? *def : doc;
  OutlineRows rows;
  // Only the first trigger gets a row. It has no parent and depth 0, so the top-level actions
  // stand beside it, not under it.
  if (const Json* triggers = object_member(root, "triggers"); triggers && !triggers->empty()) {
    const auto first = triggers->begin();
    const Json& trigger = first.value();
    OutlineRow row;
    row.depth = 0;
    row.label = first.key();
    const Json* type_v = member(trigger, "type");
    const std::string type = type_v && type_v->is_string() ? type_v->get<std::string>() : "Trigger";
    const Json* kind_v = member(trigger, "kind");
    // Type `Request` with kind `Http` gives `Request · Http`; without a text kind the type stands
    // alone.
    row.hint = kind_v && kind_v->is_string() ? fmt::format("{} · {}", type, kind_v->get<std::string>()) : type;
    if (auto k = action_connector_kind(trigger)) row.kinds = {*k};
    row.kind = OutlineRowKind::trigger();
    rows.push_back(std::move(row));
  }
  if (const Json* actions = object_member(root, "actions")) walk_outline_actions(*actions, 0, std::nullopt, rows);

  const auto lines = key_lines(text);
  for (auto& row : rows) {
    if (auto it = lines.find(row.label); it != lines.end()) row.start_line = it->second;
    // A folded group's label, such as `3 steps`, is normally no key in the text, so its line is
    // that of the first action named in the hint. Rows that match nothing keep no line.
    if (!row.start_line && row.kind.tag == OutlineRowKind::Tag::Leaf) {
      std::string_view first = row.hint;
      if (auto arrow = first.find(" → "); arrow != std::string_view::npos) first = first.substr(0, arrow);
      if (auto it = lines.find(std::string(first)); it != lines.end()) row.start_line = it->second;
    }
  }
  return rows;
}

// Climbs the parent links until a collapsed row or the top is reached. With a Scope at 0, an If at
// 1 under it and an action at 2 under the If, collapsing 0 hides both 1 and 2 while 0 stays
// visible. An index past the end counts as not hidden.
bool outline_row_hidden(const OutlineRows& rows, std::size_t index, const std::set<std::size_t>& collapsed) {
  if (index >= rows.size()) return false;
  auto p = rows[index].parent;
  // Parents always have lower indices, so the walk ends.
  while (p && *p < rows.size()) {
    if (collapsed.contains(*p)) return true;
    if (*p >= index) break;
    p = rows[*p].parent;
  }
  return false;
}

}  // namespace corvane::outline
