#include "services/scenario/assertions.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/utf8.h"
#include "services/scenario/variables.h"
#include "common/utils.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Definitions nest a few levels; a file nested deeper than this is not a definition.
constexpr int kMaxNesting = 256;

void collect_rec(const Json& actions, std::set<std::string>& names, int depth) {
  if (!actions.is_object() || depth > kMaxNesting) return;
  for (auto it = actions.begin(); it != actions.end(); ++it) {
    names.insert(it.key());
    const Json& action = it.value();
    collect_rec(json_member(action, "actions"), names, depth + 1);
    collect_rec(json_member(json_member(action, "else"), "actions"), names, depth + 1);
    collect_rec(json_member(json_member(action, "default"), "actions"), names, depth + 1);
    const Json& cases = json_member(action, "cases");
    if (cases.is_object())
      for (const auto& c : cases) collect_rec(json_member(c, "actions"), names, depth + 1);
  }
}

// A workflow name names one folder of the project: no separators, no climbing.
bool is_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

void collect_action_names_rec(const Json& actions, std::set<std::string>& names) { collect_rec(actions, names, 0); }

std::optional<std::set<std::string>> collect_workflow_action_names(const fs::path& root, std::string_view workflow) {
  if (!is_folder_name(workflow)) return std::nullopt;
  auto text = read_file(resolve_project_dir(root) / std::string(workflow) / "workflow.json");
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc) return std::nullopt;
  const Json* definition = &*doc;
  if (doc->is_object() && doc->contains("definition")) definition = &(*doc)["definition"];
  if (!definition->is_object() || !definition->contains("actions")) return std::nullopt;
  std::set<std::string> names;
  collect_action_names_rec((*definition)["actions"], names);
  return names;
}

std::vector<std::string> find_workflows_with_action(const fs::path& root, std::string_view action) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::directory_iterator it(resolve_project_dir(root), ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->path() / "workflow.json", entry_ec)) continue;
    std::string name = decode_utf8_lossy(it->path().filename().string());
    auto names = collect_workflow_action_names(root, name);
    if (names && names->contains(std::string(action))) found.push_back(std::move(name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string missing_action_problem(const fs::path& root, std::string_view workflow, std::string_view action) {
  auto others = find_workflows_with_action(root, action);
  std::string hint;
  if (!others.empty()) hint = fmt::format(" — it exists in {}", fmt::join(others, ", "));
  return fmt::format("workflow '{}' has no action named '{}'{}", workflow, action, hint);
}

std::vector<std::string> check_scenario_assertions(const Scenario& scenario, const fs::path& root) {
  std::vector<std::string> problems;
  for (const Step& step : scenario.steps) {
    const auto* expect = std::get_if<ExpectAction>(&step);
    if (!expect) continue;
    std::string workflow = substitute_vars_in_text(expect->workflow, scenario.vars);
    std::string action = substitute_vars_in_text(expect->action_name, scenario.vars);
    auto names = collect_workflow_action_names(root, workflow);
    if (!names || names->contains(action)) continue;
    problems.push_back(missing_action_problem(root, workflow, action));
  }
  std::sort(problems.begin(), problems.end());
  problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
  return problems;
}

}  // namespace corvane
