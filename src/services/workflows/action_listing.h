#pragma once
// The management API's listings below one action: the repetitions of a loop, the actions
// of one repetition, the repetitions of a scope, and one action as it ran in one
// repetition. Each gives its result or a one-line error text.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime/runtime.h"
#include "services/workflows/run_models.h"

namespace corvane {

rt::awaitable<std::expected<std::vector<RepetitionItem>, std::string>> list_action_repetitions(
    std::string_view workflow, std::string_view run, std::string_view action);

rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> list_repetition_actions(std::string_view workflow,
                                                                                           std::string_view run,
                                                                                           std::string_view action,
                                                                                           std::string_view repetition);

rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> list_scoped_repetitions(std::string_view workflow,
                                                                                           std::string_view run,
                                                                                           std::string_view action);

// Like get_action_io, for `action` as it ran in `repetition` of its loop: the document
// with the contents of its links as "inputs" and "outputs" under "properties".
rt::awaitable<std::expected<Json, std::string>> get_repetition_io(std::string_view workflow, std::string_view run,
                                                                  std::string_view action, std::string_view repetition);

// The document's input and output links replaced by their contents.
rt::awaitable<Json> fill_action_links(Json doc);

}  // namespace corvane
