/*
 * Finds which Service Bus queues a project's workflows use and which namespace they belong to. The
 * scan reads local.settings.json first, because queue names and connection values may be
 * references to its settings, then settles the namespace, and then walks each workflow.json for
 * triggers and nested actions. Both feed one map keyed by queue name, so a queue named by several
 * workflows ends up as a single ref that lists them. Files that are missing or unparsable are
 * treated as having nothing to offer, and the scan goes on without them.
 */
#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "core/utf8.h"
#include "services/servicebus/sb_testing.h"
#include "common/utils.h"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace corvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSbProviderId = "/serviceProviders/serviceBus";

// The member chain `keys` below `j`, or null when any level is missing.
const Json* at_path(const Json& j, std::initializer_list<const char*> keys) {
  // Returns a pointer into `j`, valid as long as that value is. A level that is not an object ends
  // the walk, so callers may pass any JSON without checking it first.
  const Json* at = &j;
  for (const char* k : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(k);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

bool string_is(const Json* j, std::string_view want) {
  return j && j->is_string() && j->get_ref<const std::string&>() == want;
}

std::optional<Json> read_json_file(const fs::path& p) {
  auto text = read_file(p);
  if (!text) return std::nullopt;
  auto j = parse_json(*text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

SbQueueRef& ref_for(std::map<std::string, SbQueueRef>& refs, const std::string& queue, const std::string& ns) {
  // The namespace is set when the queue is first met and left alone afterwards. The returned
  // reference stays good while more queues are added, because std::map does not move its nodes.
  auto [it, fresh] = refs.try_emplace(queue);
  if (fresh) {
    it->second.queue = queue;
    it->second.namespace_ = ns;
  }
  return it->second;
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

bool is_ip_address(std::string_view s) {
  // The error_code overload reports text that is not an address without throwing.
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(s), ec);
  return !ec;
}

// The namespace from a settings value (file order decides between several).
std::optional<std::string> namespace_from_setting(const std::string& value) {
  // Tries the surest form first: the host in a connection string, then a full host name, then a
  // bare name that merely looks like a namespace.
  if (auto host = sb_endpoint_host(value)) return host;
  std::string t(trim(value));
  if (t.find(".servicebus.windows.net") != std::string::npos && t.find("Endpoint=") == std::string::npos) return t;
  // Blanks and "=" rule out sentences and connection strings. "sbns-dev" passes and becomes
  // "sbns-dev.servicebus.windows.net".
  if (!t.empty() && t.find(' ') == std::string::npos && t.find('=') == std::string::npos &&
      (t.starts_with("sbns-") || t.ends_with("-sb") || t.find("servicebus") != std::string::npos)) {
    return sb_namespace_host(t);
  }
  return std::nullopt;
}

std::string find_namespace(const fs::path& project, const fs::path& root, const SbSettingsMap& settings) {
  // The sources are ranked: the connection the workflows use, then a guess from the settings, then
  // the saved workspace link, and finally an empty text. The first that yields a namespace wins.
  if (auto conns = read_json_file(project / "connections.json")) {
    if (const Json* spc = at_path(*conns, {"serviceProviderConnections"}); spc && spc->is_object()) {
      for (const auto& [name, entry] : spc->items()) {
        if (!string_is(at_path(entry, {"serviceProvider", "id"}), kSbProviderId)) continue;
        const Json* fqn = at_path(entry, {"parameterValues", "fullyQualifiedNamespace"});
        if (fqn && fqn->is_string()) {
          auto resolved = resolve_appsetting_ref(fqn->get<std::string>(), settings);
          // A reference to an unknown setting resolves to an empty text; the search then moves on
          // to the connection string and further entries.
          if (!resolved.empty()) return sb_namespace_host(resolved);
        }
        const Json* cs = at_path(entry, {"parameterValues", "connectionString"});
        if (cs && cs->is_string()) {
          if (auto host = sb_endpoint_host(resolve_appsetting_ref(cs->get<std::string>(), settings))) {
            if (!host->empty()) return *host;
          }
        }
      }
    }
  }
  for (const auto& [name, value] : settings) {
    if (auto ns = namespace_from_setting(value); ns && !ns->empty()) return *ns;
  }
  auto cfg = load_app_config();
  // Links are looked up by the root as the caller gave it, not by the resolved project folder.
  if (auto it = cfg.workspace_links.find(root.string()); it != cfg.workspace_links.end()) {
    if (it->second.sb_namespace) return *it->second.sb_namespace;
  }
  return "";
}

bool is_sb_trigger(const Json& trigger) {
  // Either mark is enough: the trigger's own kind, or a service provider trigger whose provider id
  // is Service Bus.
  if (string_is(at_path(trigger, {"kind"}), "ServiceBusTrigger")) return true;
  return string_is(at_path(trigger, {"type"}), "ServiceProvider") &&
         string_is(at_path(trigger, {"inputs", "serviceProviderConfiguration", "serviceProviderId"}), kSbProviderId);
}

}  // namespace

// A list of pairs keeps the order that find_namespace relies on when several settings could name a
// namespace. Numbers, booleans and nested values are left out.
SbSettingsMap read_sb_settings_map(const fs::path& project_dir) {
  SbSettingsMap out;
  auto doc = read_json_file(project_dir / "local.settings.json");
  if (!doc) return out;
  const Json* values = at_path(*doc, {"Values"});
  if (!values || !values->is_object()) return out;
  for (const auto& [k, v] : values->items()) {
    if (v.is_string()) out.emplace_back(k, v.get<std::string>());
  }
  return out;
}

std::string resolve_appsetting_ref(const std::string& text, const SbSettingsMap& settings) {
  constexpr std::string_view head = "@appsetting('";
  constexpr std::string_view tail = "')";
  // 15 is the 13 characters of `head` plus the 2 of `tail`. Without it, "@appsetting(')" with its
  // 14 would match both ends through one shared quote, and the length computed below would wrap
  // below zero.
  if (text.size() >= 15 && text.starts_with(head) && text.ends_with(tail)) {
    auto name = text.substr(head.size(), text.size() - head.size() - tail.size());
    for (const auto& [k, v] : settings) {
      if (k == name) return v;
    }
    return "";
  }
  return text;
}

std::optional<std::string> sb_endpoint_host(std::string_view connection_string) {
  constexpr std::string_view mark = "Endpoint=sb://";
  for (auto part : split(connection_string, ";")) {
    // Parts may come in any order and with blanks around them. Trailing slashes are cut from the
    // host, and a part left empty by that is passed over.
    part = trim(part);
    if (!part.starts_with(mark)) continue;
    auto rest = part.substr(mark.size());
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

std::string sb_namespace_host(std::string_view name) {
  auto t = trim(name);
  // The address test catches IPv6 forms such as "::1", which have no dot and would otherwise get
  // the Azure suffix.
  if (t == "localhost" || t.starts_with("127.") || is_ip_address(t) || t.find('.') != std::string_view::npos) {
    return std::string(t);
  }
  return fmt::format("{}.servicebus.windows.net", t);
}

std::optional<std::string> queue_name_from_sb_inputs(const Json& node, const SbSettingsMap& settings) {
  const Json* params = at_path(node, {"inputs", "parameters"});
  if (!params || !params->is_object()) return std::nullopt;
  for (const char* key : {"queueName", "entityName", "queueOrTopicName"}) {
    auto it = params->find(key);
    if (it == params->end() || !it->is_string()) continue;
    std::string name(trim(resolve_appsetting_ref(it->get<std::string>(), settings)));
    // The first key holding a string decides: if it resolves to nothing, the later keys are not
    // tried.
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

void collect_sb_action_queues(const Json& actions, const std::string& workflow, const std::string& namespace_text,
                              const SbSettingsMap& settings, std::map<std::string, SbQueueRef>& refs) {
  if (!actions.is_object()) return;
  // An action can both name a queue and contain others, so the nested lists are walked whether or
  // not it matched. Nested queues are credited to the same workflow.
  for (const auto& [name, action] : actions.items()) {
    if (string_is(at_path(action, {"type"}), "ServiceProvider") &&
        string_is(at_path(action, {"inputs", "serviceProviderConfiguration", "serviceProviderId"}), kSbProviderId)) {
      if (auto q = queue_name_from_sb_inputs(action, settings)) {
        add_once(ref_for(refs, *q, namespace_text).action_workflows, workflow);
      }
    }
    auto walk = [&](const Json* nested) {
      if (nested && nested->is_object()) collect_sb_action_queues(*nested, workflow, namespace_text, settings, refs);
    };
    // The branches of a condition sit under "actions" and "else", those of a switch under
    // "default" and "cases"; loops and scopes use "actions".
    walk(at_path(action, {"actions"}));
    walk(at_path(action, {"else", "actions"}));
    walk(at_path(action, {"default", "actions"}));
    if (const Json* cases = at_path(action, {"cases"}); cases && cases->is_object()) {
      for (const auto& [case_name, c] : cases->items()) walk(at_path(c, {"actions"}));
    }
  }
}

std::pair<std::string, std::vector<SbQueueRef>> scan_sb_queue_refs(const fs::path& root) {
  auto project = resolve_project_dir(root);
  auto settings = read_sb_settings_map(project);
  auto ns = find_namespace(project, root, settings);

  std::map<std::string, SbQueueRef> refs;
  std::error_code ec;
  fs::directory_iterator it(project, ec);
  // A project folder that cannot be opened gives no queues, but the namespace found above is still
  // returned.
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto raw_name = it->path().filename().string();
      // The folder name becomes the workflow name in the refs, so names that are not valid UTF-8
      // are left out.
      if (!is_valid_utf8(raw_name)) continue;
      auto doc = read_json_file(it->path() / "workflow.json");
      if (!doc) continue;
      // Accepts a workflow wrapped in "definition" as well as a bare one. `def` refers into `doc`
      // and must not outlive this round of the loop.
      const Json& def = doc->contains("definition") ? (*doc)["definition"] : *doc;
      if (const Json* triggers = at_path(def, {"triggers"}); triggers && triggers->is_object()) {
        for (const auto& [tname, trigger] : triggers->items()) {
          if (!is_sb_trigger(trigger)) continue;
          auto q = queue_name_from_sb_inputs(trigger, settings);
          if (!q) continue;
          bool session = string_is(at_path(trigger, {"inputs", "serviceProviderConfiguration", "operationId"}),
                                   "onNewMessagesFromQueueSession");
          auto& ref = ref_for(refs, *q, ns);
          // Set but not cleared: one session trigger marks the queue even if another trigger reads
          // it without sessions. The emulator's RequiresSession is taken from this flag.
          if (session) ref.session = true;
          add_once(ref.trigger_workflows, raw_name);
        }
      }
      if (const Json* actions = at_path(def, {"actions"}); actions && actions->is_object()) {
        collect_sb_action_queues(*actions, raw_name, ns, settings, refs);
      }
    }
  }
  std::vector<SbQueueRef> list;
  list.reserve(refs.size());
  for (auto& [k, v] : refs) list.push_back(std::move(v));  // std::map: byte-wise name order
  return {ns, std::move(list)};
}

}  // namespace corvane
