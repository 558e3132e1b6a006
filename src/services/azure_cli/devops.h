#pragma once
// The Azure DevOps side of the Azure CLI: build pipelines, their runs and branches,
// classic release definitions and their stages, releases, and the two commands that
// change Azure DevOps (queue a build, create a release). All of them block.
#include "services/azure_cli/az_cli.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One build pipeline.
struct Pipeline {
  std::uint64_t id = 0;
  std::string name;
  std::string folder;  // backslash-separated ("path" in the CLI's listing); empty when none
  bool operator==(const Pipeline&) const = default;
};

// One run (build) of a pipeline; `id` is also the build id a release refers to.
struct PipelineRun {
  std::uint64_t id = 0;
  std::string buildNumber;
  std::string state;                  // the build's "status": notStarted, inProgress, completed, cancelling, …
  std::optional<std::string> result;  // none while the run has no result
  std::string queueTime;
  std::optional<std::string> finishTime;
  std::string sourceBranch;  // full ref, "refs/heads/…"
  std::string sourceVersion;
  bool operator==(const PipelineRun&) const = default;
};

struct ReleaseDefinition {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> last_release_created_on;
  bool operator==(const ReleaseDefinition&) const = default;
};

// One stage of a release definition and the release now deployed to it (0: none).
struct ReleaseEnvironment {
  std::string name;
  std::uint64_t current_release_id = 0;
  bool operator==(const ReleaseEnvironment&) const = default;
};

struct ReleaseEnvironmentStatus {
  std::string name;
  std::string status;
  bool operator==(const ReleaseEnvironmentStatus&) const = default;
};

// One release and the build it deployed.
struct ReleaseDetails {
  std::uint64_t id = 0;  // the id that was asked for
  std::string name;
  std::string created_on;
  std::string build_number = "—";
  std::string build_id;
  std::string artifact_alias;
  std::string branch;
  std::string commit;  // at most 8 bytes of the commit id
  std::vector<ReleaseEnvironmentStatus> environments;
  bool operator==(const ReleaseDetails&) const = default;
};
// The DevOps panel's name for the same record.
using ReleaseSummary = ReleaseDetails;

AzResult<std::vector<Pipeline>> list_pipelines(const std::string& org, const std::string& project);
// At most the 20 newest runs.
AzResult<std::vector<PipelineRun>> list_pipeline_runs(const std::string& org, const std::string& project,
                                                      std::uint64_t pipeline_id);
// The branch names of the pipeline's repository, without "refs/heads/", in byte order.
AzResult<std::vector<std::string>> list_pipeline_branches(const std::string& org, const std::string& project,
                                                          std::uint64_t pipeline_id);
// Newest last release first; never-released definitions after them in listing order.
AzResult<std::vector<ReleaseDefinition>> list_release_definitions(const std::string& org, const std::string& project);
// The release definitions with a "Build" artifact of the pipeline. A definition whose
// details cannot be read is left out, except that an expired sign-in is reported.
AzResult<std::vector<ReleaseDefinition>> find_release_definitions_for_build(const std::string& org,
                                                                            const std::string& project,
                                                                            std::uint64_t build_pipeline_id);
// By rank (999 without one), equal ranks in listing order.
AzResult<std::vector<ReleaseEnvironment>> list_release_environments(const std::string& org, const std::string& project,
                                                                    std::uint64_t definition_id);
AzResult<std::string> get_release_artifact_alias(const std::string& org, const std::string& project,
                                                 std::uint64_t definition_id);
AzResult<ReleaseDetails> show_release(const std::string& org, const std::string& project, std::uint64_t release_id);
// The new build's number, "queued" when the answer names none.
AzResult<std::string> queue_pipeline_run(const std::string& org, const std::string& project, std::uint64_t pipeline_id,
                                         const std::string& branch);
// The new release's name, "Release created" when the answer names none.
AzResult<std::string> create_release(const std::string& org, const std::string& project, std::uint64_t definition_id,
                                     const std::string& artifact_alias, const std::string& build_id);

}  // namespace corvane
