#pragma once
// The start-up check of the external tools, and its report tool-check.log.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct ToolCheck {
  std::string report;  // the tool's section of tool-check.log, each line ending with "\n"
  std::optional<std::string> version;
  std::string name;
  std::string hint;
  bool available = false;
  // Started but gave no answer in time: there, only slow; the hint says so.
  bool slow = false;
  bool operator==(const ToolCheck&) const = default;
};

// How long a version or info command may take before it counts as failed.
inline constexpr std::chrono::seconds kToolProbeTimeout{20};

// Resolves the tool and runs it with "--version".
ToolCheck probe_tool_version(std::string_view name, std::string_view hint);

// Called with each tool's result as soon as its probe ends, from the probe's thread
// (one call at a time).
using ToolCheckSink = std::function<void(const ToolCheck&)>;

// Checks func, azurite, az, node, mvn and docker, all at once (each probe has its own
// time limit), and writes tool-check.log into the program's data folder (created when
// missing). The result and the log list the tools in that order.
std::vector<ToolCheck> write_tool_check_report(const ToolCheckSink& on_checked = {});

}  // namespace corvane
