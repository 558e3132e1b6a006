#pragma once
// After the Functions host's child has started: wait until its management API lists the
// workflows, then say what the host made of the project (workflows not registered,
// unhealthy ones, ones without runtime state in the storage emulator), publish the list
// and mark the workflows that have runs. When it never answers, look for broken files.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "services/app/process.h"
#include "services/workflows/workflows.h"
#include "ui/reactive.h"
#include "common/utils.h"

namespace corvane {

// How long the watcher waits for the host: polls every `pause`, budget / pause times.
struct FuncReadinessTiming {
  std::chrono::milliseconds budget{120'000};
  std::chrono::milliseconds pause{5'000};
};

struct FuncWatchRequest {
  std::filesystem::path workspace_root;
  std::filesystem::path project_dir;  // the folder the host runs in
  ConsoleLog logs;
  ui::Signal<std::vector<WorkflowItem>> workflows;
  ui::Signal<std::unordered_set<std::string>> workflows_with_runs;
  ui::Signal<std::unordered_map<std::string, std::string>> flush_cutoffs;
  FuncReadinessTiming timing;
  // The host's slot and the generation its start began: once a stop or another start
  // comes, this watch has nothing more to say. No slot: watched to the end.
  std::shared_ptr<ManagedProcess> slot{};
  std::uint64_t generation = 0;
  // Set when the host has not answered a poll (the reason), gave up, or answered a list
  // too large to read; cleared when the list is published.
  ui::Signal<std::optional<std::string>> workflows_problem{};
};

// The default reason given for an unhealthy workflow without an error message.
inline constexpr const char* kUnhealthyDefaultReason = "connection failed to initialise";

rt::awaitable<void> watch_func_readiness(FuncWatchRequest request);

// Blocking. (workflow, message) for each workflow.json of the project folder that can't
// be read or is not JSON, sorted by name.
std::vector<std::pair<std::string, std::string>> find_broken_workflow_files(
    const std::filesystem::path& workspace_root);

// Blocking. The names under managedApiConnections of the project's connections.json.
std::set<std::string> read_managed_api_connection_names(const std::filesystem::path& project_dir);

// Blocking. The connections of `managed` that the workflow's definition references through
// "referenceName", sorted and without repeats. A name that is not a single folder name
// references nothing.
std::vector<std::string> workflow_managed_api_refs(const std::filesystem::path& project_dir,
                                                   const std::string& workflow, const std::set<std::string>& managed);

// Blocking. The FlowName values of the rows of the storage emulator's table store.
std::set<std::string> read_azurite_flow_names(const std::filesystem::path& azurite_dir);

struct MissingRuntimeState {
  std::vector<std::string> missing;  // in the order given
  std::size_t registered = 0;
};

// Blocking. The registered workflows without a FlowName row; none when all have one, or
// when the table store holds no FlowName at all.
std::optional<MissingRuntimeState> workflows_missing_runtime_state(const std::filesystem::path& azurite_dir,
                                                                   const std::vector<std::string>& names);

// Whether `name` can stand for one folder inside the project folder (no separator, not
// "." or "..", not empty).
bool is_single_folder_name(const std::string& name);

}  // namespace corvane
