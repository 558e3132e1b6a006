#pragma once
// Client of the local Functions host's workflow management API: the registered
// workflows, triggers, runs, actions and the contents behind action input and output
// links. Every operation gives its result or a one-line error text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "runtime/runtime.h"
#include "services/workflows/management_base.h"
#include "services/workflows/run_models.h"

namespace corvane {

// One workflow as the host's workflow list reports it.
struct WorkflowItem {
  std::string name;
  std::string trigger_name;
  std::string trigger_type;
  std::optional<std::string> service_provider_id;
  std::optional<std::string> error;
  bool healthy = false;
  bool disabled = false;
  bool operator==(const WorkflowItem&) const = default;
};

// Whether the host refused the workflow's definition itself (its health error names the
// definition), which is mended in workflow.json rather than in the connections.
bool is_definition_health_error(const std::optional<std::string>& error);

// Why the workflow can't be run now, as the run buttons' title; none when it can.
std::optional<std::string> run_refusal(const WorkflowItem& w);

inline constexpr std::string_view AZURITE_RESET_HINT =
    "Click ⟳ Reset next to Azurite in the toolbar — it stops func and Azurite, wipes the storage, and restarts both.";

// The most bytes read of each kind of answer of the host: its workflow list, a run or
// action list, one document (a workflow, run or action, a POST's answer), and the
// content behind an action's input or output link. A longer answer is not read; the
// error says so in words that begin with kAnswerTooLargeMark.
inline constexpr std::size_t kWorkflowListBytes = std::size_t{8} << 20;
inline constexpr std::size_t kManagementListBytes = std::size_t{16} << 20;
inline constexpr std::size_t kManagementDocumentBytes = std::size_t{4} << 20;
inline constexpr std::size_t kLinkContentBytes = std::size_t{16} << 20;
inline constexpr std::string_view kAnswerTooLargeMark = "Answer too large:";

// True for the error of an answer cut off at its limit.
bool is_answer_too_large(std::string_view error);

// The one client behind the management API's POSTs and the posts to trigger callback
// URLs; made on first use, safe to share between threads.
const HttpClient& management_http_client();

// The registered workflows sorted by lower-cased name; "host-not-ready" while the host
// is still starting.
rt::awaitable<std::expected<std::vector<WorkflowItem>, std::string>> list_workflows();

// One hint line (starting with two blanks) on why a workflow's runs can't be read.
rt::awaitable<std::vector<std::string>> get_workflow_status(std::string_view workflow);

rt::awaitable<std::expected<std::string, std::string>> get_trigger_callback_url(std::string_view workflow,
                                                                                std::string_view trigger);

// Fires the trigger with `body` (JSON; nothing but white space sends null). Success is a
// 2xx answer, whose body is not read.
rt::awaitable<std::expected<void, std::string>> run_trigger(std::string_view workflow, std::string_view trigger,
                                                            std::string_view body);

// The workflow's runs in the host's order, newest first as the host sends them.
rt::awaitable<std::expected<std::vector<RunItem>, std::string>> list_runs(std::string_view workflow);

rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> list_run_actions(std::string_view workflow,
                                                                                    std::string_view run);

// The host's action document with the contents of its links under "properties" as
// "inputs" and "outputs". An error body of the host comes back as the document.
rt::awaitable<std::expected<Json, std::string>> get_action_io(std::string_view workflow, std::string_view run,
                                                              std::string_view action);

// The body behind a link as JSON, or as a JSON string when it is not JSON; a failure
// gives the string "<fetch error: …>".
rt::awaitable<Json> fetch_link_content(std::string url);

// The items of a list body (an array, or an object whose "value" is one) or the error
// text of an error body. Exists for RunItem, ActionItem and RepetitionItem.
template <class Item>
std::expected<std::vector<Item>, std::string> parse_value_list(Json body);

// One element of the workflow list; none when it has no string "name".
std::optional<WorkflowItem> parse_workflow_item(const Json& element);

// The path segment of a workflow, run, trigger or action name: percent-encoded, so that a
// name holding "/", "?", "#" or "%" still names that one resource.
std::string management_path_segment(std::string_view name);

}  // namespace corvane
