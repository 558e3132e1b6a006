// What a workflow definition is started by and touches, read statically.
#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "services/workflows/payload.h"
#include "services/sql/sql_hint.h"

namespace corvane {

namespace {

// A text member lower-cased; missing or non-text values count as the empty text.
std::string lower_text_at(const Json& v, std::initializer_list<std::string_view> keys) {
  const Json& t = json_member_at(v, keys);
  return t.is_string() ? to_lower_unicode(t.get_ref<const std::string&>()) : std::string();
}

std::optional<std::string> first_literal(const Json& a, const Json& b) {
  if (auto t = literal_text(a)) return t;
  return literal_text(b);
}

void add_unique(std::vector<std::string>& list, std::string entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

void classify_trigger(const Json& trigger, WorkflowIoSummary& s) {
  const std::string type = lower_text_at(trigger, {"type"});
  const std::string provider = lower_text_at(trigger, {"inputs", "serviceProviderConfiguration", "serviceProviderId"});
  const Json& params = json_member_at(trigger, {"inputs", "parameters"});
  if (type == "recurrence") {
    const Json& interval = json_member_at(trigger, {"recurrence", "interval"});
    const Json& frequency = json_member_at(trigger, {"recurrence", "frequency"});
    std::string every = "1";
    if (interval.is_number_unsigned()) {
      every = std::to_string(interval.get<std::uint64_t>());
    } else if (interval.is_number_integer() && interval.get<std::int64_t>() >= 0) {
      every = std::to_string(interval.get<std::int64_t>());
    }
    s.trigger = {TriggerSummary::Kind::Recurrence,
                 fmt::format("every {} {}", every, frequency.is_string() ? frequency.get<std::string>() : "?")};
  } else if (type == "request" || type == "http") {
    s.trigger = {TriggerSummary::Kind::HttpRequest, ""};
  } else if (contains(provider, "servicebus") || type == "servicebustrigger") {
    std::string name =
        first_literal(json_member_at(params, {"entityName"}), json_member_at(params, {"queueName"})).value_or("");
    if (!name.empty()) add_unique(s.queues_read, name);
    s.trigger = {TriggerSummary::Kind::ServiceBus, std::move(name)};
  } else if (contains(provider, "azureblob") || contains(provider, "blob")) {
    std::string name =
        first_literal(json_member_at(params, {"path"}), json_member_at(params, {"containerName"})).value_or("");
    if (!name.empty()) add_unique(s.containers_read, name);
    s.trigger = {TriggerSummary::Kind::Blob, std::move(name)};
  } else {
    s.trigger = {TriggerSummary::Kind::Other, ""};
  }
}

// The queue or topic that a connector path such as /queues/@{encodeURIComponent('orders')}/messages names.
std::optional<std::string> connector_path_entity(std::string_view path) {
  std::string_view marker;
  if (contains(path, "/queues/")) {
    marker = "/queues/";
  } else if (contains(path, "/topics/")) {
    marker = "/topics/";
  } else {
    return std::nullopt;
  }
  std::string_view part = path.substr(path.find(marker) + marker.size());
  part = part.substr(0, part.find(marker));
  part = part.substr(0, part.find('/'));
  auto between = [&](char q) -> std::optional<std::string> {
    auto first = part.find(q);
    if (first == std::string_view::npos) return std::nullopt;
    auto second = part.find(q, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return std::string(part.substr(first + 1, second - first - 1));
  };
  if (contains(part, "encodeURIComponent")) {
    if (auto name = between('\'')) return name;
    return between('"');
  }
  if (part.empty() || part.front() == '@') return std::nullopt;
  return std::string(part);
}

std::optional<SqlProcedureRef> procedure_ref(const Json& params) {
  std::optional<std::string> raw = literal_text(json_member_at(params, {"storedProcedureName"}));
  if (!raw) raw = literal_text(json_member_at(params, {"storedProcedureFullName"}));
  if (!raw) raw = literal_text(json_member_at(params, {"procedure"}));
  if (!raw) return std::nullopt;
  std::string stripped = strip_sql_brackets(*raw);
  SqlProcedureRef ref{std::string(trim(stripped)), {}};
  if (ref.name.empty()) return std::nullopt;
  const Json& declared = json_member_at(params, {"storedProcedureParameters"});
  if (declared.is_object()) {
    for (const auto& [key, _] : declared.items()) {
      std::string_view p = key;
      p.remove_prefix(std::min(p.find_first_not_of('@'), p.size()));
      ref.parameters.emplace_back(p);
    }
  }
  return ref;
}

}  // namespace

WorkflowIoSummary summarize_workflow_io(std::string_view workflow_json) {
  WorkflowIoSummary s;
  auto parsed = parse_json(workflow_json);
  if (!parsed) return s;
  const Json& doc = *parsed;
  const Json& def = json_member_at(doc, {"definition"});
  if (!def.is_object()) return s;
  if (const Json& triggers = json_member_at(def, {"triggers"}); triggers.is_object()) {
    for (const auto& [_, trigger] : triggers.items()) classify_trigger(trigger, s);
  }
  classify_actions(json_member_at(def, {"actions"}), s);
  return s;
}

void classify_actions(const Json& actions, WorkflowIoSummary& summary) {
  if (actions.is_array()) {
    for (const auto& e : actions) classify_actions(e, summary);
    return;
  }
  if (!actions.is_object()) return;
  for (const auto& [_, action] : actions.items()) {
    collect_action_targets(action, summary);
    classify_actions(json_member_at(action, {"actions"}), summary);
    classify_actions(json_member_at(action, {"else", "actions"}), summary);
    classify_actions(json_member_at(action, {"default", "actions"}), summary);
    if (const Json& cases = json_member_at(action, {"cases"}); cases.is_object()) {
      for (const auto& [__, c] : cases.items()) classify_actions(json_member_at(c, {"actions"}), summary);
    }
  }
}

void collect_action_targets(const Json& action, WorkflowIoSummary& s) {
  const std::string type = lower_text_at(action, {"type"});
  const std::string provider = lower_text_at(action, {"inputs", "serviceProviderConfiguration", "serviceProviderId"});
  const std::string operation = lower_text_at(action, {"inputs", "serviceProviderConfiguration", "operationId"});
  const Json& params = json_member_at(action, {"inputs", "parameters"});

  if (contains(provider, "servicebus")) {
    const Json& entity = json_member_at(params, {"entityName"});
    const Json& queue = json_member_at(params, {"queueName"});
    if (entity.is_null() && queue.is_null()) return;
    std::string name = first_literal(entity, queue).value_or("(dynamic)");
    bool sends = contains(operation, "send") || contains(operation, "publish");
    add_unique(sends ? s.queues_sent : s.queues_read, std::move(name));
  } else if (type == "servicebus" || type == "apiconnection") {
    const Json& path = json_member_at(action, {"inputs", "path"});
    if (!path.is_string()) return;
    const auto& p = path.get_ref<const std::string&>();
    auto name = connector_path_entity(p);
    if (!name) return;
    const Json& method = json_member_at(action, {"inputs", "method"});
    std::string m = method.is_string() ? to_lower_unicode(method.get_ref<const std::string&>()) : "post";
    bool sends = m == "post" || p.ends_with("/messages");
    add_unique(sends ? s.queues_sent : s.queues_read, std::move(*name));
  } else if (contains(provider, "azureblob") || contains(provider, "blob")) {
    auto name = first_literal(json_member_at(params, {"containerName"}), json_member_at(params, {"path"}));
    if (!name) return;
    bool writes = false;
    for (std::string_view w : {"create", "upload", "write", "put", "copy"}) writes = writes || contains(operation, w);
    add_unique(writes ? s.containers_written : s.containers_read, std::move(*name));
  } else if (contains(provider, "/serviceproviders/sql") || provider == "sql") {
    if (!contains(operation, "storedprocedure") && !contains(operation, "executequery")) return;
    auto ref = procedure_ref(params);
    if (!ref) return;
    bool known = std::any_of(s.stored_procedures.begin(), s.stored_procedures.end(),
                             [&](const SqlProcedureRef& r) { return r.name == ref->name; });
    if (!known) s.stored_procedures.push_back(std::move(*ref));
  } else if (type == "http") {
    auto url = first_literal(json_member_at(action, {"inputs", "uri"}), json_member_at(action, {"inputs", "url"}));
    if (!url) return;
    if (auto host = url_host(*url)) add_unique(s.http_hosts, std::move(*host));
  } else if (type == "liquid") {
    auto name = first_literal(json_member_at(action, {"inputs", "map", "name"}),
                              json_member_at(action, {"inputs", "integrationAccount", "map", "name"}));
    if (name) add_unique(s.liquid_maps, std::move(*name));
  }
}

std::optional<std::string> literal_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty() || s.front() == '@') return std::nullopt;
  return s;
}

std::optional<std::string> url_host(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
  }
  rest = rest.substr(0, rest.find('/'));
  rest = rest.substr(0, rest.find('?'));
  if (rest.empty() || rest.front() == '@') return std::nullopt;
  return std::string(rest);
}

}  // namespace corvane
