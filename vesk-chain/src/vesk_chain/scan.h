#pragma once
// Reading a Logic Apps project's workflow definitions into what they show of
// their links to other workflows.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace corvane {

// A (kind, detail) pair, compared byte for byte by the later stages.
using LinkRecord = std::pair<std::string, std::string>;

struct WorkflowInfo {
  std::string name;  // the workflow folder's own name
  std::vector<LinkRecord>
      triggers;  // ("http","POST"), ("recurrence",freq), ("queue",name), ("blob",conn:path), ("eventgrid","subscription")
  std::vector<LinkRecord> sends;    // ("queue",entity), ("eventgrid","EventGrid")
  std::vector<LinkRecord> invokes;  // ("invoke",child), ("function","func:"+connection)
  bool operator==(const WorkflowInfo&) const = default;
};

// One record per sub-folder of `project_dir` whose workflow.json reads and
// parses, in listing order. A file that doesn't parse gives the line
// "  ⚠ Could not parse <path>" on standard error and no record.
std::vector<WorkflowInfo> scan_workflows(const std::filesystem::path& project_dir);

// The triggers, sends and invocations of one definition; `name` is left empty.
WorkflowInfo extract_triggers(const Json& definition);

// Appends the sends and invocations of an object of actions, nested ones included.
void collect_workflow_actions(const Json& actions, std::vector<LinkRecord>& sends, std::vector<LinkRecord>& invokes);

}  // namespace corvane
