/*
 * Builds a picture of the project's Service Bus use by walking its workflow definitions and
 * connection settings. scan_sb_queue_refs gathers triggers and nested actions into one map keyed
 * by resolved queue name, so a queue that several workflows use ends up as one entry, and then
 * stamps the project's namespace on each entry. find_sb_connection_settings is independent of that
 * walk and looks for the app setting behind a Service Bus connection string. Both go through
 * `member` and `resolved`, which turn absent or mistyped JSON into null or empty text.
 */
#include <algorithm>
#include <map>
#include <system_error>

#include "core/fs.h"
#include "core/json.h"
#include "services/connection_diag.h"
#include "services/sb_testing.h"
#include "utils.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSbProvider = "/serviceProviders/serviceBus";

// Returns a reference into `v`, or to a static null that outlives the call, so lookups can be
// chained through absent levels. `v` must stay alive while the result is used.
const Json& member(const Json& v, const char* name) {
  static const Json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(name);
  return it == v.end() ? kNull : *it;
}

// Triggers and actions keep the provider id at the same place, so one test serves both.
bool is_sb_node(const Json& node) {
  const Json& id = member(member(member(node, "inputs"), "serviceProviderConfiguration"), "serviceProviderId");
  return id.is_string() && id.get_ref<const std::string&>() == kSbProvider;
}

// Literal text comes back unchanged and a setting reference is replaced by its value: both
// "orders" and a reference to a setting whose value is "orders" give "orders", and so land on the
// same queue entry. A non-string, or a reference to a setting that is absent or not a string,
// gives empty text.
std::string resolved(const Json& settings, const Json& v) {
  if (!v.is_string()) return {};
  const std::string& text = v.get_ref<const std::string&>();
  auto name = appsetting_ref_name(text);
  if (!name) return text;
  const Json& value = member(member(settings, "Values"), name->c_str());
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Keeps first-seen order, and lists a workflow once even when several of its nodes use the same
// queue.
void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Service Bus actions, nested ones (scopes, conditions, loops) included.
void collect_actions(const Json& actions, const std::string& workflow, const Json& settings,
                     std::map<std::string, SbQueueRef>& refs) {
  // Ends the recursion: the calls below pass null when an action has no such branch.
  if (!actions.is_object()) return;
  for (const auto& [name, action] : actions.items()) {
    if (is_sb_node(action)) {
      const Json& params = member(member(action, "inputs"), "parameters");
      std::string queue = resolved(settings, member(params, "queueName"));
      // The fallback also applies when "queueName" is present but resolves to empty text.
      if (queue.empty()) queue = resolved(settings, member(params, "entityName"));
      if (!queue.empty()) {
        SbQueueRef& ref = refs[queue];
        ref.queue = queue;
        add_once(ref.action_workflows, workflow);
      }
    }
    // Done for every action, Service Bus or not, since a plain scope or condition can hold Service
    // Bus actions.
    collect_actions(member(action, "actions"), workflow, settings, refs);
    collect_actions(member(member(action, "else"), "actions"), workflow, settings, refs);
    // An action without "cases" gives null here, and iterating over null runs zero times.
    for (const auto& [c, branch] : member(action, "cases").items()) {
      collect_actions(member(branch, "actions"), workflow, settings, refs);
    }
    collect_actions(member(member(action, "default"), "actions"), workflow, settings, refs);
  }
}

}  // namespace

std::pair<std::string, std::vector<SbQueueRef>> scan_sb_queue_refs(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  const Json settings = read_json_or_null(project / "local.settings.json");
  const Json connections = read_json_or_null(project / "connections.json");
  std::string ns;
  const Json& spc = member(connections, "serviceProviderConnections");
  if (spc.is_object()) {
    for (const auto& [name, c] : spc.items()) {
      const Json& id = member(member(c, "serviceProvider"), "id");
      if (!id.is_string() || id.get_ref<const std::string&>() != kSbProvider) continue;
      ns = resolved(settings, member(member(c, "parameterValues"), "fullyQualifiedNamespace"));
      // The first Service Bus connection with a non-empty namespace wins; those that resolve to
      // nothing are passed over.
      if (!ns.empty()) break;
    }
  }
  std::map<std::string, SbQueueRef> refs;
  std::error_code ec;
  fs::directory_iterator it(project, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const Json doc = read_json_or_null(it->path() / "workflow.json");
    // Also skips plain files and folders without a workflow.json.
    if (doc.is_null()) continue;
    const std::string workflow = entry_name_text(it->path());
    const Json& definition = member(doc, "definition");
    const Json& triggers = member(definition, "triggers");
    if (triggers.is_object()) {
      for (const auto& [tname, trigger] : triggers.items()) {
        if (!is_sb_node(trigger)) continue;
        const Json& params = member(member(trigger, "inputs"), "parameters");
        const std::string queue = resolved(settings, member(params, "queueName"));
        if (queue.empty()) continue;
        SbQueueRef& ref = refs[queue];
        ref.queue = queue;
        add_once(ref.trigger_workflows, workflow);
        // Only the JSON boolean true counts, not the text "true". Once set by one trigger the flag
        // stays set for the queue, whatever later triggers say.
        if (member(params, "isSessionsEnabled") == Json(true)) ref.session = true;
      }
    }
    collect_actions(member(definition, "actions"), workflow, settings, refs);
  }
  std::vector<SbQueueRef> out;
  // The map iterates in key order, which gives the result its sorting by queue name in byte order.
  for (auto& [queue, ref] : refs) {
    ref.namespace_ = ns;
    out.push_back(std::move(ref));
  }
  return {ns, std::move(out)};
}

// Takes the first Service Bus connection whose connection string refers to an app setting; literal
// strings are passed over. When that setting has no string value, its name is still returned, with
// an empty value.
std::optional<std::pair<std::string, std::string>> find_sb_connection_settings(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  const Json settings = read_json_or_null(project / "local.settings.json");
  if (!member(settings, "Values").is_object()) return std::nullopt;
  const Json connections = read_json_or_null(project / "connections.json");
  const Json& spc = member(connections, "serviceProviderConnections");
  if (!spc.is_object()) return std::nullopt;
  for (const auto& [name, c] : spc.items()) {
    const Json& id = member(member(c, "serviceProvider"), "id");
    if (!id.is_string() || id.get_ref<const std::string&>() != kSbProvider) continue;
    const Json& cs = member(member(c, "parameterValues"), "connectionString");
    if (!cs.is_string()) continue;
    auto setting = appsetting_ref_name(cs.get_ref<const std::string&>());
    if (!setting) continue;
    const Json& v = member(member(settings, "Values"), setting->c_str());
    return std::pair{*setting, v.is_string() ? v.get<std::string>() : std::string()};
  }
  return std::nullopt;
}

}  // namespace corvane
