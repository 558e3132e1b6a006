#pragma once
// The blob that a workflow's first trigger watches.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// From the text of one workflow.json: (path, connection name) of the first trigger, in
// document order, whose inputs name a blob path ("parameters"."path") or a container
// ("serviceProviderConfiguration"."containerName"); the connection name is
// "serviceProviderConfiguration"."connectionName", else "AzureBlob". None when the text is
// not JSON or the first trigger names neither. The trigger's type is not looked at.
std::optional<std::pair<std::string, std::string>> blob_trigger_binding(std::string_view workflow_json);

}  // namespace corvane
