#include "services/maps_check/map_files.h"

#include <algorithm>

#include "core/fs.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr unsigned kMaxDepth = 7;

std::string path_text(const fs::path& p) { return decode_utf8_lossy(p.native()); }

// A usable map name: text, not empty, not an expression.
const std::string* map_name_at(const Json& inputs, std::initializer_list<const char*> keys) {
  const Json* cur = &inputs;
  for (const char* k : keys) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  if (!cur->is_string()) return nullptr;
  const auto& s = cur->get_ref<const std::string&>();
  if (s.empty() || s.front() == '@') return nullptr;
  return &s;
}

void walk_actions(const Json& actions, std::vector<std::string>& out);

void walk_action(const Json& action, std::vector<std::string>& out) {
  if (!action.is_object()) return;
  auto type = action.find("type");
  if (type != action.end() && type->is_string() && to_lower_ascii(type->get<std::string>()) == "liquid") {
    auto inputs = action.find("inputs");
    if (inputs != action.end()) {
      const std::string* name = map_name_at(*inputs, {"map", "name"});
      if (!name) name = map_name_at(*inputs, {"integrationAccount", "map", "name"});
      if (name && std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
    }
  }
  if (auto a = action.find("actions"); a != action.end()) walk_actions(*a, out);
  for (const char* branch : {"else", "default"}) {
    auto b = action.find(branch);
    if (b != action.end() && b->is_object())
      if (auto a = b->find("actions"); a != b->end()) walk_actions(*a, out);
  }
  if (auto cases = action.find("cases"); cases != action.end() && cases->is_object()) {
    for (const auto& [_, c] : cases->items())
      if (c.is_object())
        if (auto a = c.find("actions"); a != c.end()) walk_actions(*a, out);
  }
}

// Actions are an object of named actions, or an array of such objects.
void walk_actions(const Json& actions, std::vector<std::string>& out) {
  if (actions.is_object()) {
    for (const auto& [_, a] : actions.items()) walk_action(a, out);
  } else if (actions.is_array()) {
    for (const auto& group : actions)
      if (group.is_object())
        for (const auto& [_, a] : group.items()) walk_action(a, out);
  }
}

}  // namespace

std::vector<std::string> liquid_map_names(std::string_view workflow_json) {
  std::vector<std::string> out;
  auto doc = parse_json(workflow_json);
  if (!doc || !doc->is_object()) return out;
  auto def = doc->find("definition");
  if (def == doc->end() || !def->is_object()) return out;
  if (auto a = def->find("actions"); a != def->end()) walk_actions(*a, out);
  return out;
}

void scan_map_files(const fs::path& root, const fs::path& folder, unsigned depth, std::vector<MapFile>& out) {
  if (depth >= kMaxDepth) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    std::string file_name = path_text(p.filename());
    if (file_name.starts_with(".") || file_name == "node_modules") continue;
    std::error_code sec;
    auto st = fs::status(p, sec);  // links followed
    if (sec) continue;
    if (fs::is_directory(st)) {
      scan_map_files(root, p, depth + 1, out);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = to_lower_ascii(file_name.substr(dot + 1));
    MapKind kind;
    if (ext == "liquid") kind = MapKind::Liquid;
    else if (ext == "xsl" || ext == "xslt") kind = MapKind::Xslt;
    else continue;
    std::string rel;
    std::vector<fs::path> root_parts;
    for (const auto& part : root)
      if (!part.empty()) root_parts.push_back(part);
    auto [root_end, p_it] = std::mismatch(root_parts.begin(), root_parts.end(), p.begin(), p.end());
    if (root_end == root_parts.end()) {
      fs::path r;
      for (; p_it != p.end(); ++p_it) r /= *p_it;
      rel = path_text(r);
    } else {
      rel = file_name;
    }
    out.push_back({file_name.substr(0, dot), rel, path_text(p), kind});
  }
}

MapUsageIndex build_map_usage_index(const fs::path& project_dir) {
  MapUsageIndex index;
  std::error_code ec;
  fs::directory_iterator it(project_dir, ec);
  if (ec) return index;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!fs::is_directory(it->path(), sec)) continue;
    auto text = read_file(it->path() / "workflow.json");
    if (!text || !is_valid_utf8(*text)) continue;
    auto names = liquid_map_names(*text);
    if (names.empty()) continue;
    std::string workflow = path_text(it->path().filename());
    for (const auto& n : names) index[n].push_back(workflow);
  }
  return index;
}

}  // namespace corvane
