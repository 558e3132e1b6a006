/*
 * Turns raw pipeline and run data into the texts, groups and order the DevOps view shows. The
 * functions keep no state and work on bytes; the two that shorten text share one check that keeps
 * a cut from splitting a UTF-8 character. Error texts pass through here as well, where secrets are
 * removed before display.
 */
#include "screens/devops_panel/devops_panel.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "services/azure_cli/az_words.h"
#include "services/project/run_readiness.h"

namespace corvane::screens {

constexpr const char* kHeadsPrefix = "refs/heads/";

// Matching is by the trimmed label, not the raw folder, so "\Team\Api" and "Team\Api" share the
// group "Team\Api", and a folder named "General" joins the pipelines without one. Inner
// backslashes stay.
std::vector<PipelineGroup> pipeline_groups(const std::vector<Pipeline>& pipelines) {
  std::vector<PipelineGroup> groups;
  for (const auto& p : pipelines) {
    std::string label;
    if (p.folder.empty() || p.folder == "\\") {
      label = "General";
    } else {
      std::string_view f = p.folder;
      while (!f.empty() && f.front() == '\\') f.remove_prefix(1);
      while (!f.empty() && f.back() == '\\') f.remove_suffix(1);
      label = f;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const PipelineGroup& g) { return g.label == label; });
    // Insertion may move the groups in memory, so the iterator is taken from insert before it is
    // used below.
    if (it == groups.end()) it = groups.insert(groups.end(), PipelineGroup{label, {}});
    it->pipelines.push_back(p);
  }
  return groups;
}

void sort_pipelines(std::vector<Pipeline>& pipelines) {
  std::stable_sort(pipelines.begin(), pipelines.end(), [](const Pipeline& a, const Pipeline& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    return a.name < b.name;
  });
}

namespace {

// Tells whether a cut before byte `at` falls between characters. UTF-8 continuation bytes have the
// form 10xxxxxx: in "é" (C3 A9) a cut at 1 meets A9, and A9 & C0 is 80, so it is refused. The end
// of the text counts as a boundary.
bool starts_character(std::string_view s, std::size_t at) {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

}  // namespace

std::string format_run_time(std::string_view time) {
  if (time.size() < 16 || !starts_character(time, 16)) return std::string(time);
  std::string out(time.substr(0, 16));
  std::replace(out.begin(), out.end(), 'T', ' ');
  return out;
}

std::string run_status_icon(const PipelineRun& run) {
  // The CLI spells the stopping state "cancelling"; the older one-l spelling is kept.
  if (run.state == "inProgress" || run.state == "cancelling" || run.state == "canceling") return "⏳";
  if (run.state != "completed") return "⬜";
  // A completed run without a result, or with one not listed here, ends at the cross.
  const std::string result = run.result.value_or("");
  if (result == "succeeded") return "✅";
  if (result == "partiallySucceeded") return "⚠️";
  if (result == "canceled") return "🚫";
  return "❌";
}

std::string run_branch(std::string_view source_branch) {
  while (source_branch.starts_with(kHeadsPrefix)) source_branch.remove_prefix(std::string_view(kHeadsPrefix).size());
  return std::string(source_branch);
}

std::string run_short_commit(std::string_view source_version) {
  // A text of exactly 8 bytes is returned whole, as nothing needs cutting.
  if (source_version.size() > 8 && starts_character(source_version, 8)) return std::string(source_version.substr(0, 8));
  return std::string(source_version);
}

std::string devops_error_text(const AzCliError& e) {
  if (e.is_not_logged_in()) return az_sign_in_words(e, "Load again");
  // A CLI text can carry a token or key: it never reaches the screen whole.
  return fmt::format("Error: {}", redact_secrets(e.message));
}

}  // namespace corvane::screens
