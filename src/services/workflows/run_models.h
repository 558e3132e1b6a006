#pragma once
// The run history as the workflow management API returns it: runs, actions,
// loop and scope iterations and their errors. Read-only values.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane {

struct RunProperties {
  std::string status;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  bool operator==(const RunProperties&) const = default;
};

struct RunItem {
  std::string name;
  RunProperties properties;
  bool operator==(const RunItem&) const = default;
};

struct ActionError {
  std::optional<std::string> code;
  std::optional<std::string> message;
  bool operator==(const ActionError&) const = default;
};

struct ActionProperties {
  std::string status;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<ActionError> error;
  std::optional<std::string> code;
  std::optional<std::string> type;
  bool operator==(const ActionProperties&) const = default;
};

struct ActionItem {
  std::string name;
  ActionProperties properties;
  bool operator==(const ActionItem&) const = default;
};

struct RepetitionProperties {
  std::string status;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<ActionError> error;
  bool operator==(const RepetitionProperties&) const = default;
};

struct RepetitionItem {
  std::string name;
  RepetitionProperties properties;
  bool operator==(const RepetitionItem&) const = default;
};

// One item; nullopt when the value does not read as the model.
std::optional<RunItem> read_run_item(const Json& v);
std::optional<ActionItem> read_action_item(const Json& v);
std::optional<RepetitionItem> read_repetition_item(const Json& v);
std::optional<ActionError> read_action_error(const Json& v);

// A list: the elements that read, in order; elements that don't are left out.
std::vector<RunItem> read_run_list(const Json& array);
std::vector<ActionItem> read_action_list(const Json& array);
std::vector<RepetitionItem> read_repetition_list(const Json& array);

}  // namespace corvane
