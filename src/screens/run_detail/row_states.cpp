/*
 * Keeps per-row view state in one map under path keys and turns a run's action tree into the flat
 * list of visible rows. Flattening goes depth first: a container's key looks up its state, and if
 * that is open its loaded children follow directly after it, with keys built on the parent's.
 * Pruning finds the rows of a run or top-level action by comparing escaped leading parts, so it
 * depends on keys made by action_key and child_key.
 */
#include "screens/run_detail/row_states.h"

#include <algorithm>
#include <unordered_set>

namespace corvane::screens::run_detail {

namespace {

// A path's parts are escaped so that no name can look like two parts.
void append_part(std::string& out, std::string_view part) {
  // The percent sign is escaped too, which keeps different names apart: "a/b" gives "a%2Fb", and a
  // literal "a%2Fb" gives "a%252Fb".
  for (char c : part) {
    switch (c) {
      case '%': out += "%25"; break;
      case '/': out += "%2F"; break;
      case '@': out += "%40"; break;
      case '!': out += "%21"; break;
      default: out += c;
    }
  }
}

bool is_container(const std::optional<std::string>& t) {
  return t && (*t == "If" || *t == "Scope" || *t == "Until" || *t == "Foreach");
}

// The part of `key` after "<run>/" up to the next "/": the top-level action.
std::string_view top_part(std::string_view key, std::size_t run_len) {
  std::string_view rest = key.substr(run_len + 1);
  return rest.substr(0, rest.find('/'));
}

}  // namespace

std::string action_key(std::string_view run, std::string_view action) {
  std::string out;
  append_part(out, run);
  out += '/';
  append_part(out, action);
  return out;
}

// The parent is a finished key and is not escaped again. Under "r1/Loop", child "Step" in
// repetition "3" becomes "r1/Loop/Step@3", and a listing error there becomes "r1/Loop/!@3"; a name
// cannot imitate that bare mark, because its own "!" is escaped.
std::string child_key(std::string_view parent, const ActionEntry& child) {
  std::string out(parent);
  out += '/';
  if (child.listing_error) out += '!';
  else append_part(out, child.action.name);
  if (child.repetition) {
    out += '@';
    append_part(out, *child.repetition);
  }
  return out;
}

const RowState& RowStates::at(const std::string& key) {
  auto it = rows_.find(key);
  // References handed out stay valid while later rows are added, since unordered_map keeps its
  // elements in place on a rehash; erasing the row ends them.
  if (it == rows_.end()) it = rows_.emplace(key, RowState{}).first;
  return it->second;
}

const RowState* RowStates::find(const std::string& key) const {
  auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : &it->second;
}

void RowStates::keep_actions(const std::string& run, const std::vector<std::string>& actions) {
  // The slash belongs to the prefix, so pruning run "r1" leaves "r10/Send" alone. An empty action
  // list drops every row of the run.
  std::string prefix;
  append_part(prefix, run);
  prefix += '/';
  std::unordered_set<std::string> kept;
  for (const auto& a : actions) {
    std::string part;
    append_part(part, a);
    kept.insert(std::move(part));
  }
  std::erase_if(rows_, [&](const auto& kv) {
    const std::string& key = kv.first;
    if (!key.starts_with(prefix)) return false;
    return !kept.contains(std::string(top_part(key, prefix.size() - 1)));
  });
}

void RowStates::keep_runs(const std::vector<std::string>& runs) {
  std::unordered_set<std::string> kept;
  for (const auto& r : runs) {
    std::string part;
    append_part(part, r);
    kept.insert(std::move(part));
  }
  std::erase_if(rows_, [&](const auto& kv) {
    const std::string& key = kv.first;
    return !kept.contains(key.substr(0, key.find('/')));
  });
}

void append_open_children(RowStates& states, const std::string& parent, std::uint8_t depth, std::vector<FlatRow>& out) {
  const RowState& st = states.at(parent);
  if (!st.children_open.get()) return;
  const auto& kids = st.children.get();
  std::vector<ActionItem> items;
  items.reserve(kids.size());
  for (const auto& k : kids) items.push_back(k.action);
  const std::int64_t kid_max = max_action_duration(items);
  for (const auto& k : kids) {
    FlatRow row{k, child_key(parent, k), static_cast<std::uint8_t>(depth + 1), kid_max};
    const bool container = !k.listing_error && is_container(k.action.properties.type);
    // The key is copied before the row is moved into the list, as the recursion still needs it.
    std::string key = row.key;
    out.push_back(std::move(row));
    if (container) append_open_children(states, key, static_cast<std::uint8_t>(depth + 1), out);
  }
}

std::vector<FlatRow> flatten_rows(RowStates& states, const std::string& run, const std::vector<ActionItem>& actions) {
  std::vector<FlatRow> out;
  out.reserve(actions.size());
  const std::int64_t max_ms = max_action_duration(actions);
  for (const auto& a : actions) {
    FlatRow row{ActionEntry{a, a.name, std::nullopt, std::nullopt}, action_key(run, a.name), 0, max_ms};
    std::string key = row.key;
    out.push_back(std::move(row));
    if (is_container(a.properties.type)) append_open_children(states, key, 0, out);
  }
  return out;
}

}  // namespace corvane::screens::run_detail
