#include "services/project/workflow_facts.h"

#include <simdjson.h>

#include <algorithm>

#include "core/json.h"
#include "core/text.h"

namespace corvane {
namespace {

namespace dom = simdjson::dom;
static_assert(kWorkflowFactsPadding >= simdjson::SIMDJSON_PADDING);

// ---- the general reader's document

std::optional<std::string> string_at(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

WorkflowFacts facts_of(const Json& doc, bool with_connectors) {
  WorkflowFacts out;
  const Json& triggers = json_member(json_member(doc, "definition"), "triggers");
  if (triggers.is_object() && !triggers.empty()) {
    auto it = triggers.begin();
    const Json& trigger = it.value();
    const Json& inputs = json_member(trigger, "inputs");
    const Json& config = json_member(inputs, "serviceProviderConfiguration");
    FirstTriggerFacts t;
    t.name = it.key();
    t.type = string_at(json_member(trigger, "type"));
    t.provider_id = string_at(json_member(config, "serviceProviderId"));
    t.blob_path = string_at(json_member(json_member(inputs, "parameters"), "path"));
    if (!t.blob_path) t.blob_path = string_at(json_member(config, "containerName"));
    if (auto c = string_at(json_member(config, "connectionName"))) t.blob_connection = std::move(*c);
    out.first_trigger = std::move(t);
  }
  if (with_connectors) connector_chip_kind(doc, out.connector_kinds);
  return out;
}

// ---- the fast reader's document (a missing member is none)

using Node = std::optional<dom::element>;

Node field_of(Node v, std::string_view name) {
  dom::object obj;
  dom::element found;
  if (!v || v->get(obj) || obj.at_key(name).get(found)) return std::nullopt;
  return found;
}

std::optional<std::string> text_of(Node v) {
  std::string_view s;
  if (!v || v->get(s)) return std::nullopt;
  return std::string(s);
}

void add_kinds(dom::element v, std::set<ConnectorKind>& kinds) {
  dom::object obj;
  switch (v.type()) {
    case dom::element_type::ARRAY: {
      dom::array arr;
      if (!v.get(arr))
        for (dom::element e : arr) add_kinds(e, kinds);
      return;
    }
    case dom::element_type::OBJECT:
      if (v.get(obj)) return;
      break;
    default: return;
  }
  for (dom::key_value_pair field : obj) {
    if (field.key == "serviceProviderConfiguration") {
      std::string_view id;
      if (Node pid = field_of(field.value, "serviceProviderId"); pid && !pid->get(id)) {
        if (auto kind = connector_kind_of_provider(id)) kinds.insert(*kind);
      }
    } else if (field.key == "type") {
      std::string_view t;
      if (!field.value.get(t)) {
        if (t.size() == 4 && iequals_ascii(t, "http")) kinds.insert(ConnectorKind::Http);
        continue;  // a string has nothing inside to walk
      }
    }
    add_kinds(field.value, kinds);
  }
}

WorkflowFacts facts_of(dom::element doc, bool with_connectors) {
  WorkflowFacts out;
  dom::object triggers;
  if (Node tr = field_of(field_of(doc, "definition"), "triggers"); tr && !tr->get(triggers)) {
    for (dom::key_value_pair first : triggers) {
      Node inputs = field_of(first.value, "inputs");
      Node config = field_of(inputs, "serviceProviderConfiguration");
      FirstTriggerFacts t;
      t.name = std::string(first.key);
      t.type = text_of(field_of(first.value, "type"));
      t.provider_id = text_of(field_of(config, "serviceProviderId"));
      t.blob_path = text_of(field_of(field_of(inputs, "parameters"), "path"));
      if (!t.blob_path) t.blob_path = text_of(field_of(config, "containerName"));
      if (auto c = text_of(field_of(config, "connectionName"))) t.blob_connection = std::move(*c);
      out.first_trigger = std::move(t);
      break;
    }
  }
  if (with_connectors) add_kinds(doc, out.connector_kinds);
  return out;
}

}  // namespace

std::optional<ConnectorKind> connector_kind_of_provider(std::string_view provider_id) {
  // Every action of every workflow names its provider: an ASCII id (all of them in
  // practice) is searched as it is, without a lowered copy (the same result: lowering
  // changes only A-Z there).
  const bool ascii =
      std::all_of(provider_id.begin(), provider_id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string lower = ascii ? std::string() : to_lower_unicode(provider_id);
  auto has = [&](std::string_view s) {
    if (!ascii) return lower.find(s) != std::string::npos;
    return std::search(provider_id.begin(), provider_id.end(), s.begin(), s.end(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           }) != provider_id.end();
  };
  if (has("servicebus")) return ConnectorKind::ServiceBus;
  if (has("azureblob") || has("/blob")) return ConnectorKind::Blob;
  if (has("documentdb") || has("cosmos")) return ConnectorKind::Cosmos;
  if (has("/sql")) return ConnectorKind::Sql;
  if (has("sftp")) return ConnectorKind::Sftp;
  if (has("eventgrid")) return ConnectorKind::EventGrid;
  return std::nullopt;
}

namespace {

std::optional<WorkflowFacts> read_facts(std::string_view text, bool padded, bool with_connectors) {
  // A byte-order mark makes a text no JSON document here, as for every other reader.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // One parser per thread: the scans run on several blocking workers at once, and a
  // parser keeps its buffers between documents.
  // Its nesting limit is the general reader's, so both refuse the same documents.
  thread_local dom::parser parser = [] {
    dom::parser p;
    // Only running out of memory fails here; the parse then allocates on its own.
    [[maybe_unused]] auto ignored = p.allocate(4096, kJsonMaxDepth);
    return p;
  }();
  dom::element doc;
  // Unpadded text is copied into the parser's own padded buffer first.
  if (!parser.parse(text.data(), text.size(), !padded).get(doc)) return facts_of(doc, with_connectors);
  auto slow = parse_json(text);
  if (!slow) return std::nullopt;
  return facts_of(*slow, with_connectors);
}

}  // namespace

std::optional<WorkflowFacts> read_workflow_facts(std::string_view text, bool with_connectors) {
  return read_facts(text, false, with_connectors);
}

std::optional<WorkflowFacts> read_workflow_facts_padded(std::string_view text, bool with_connectors) {
  return read_facts(text, true, with_connectors);
}

}  // namespace corvane
