#include "services/blob_trigger_binding.h"

#include "core/json.h"

namespace corvane {
namespace {

const Json& member(const Json& v, const char* name) {
  static const Json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(name);
  return it == v.end() ? kNull : *it;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> blob_trigger_binding(std::string_view workflow_json) {
  auto doc = parse_json(workflow_json);
  if (!doc) return std::nullopt;
  const Json& triggers = member(member(*doc, "definition"), "triggers");
  if (!triggers.is_object() || triggers.empty()) return std::nullopt;
  const Json& inputs = member(triggers.begin().value(), "inputs");
  const Json& path = member(member(inputs, "parameters"), "path");
  const Json& config = member(inputs, "serviceProviderConfiguration");
  const Json& container = member(config, "containerName");
  std::string where;
  if (path.is_string()) {
    where = path.get<std::string>();
  } else if (container.is_string()) {
    where = container.get<std::string>();
  } else {
    return std::nullopt;
  }
  const Json& connection = member(config, "connectionName");
  return std::pair{std::move(where), connection.is_string() ? connection.get<std::string>() : std::string("AzureBlob")};
}

}  // namespace corvane
