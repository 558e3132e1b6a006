// Sample request bodies built from a workflow definition alone.
#include "services/workflows/payload.h"


#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <utility>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/text.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSchemaDate = "2026-01-01T00:00:00Z";
constexpr std::string_view kReadDate = "2026-04-29T10:00:00Z";
constexpr std::string_view kTestId = "TEST-001";


bool is_nonempty_object(const Json* v) { return v && v->is_object() && !v->empty(); }

// The schema type: a text `type`, or the first text entry other than "null" of an array.
std::optional<std::string> schema_type(const Json& schema) {
  const Json* t = json_find(schema, "type");
  if (!t) return std::nullopt;
  if (t->is_string()) return t->get<std::string>();
  if (t->is_array()) {
    for (const auto& e : *t) {
      if (e.is_string() && e.get<std::string>() != "null") return e.get<std::string>();
    }
  }
  return std::nullopt;
}

Json object_from_properties(const Json& properties) {
  Json out = Json::object();
  for (const auto& [name, prop] : properties.items()) out[name] = example_value_for_field(name, prop);
  return out;
}

Json message_envelope(bool with_schema) {
  Json env = Json::object();
  env["correlationId"] = kTestId;
  env["identifier"] = kTestId;
  env["parentId"] = "";
  if (with_schema) env["schema"] = "";
  env["content"] = Json::object();
  return env;
}

// The nested action lists searched after an action itself, in the order Parse JSON search
// and condition hints use: actions, else, every case, default.
template <class Visit>
bool visit_nested(const Json& action, Visit&& visit) {
  if (const Json* a = json_find(action, "actions"); a && visit(*a)) return true;
  if (const Json* e = json_find_object(action, "else")) {
    if (const Json* a = json_find(*e, "actions"); a && visit(*a)) return true;
  }
  if (const Json* cases = json_find_object(action, "cases")) {
    for (const auto& [_, c] : cases->items()) {
      if (const Json* a = json_find(c, "actions"); a && visit(*a)) return true;
    }
  }
  if (const Json* d = json_find_object(action, "default")) {
    if (const Json* a = json_find(*d, "actions"); a && visit(*a)) return true;
  }
  return false;
}

bool is_placeholder(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.empty() || s == "text" || s == kTestId;
}

std::optional<Json> placeholder_replacement(std::string_view name, std::string_view module_name) {
  if (name == "TankId") return Json(70001);
  if (name == "method") return Json("POST");
  if (name == "endpoint") return Json("https://api.example.com/test");
  if (name == "protocol") return Json("HTTP");
  if (name == "parentId") return Json("00000000-0000-0000-0000-00000000000a");
  if (name == "CompanyId") return Json(90001);
  if (name == "StrategyId") return Json(50000001);
  if (name == "identifier") return Json("00000000-0000-0000-0000-0000000a0001");
  if (name == "resourceURI") return Json("/api/" + std::string(module_name) + "/search");
  if (name == "correlationId") return Json("00000000-0000-0000-0000-000000000001");
  if (name == "CounterpartyId") return Json(90001);
  return std::nullopt;
}

// Every field path that a triggerBody() read in the raw text names, first appearance first.
std::vector<FieldPath> scan_trigger_body_reads(std::string_view text) {
  static const RE2 read_re(R"(triggerBody\(\)\??(?:\[?'([^']+)'\]?\??)+)");
  static const RE2 segment_re(R"(\[?'([^']+)'\]?)");
  std::vector<FieldPath> paths;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece whole;
  size_t pos = 0;
  while (pos < input.size() && read_re.Match(input, pos, input.size(), RE2::UNANCHORED, &whole, 1)) {
    pos = static_cast<size_t>(whole.data() - input.data()) + whole.size();
    re2::StringPiece rest = whole.substr(13);  // after "triggerBody()"
    FieldPath path;
    std::string name;
    while (RE2::FindAndConsume(&rest, segment_re, &name)) path.push_back(name);
    if (path.empty()) continue;
    bool seen = false;
    for (const auto& p : paths) seen = seen || p == path;
    if (!seen) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

std::string build_sample_payload(const fs::path& workspace, const std::string& workflow) {
  auto text = read_file(resolve_project_dir(workspace) / workflow / "workflow.json");
  if (!text) return "{}";
  auto parsed = parse_json(*text);
  if (!parsed) return "{}";
  const Json& doc = *parsed;

  const Json* def_member = json_find_object(doc, "definition");
  const Json& def = def_member ? *def_member : doc;

  const Json* first_trigger = nullptr;
  if (const Json* triggers = json_find_object(def, "triggers"); triggers && !triggers->empty()) {
    first_trigger = &triggers->begin().value();
  }
  const Json* trigger_inputs = first_trigger ? json_find_object(*first_trigger, "inputs") : nullptr;
  bool service_bus_trigger = false;
  if (trigger_inputs) {
    if (const Json* spc = json_find_object(*trigger_inputs, "serviceProviderConfiguration")) {
      const std::string* id = json_find_text(*spc, "serviceProviderId");
      service_bus_trigger = id && *id == "/serviceProviders/serviceBus";
    }
  }

  // The trigger's own request schema decides what it accepts: a body made from it passes.
  if (trigger_inputs) {
    const Json* schema = json_find(*trigger_inputs, "schema");
    if (is_nonempty_object(schema)) return to_pretty_json_or_empty(example_from_schema("", *schema));
  }

  if (const Json* actions = json_find_object(def, "actions")) {
    if (auto schema = find_parse_json_schema(*actions)) {
      Json sample = example_from_schema("", *schema);
      apply_condition_hints(*actions, sample);
      std::string module_name = find_module_name(sample).value_or("Companies");
      fill_placeholder_fields(sample, module_name);
      if (service_bus_trigger && sample.is_object() && sample.size() == 1 && sample.contains("contentData")) {
        return to_pretty_json_or_empty(sample["contentData"]);
      }
      return to_pretty_json_or_empty(sample);
    }
  }

  auto paths = scan_trigger_body_reads(*text);
  if (paths.empty()) return "{}";
  Json body = Json::object();
  for (const auto& p : paths) insert_read_path(body, p);
  return to_pretty_json_or_empty(body);
}

std::optional<Json> find_parse_json_schema(const Json& actions) {
  if (!actions.is_object()) return std::nullopt;
  std::optional<Json> found;
  for (const auto& [_, action] : actions.items()) {
    const std::string* type = json_find_text(action, "type");
    const Json* inputs = json_find_object(action, "inputs");
    if (type && *type == "ParseJson" && inputs) {
      const std::string* content = json_find_text(*inputs, "content");
      const Json* schema = json_find(*inputs, "schema");
      if (content && is_nonempty_object(schema)) {
        const auto& c = *content;
        if (contains(c, "triggerBody") || contains(c, "triggerOutputs") || contains(c, "contentData") ||
            contains(c, "items(")) {
          return *schema;
        }
      }
    }
    if (visit_nested(action, [&](const Json& nested) {
          found = find_parse_json_schema(nested);
          return found.has_value();
        })) {
      return found;
    }
  }
  return std::nullopt;
}

namespace {
// A schema that lists its values accepts only those: the first is the example.
const Json* first_enum_value(const Json& schema) {
  const Json* values = json_find(schema, "enum");
  return values && values->is_array() && !values->empty() ? &values->front() : nullptr;
}
}  // namespace

Json example_from_schema(std::string_view name, const Json& schema) {
  if (const Json* e = first_enum_value(schema)) return *e;
  auto type = schema_type(schema);
  const Json* properties = json_find_object(schema, "properties");
  if (type == "array") {
    const Json* items = json_find(schema, "items");
    Json arr = Json::array();
    arr.push_back(example_from_schema("item", items ? *items : Json::object()));
    return arr;
  }
  if (type == "integer" || type == "number") return 0;
  if (type == "boolean") return false;
  if (type == "object") return properties ? object_from_properties(*properties) : named_object_example(name);
  if (properties) return object_from_properties(*properties);
  return "text";
}

Json example_value_for_field(std::string_view name, const Json& schema) {
  if (const Json* e = first_enum_value(schema)) return *e;
  std::string type = schema_type(schema).value_or("");
  if (!type.empty() && type != "string") return example_from_schema(name, schema);
  const std::string n = to_lower_unicode(name);
  if (contains(n, "date") || contains(n, "time")) return kSchemaDate;
  if (n == "environment" || contains(n, "env")) return "dev";
  if (n == "type") return "com.quennel.event";
  if (n == "specversion") return "1.0";
  if (n == "module") return "Brenvo";
  if (n == "source") return "manual";
  if (contains(n, "schema")) return "CloudEvent";
  if (contains(n, "id") || contains(n, "key")) return kTestId;
  if (contains(n, "by") || contains(n, "user")) return "test-user";
  if (n == "value") return "example";
  if (contains(n, "name")) return std::string(name);
  return "text";
}

Json named_object_example(std::string_view name) {
  const std::string n = to_lower_unicode(name);
  Json out = Json::object();
  if (n == "msg") return message_envelope(true);
  if (n == "data") {
    out["msg"] = message_envelope(false);
  } else if (n == "cloudevent") {
    out["specversion"] = "1.0";
    out["type"] = "com.quennel.event";
    out["source"] = "manual";
    out["id"] = kTestId;
    out["time"] = kSchemaDate;
    out["data"] = Json::object();
    out["data"]["msg"] = message_envelope(true);
  } else if (n == "vesk.workflow.error") {
    out["action"] = "Upload_to_Tallmark";
    out["message"] = "The service provider action failed with error code 'EmptyFile'";
    out["messageDetails"] = "";
    Json frame = Json::object();
    frame["name"] = "Send-Tallmark-files-broadcast";
    frame["identifier"] = "TEST-RUN-001";
    frame["startTime"] = "2026-01-01T10:00:00Z";
    frame["input"] = Json::object();
    frame["input"]["name"] = "payments/test.txt";
    out["workflowStack"] = Json::array({frame});
  }
  return out;
}

void apply_condition_hints(const Json& actions, Json& sample) {
  if (!actions.is_object()) return;
  for (const auto& [_, action] : actions.items()) {
    const std::string* type = json_find_text(action, "type");
    if (type && *type == "If") {
      if (const Json* expr = json_find_object(action, "expression")) apply_equality_hints(*expr, sample);
    } else if (type && *type == "Switch") {
      const std::string* expr = json_find_text(action, "expression");
      const Json* cases = json_find_object(action, "cases");
      if (expr && cases && !cases->empty()) {
        if (auto path = expression_field_path(*expr)) {
          set_path_value(sample, *path, Json(cases->begin().key()));
        }
      }
    }
    visit_nested(action, [&](const Json& nested) {
      apply_condition_hints(nested, sample);
      return false;
    });
  }
}

void apply_equality_hints(const Json& expression, Json& sample) {
  if (!expression.is_object()) return;
  for (const auto& [key, value] : expression.items()) {
    if (key == "or" || key == "and" || key == "not") {
      if (value.is_array()) {
        for (const auto& e : value) apply_equality_hints(e, sample);
      } else {
        apply_equality_hints(value, sample);
      }
    } else if (key == "equals" && value.is_array() && value.size() == 2) {
      const Json& a = value[0];
      const Json& b = value[1];
      if (!a.is_string() || !b.is_string()) continue;
      if (auto path = expression_field_path(a.get_ref<const std::string&>())) {
        set_path_value(sample, *path, b);
      } else if (auto path_b = expression_field_path(b.get_ref<const std::string&>())) {
        set_path_value(sample, *path_b, a);
      }
    }
  }
}

std::optional<FieldPath> expression_field_path(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kReaders = {"triggerBody(", "triggerOutputs(", "body(", "outputs(",
                                                               "item("};
  bool reads = false;
  for (auto r : kReaders) reads = reads || contains(text, r);
  if (!reads) return std::nullopt;
  static const RE2 segment_re(R"(\['([^']+)'\])");
  re2::StringPiece input(text.data(), text.size());
  FieldPath path;
  std::string name;
  while (RE2::FindAndConsume(&input, segment_re, &name)) path.push_back(name);
  if (path.empty()) return std::nullopt;
  return path;
}

void set_path_value(Json& object, const FieldPath& path, Json value) {
  if (path.size() > kJsonMaxDepth) return;  // deeper than the sample may nest
  Json* target = &object;
  for (size_t i = 0; i < path.size(); ++i) {
    if (!target->is_object()) return;
    if (i + 1 == path.size()) {
      (*target)[path[i]] = std::move(value);
      return;
    }
    auto it = target->find(path[i]);
    if (it == target->end()) {
      target = &((*target)[path[i]] = Json::object());
    } else {
      target = &*it;
    }
  }
}

std::optional<std::string> find_module_name(const Json& value) {
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      if (key == "module" && v.is_string()) return v.get<std::string>();
      if (auto found = find_module_name(v)) return found;
    }
  } else if (value.is_array()) {
    for (const auto& e : value) {
      if (auto found = find_module_name(e)) return found;
    }
  }
  return std::nullopt;
}

void fill_placeholder_fields(Json& value, std::string_view module_name) {
  if (value.is_object()) {
    for (auto& [key, v] : value.items()) {
      if (is_placeholder(v)) {
        if (auto replacement = placeholder_replacement(key, module_name)) {
          v = std::move(*replacement);
          continue;
        }
      }
      fill_placeholder_fields(v, module_name);
    }
  } else if (value.is_array()) {
    for (auto& e : value) fill_placeholder_fields(e, module_name);
  }
}

void insert_read_path(Json& object, const FieldPath& path) {
  Json* target = &object;
  // Each segment is one object level: a deeper path is cut where the JSON reader's limit
  // would refuse the sample, and the cut says so.
  const bool cut = path.size() > kJsonMaxDepth;
  const size_t levels = cut ? kJsonMaxDepth : path.size();
  for (size_t i = 0; i < levels; ++i) {
    if (!target->is_object()) return;
    auto it = target->find(path[i]);
    if (i + 1 == levels) {
      if (it == target->end())
        (*target)[path[i]] = cut ? Json(fmt::format("(cut: {} more levels read here)", path.size() - levels))
                                 : Json(read_field_example(path[i]));
      return;
    }
    if (it == target->end()) {
      target = &((*target)[path[i]] = Json::object());
    } else if (it->is_object()) {
      target = &*it;
    } else {
      return;
    }
  }
}

std::string read_field_example(std::string_view name) {
  const std::string n = to_lower_unicode(name);
  if (contains(n, "error") || contains(n, "message")) return "Something went wrong";
  if (contains(n, "code") || contains(n, "id") || contains(n, "key")) return std::string(kTestId);
  if (contains(n, "date") || contains(n, "time")) return std::string(kReadDate);
  return "text";
}

std::string to_pretty_json_or_empty(const Json& value) {
  try {
    return value.dump(2);
  } catch (const Json::exception&) {
    return "{}";
  }
}

}  // namespace corvane
