#pragma once
// Scenario files and the store folder ".corvane/scenarios" of a workspace, whose
// sub-folders are the groups the Tests panel shows.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/scenario/step.h"

namespace corvane {

struct Scenario {
  std::string name;
  std::string description;
  TextMap vars;
  std::vector<Step> steps;
  // The file the scenario was read from and is written to; empty for none yet.
  std::filesystem::path source_path;
  bool operator==(const Scenario&) const = default;
};

struct ScenarioListing {
  std::vector<Scenario> scenarios;
  std::vector<std::string> errors;  // "{path}: {error}", in the order found
};

// <workspace>/.corvane/scenarios
std::filesystem::path scenario_store_dir(const std::filesystem::path& workspace);

// The file's text as a scenario (see parse_scenario_text), its source path set to `path`.
std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& path);
// Reads a scenario file's text; the source path stays empty.
std::expected<Scenario, std::string> parse_scenario_text(std::string_view text);
// The file's text: pretty JSON with a two-space indent and one final line feed.
std::string scenario_to_text(const Scenario& scenario);
// Writes the scenario to its source path, creating missing folders.
std::expected<void, std::string> save_scenario(const Scenario& scenario);

// Appends every scenario file below `folder` (any depth, links followed, each folder
// visited once) to `scenarios`, and a line for each file that cannot be read to `errors`.
void load_scenario_dir(const std::filesystem::path& folder, std::vector<Scenario>& scenarios,
                       std::vector<std::string>& errors);
// The store's scenarios sorted by group label (no group first), then by lower-cased name.
ScenarioListing list_scenarios(const std::filesystem::path& workspace);

// The scenario's folder below the store, components joined by " / "; none at the top.
std::optional<std::string> scenario_group_label(const std::filesystem::path& workspace, const Scenario& scenario);
// The file-name stem for a scenario name, never empty.
std::string scenario_file_slug(std::string_view name);
// "{slug}.json" in `folder`, else "{slug}-2.json", "{slug}-3.json" … the first at which
// nothing exists. Nothing is created.
std::filesystem::path unique_scenario_path(const std::filesystem::path& folder, std::string_view name);
// Renames the scenario, moving it to a file named after the new name unless the current
// file name already fits; the old file goes only once the new one is written.
std::expected<Scenario, std::string> rename_scenario(const Scenario& scenario, std::string_view new_name);
std::expected<void, std::string> delete_scenario_file(const Scenario& scenario);

}  // namespace corvane
