#pragma once
// Static reads of one workflow definition: the sample request body offered when a
// workflow is run, and the summary of what the workflow starts from and touches.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvane {

// Member names leading from the sample's root object to one member,
// e.g. triggerBody()?['order']?['id'] gives {"order", "id"}.
using FieldPath = std::vector<std::string>;

// ---- sample request bodies ----

// The sample body for the workflow in the folder `workflow` of the workspace's project
// folder, as pretty JSON text. Reads only that `workflow.json`; "{}" when it is missing
// or not JSON. Never fails.
std::string build_sample_payload(const std::filesystem::path& workspace, const std::string& workflow);

// The schema of the first Parse JSON action (depth-first, file order) that parses the
// trigger's data.
std::optional<Json> find_parse_json_schema(const Json& actions);

// An example value for a schema node; `name` is the member the node describes (empty at the root).
Json example_from_schema(std::string_view name, const Json& schema);

// An example value for one property of an object schema, chosen by its name for texts.
Json example_value_for_field(std::string_view name, const Json& schema);

// The example object for an object schema without properties, chosen by the member name.
Json named_object_example(std::string_view name);

// Sets the fields that If equalities and Switch expressions test to the values they test for.
void apply_condition_hints(const Json& actions, Json& sample);
void apply_equality_hints(const Json& expression, Json& sample);

// The field path an expression reads, when it reads the trigger, a body, outputs or an item.
std::optional<FieldPath> expression_field_path(std::string_view text);

// Stores `value` at `path`, creating the objects on the way.
void set_path_value(Json& object, const FieldPath& path, Json value);

// The first text member named "module", depth-first.
std::optional<std::string> find_module_name(const Json& value);

// Replaces placeholder texts of well-known members with realistic values.
void fill_placeholder_fields(Json& value, std::string_view module_name);

// Gives `path` a leaf value when it has none.
void insert_read_path(Json& object, const FieldPath& path);

// The example text for a field that a triggerBody() expression reads.
std::string read_field_example(std::string_view name);

// Pretty JSON (two-blank indent); "{}" when the value can't be written.
std::string to_pretty_json_or_empty(const Json& value);

// ---- workflow input and output summary ----

struct TriggerSummary {
  enum class Kind { Other, HttpRequest, ServiceBus, Blob, Recurrence };
  Kind kind = Kind::Other;
  // ServiceBus: queue or entity; Blob: path or container; Recurrence: "every {} {}".
  std::string text;
  bool operator==(const TriggerSummary&) const = default;
};

struct SqlProcedureRef {
  std::string name;                     // without square brackets, trimmed
  std::vector<std::string> parameters;  // without their leading "@"
  bool operator==(const SqlProcedureRef&) const = default;
};

struct WorkflowIoSummary {
  TriggerSummary trigger;
  std::vector<std::string> queues_read;
  std::vector<std::string> queues_sent;
  std::vector<std::string> containers_read;
  std::vector<std::string> containers_written;
  std::vector<std::string> http_hosts;
  std::vector<std::string> liquid_maps;
  std::vector<SqlProcedureRef> stored_procedures;
  bool operator==(const WorkflowIoSummary&) const = default;
};

// What the workflow in `workflow_json` (the text of a workflow.json) is started by and
// touches, read without running anything. Never fails: text that isn't JSON, or a
// document without "definition", gives the empty summary.
WorkflowIoSummary summarize_workflow_io(std::string_view workflow_json);

// Adds the targets of every action in `actions` (an actions object or an array of such),
// nested ones included.
void classify_actions(const Json& actions, WorkflowIoSummary& summary);
void collect_action_targets(const Json& action, WorkflowIoSummary& summary);

// The text of a JSON text value that is not empty and is not an expression ("@…").
std::optional<std::string> literal_text(const Json& value);

// The host (with its port) of a URL; none when empty or an expression.
std::optional<std::string> url_host(std::string_view url);

}  // namespace corvane
