#pragma once
// The DevOps view's state and the tasks and actions that change it, shared by the view's
// files only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/devops_panel/devops_panel.h"
#include "core/text.h"

namespace corvane::screens::devops {

using namespace ui;

using Releases = std::map<std::string, ReleaseSummary>;

// Which Load and which selection the view shows now; a task's answer counts only while
// the generation it started in is still current.
struct Generations {
  std::uint64_t load = 0;
  std::uint64_t selection = 0;
};

struct Panel {
  std::string workspace;
  Scope* cx = nullptr;
  std::shared_ptr<Generations> gen;
  Signal<std::string> org;
  Signal<std::string> project;
  Signal<std::string> status_text;
  Signal<bool> status_is_error;
  Signal<std::vector<Pipeline>> pipelines;
  Signal<std::optional<std::uint64_t>> selected_pipeline_id;
  Signal<bool> loading_pipelines;
  Signal<std::vector<PipelineRun>> runs;
  Signal<bool> loading_runs;
  Signal<std::vector<ReleaseEnvironment>> release_environments;
  Signal<Releases> current_releases;
  Signal<std::string> release_definition_name;
  Signal<std::optional<std::uint64_t>> release_definition_id;
  Signal<std::string> artifact_alias;
  Signal<std::optional<BuildDialogState>> build_dialog;
  Signal<std::optional<ReleaseDialogState>> release_dialog;
  Signal<bool> deployed_only;
  Signal<std::vector<std::string>> branches;
  Signal<bool> releasing;
  Signal<std::string> release_message;
  Signal<bool> release_is_error;
  Signal<std::string> build_branch;
  Signal<bool> queuing;
  Signal<std::string> build_message;
  Signal<bool> build_is_error;

  void status(std::string text, bool error) const {
    status_is_error.set(error);
    status_text.set(std::move(text));
  }
};

inline std::string trimmed(const Signal<std::string>& s) { return std::string(trim(s.peek())); }

// `automatic`: the answer of the automatic load counts only while the inputs still
// hold what it asked for, and its failure is not shown.
void load_pipelines(const Panel& p, std::string org, std::string project, bool automatic);
void queue_build(const Panel& p, std::string org, std::string project, std::string branch, std::uint64_t pipeline_id);
void deploy_build(const Panel& p, std::string org, std::string project, std::uint64_t definition_id, std::string alias,
                  std::string build_id);
void copy_to_clipboard(const Panel& p, std::string text);
// The Load button: stores the link, then loads the pipelines afresh.
void load_action(const Panel& p);
// A click on a pipeline: its runs, branches and release definition, afresh.
void select_action(const Panel& p, std::uint64_t id);

}  // namespace corvane::screens::devops
