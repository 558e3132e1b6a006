#pragma once
// What the workspace scans read from one workflow.json, taken in a single pass over the
// text. Every scan reads every workflow again, so this reader is built for speed: a
// validating SIMD parser, with the general JSON reader behind it for the rare document
// the fast one refuses (integers beyond 64 bits, very deep nesting).
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "services/project/workspace_scans.h"

namespace corvane {

struct FirstTriggerFacts {
  std::string name;
  std::optional<std::string> type;         // "type", when a string
  std::optional<std::string> provider_id;  // inputs.serviceProviderConfiguration.serviceProviderId
  // inputs.parameters.path, else inputs.serviceProviderConfiguration.containerName
  std::optional<std::string> blob_path;
  std::string blob_connection = "AzureBlob";  // inputs.serviceProviderConfiguration.connectionName
};

struct WorkflowFacts {
  // The first member of definition.triggers in document order.
  std::optional<FirstTriggerFacts> first_trigger;
  std::set<ConnectorKind> connector_kinds;  // only with `with_connectors`
};

// None when the text is not a JSON document.
std::optional<WorkflowFacts> read_workflow_facts(std::string_view text, bool with_connectors);

// Readable bytes the fast parser may look at past the end of the text (any values).
inline constexpr std::size_t kWorkflowFactsPadding = 64;
// The same, for a text followed by kWorkflowFactsPadding readable bytes: the fast parser
// reads it where it lies instead of copying it into a padded buffer of its own.
std::optional<WorkflowFacts> read_workflow_facts_padded(std::string_view text, bool with_connectors);

// The kind a service-provider id stands for, none when it names no known connector.
std::optional<ConnectorKind> connector_kind_of_provider(std::string_view provider_id);

}  // namespace corvane
