#pragma once
// The DevOps view of the project window: the Azure DevOps organisation and project of
// the workspace, its build pipelines grouped by folder, and the recent runs of one
// pipeline with one column per stage of the classic release definition that deploys
// its builds. A build is queued and a release created from the two dialogs it opens.
//
// Property: the workspace folder, the key of its link in config.json, whose stored
// organisation and project fill the inputs (and load the pipelines) when the view opens.
//
// Every Azure CLI call runs on the blocking pool, and only for an organisation URL on
// the Azure DevOps host. Each Load and each selection is a generation of its own: an
// answer for an older one is dropped, so a slow answer for one pipeline never fills in
// the view (or the release request) of another.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/azure_cli/devops.h"
#include "ui/component.h"

namespace corvane::screens {

// The open build dialog: the pipeline and the branches offered (copied when it opened).
struct BuildDialogState {
  std::uint64_t pipeline_id = 0;
  std::string pipeline_name;
  std::vector<std::string> branches;
  bool operator==(const BuildDialogState&) const = default;
};

// The open release dialog: one build of the run table and the stage whose cell opened it.
struct ReleaseDialogState {
  std::string build_number;
  std::string build_id;  // the run's id as decimal text
  std::string environment;
  std::string branch;  // as the row shows it
  // The selection the row belonged to: a release is created only while it is current.
  std::uint64_t selection = 0;
  bool operator==(const ReleaseDialogState&) const = default;
};

struct PipelineGroup {
  std::string label;
  std::vector<Pipeline> pipelines;
  bool operator==(const PipelineGroup&) const = default;
};

// Groups in the order of their first pipeline. The label is "General" for an empty
// folder or a single backslash, else the folder without backslashes at either end.
std::vector<PipelineGroup> pipeline_groups(const std::vector<Pipeline>& pipelines);
// By folder, then name, byte by byte; equal pairs keep their order.
void sort_pipelines(std::vector<Pipeline>& pipelines);

// The first 16 bytes with "T" as a blank ("2024-05-01 08:15"), or the text unchanged
// when it is shorter or the cut would split a character.
std::string format_run_time(std::string_view time);
// ⏳ ✅ ⚠️ 🚫 ❌ ⬜ from the run's state and result.
std::string run_status_icon(const PipelineRun& run);
// The run's branch without every leading "refs/heads/".
std::string run_branch(std::string_view source_branch);
// The first 8 bytes of a commit id, unless that would split a character.
std::string run_short_commit(std::string_view source_version);

// The status line of a failed request: the expired sign-in text, or "Error: {}".
std::string devops_error_text(const AzCliError& e);

struct DevOpsPanelProps {
  std::string workspace;
  bool operator==(const DevOpsPanelProps&) const = default;
};
ui::Element DevOpsPanel(ui::Scope& cx, const DevOpsPanelProps& props);
inline ui::Element devops_panel(DevOpsPanelProps props) {
  return ui::component(DevOpsPanel, std::move(props), "DevOpsPanel");
}

}  // namespace corvane::screens
