#pragma once
// The Functions host's output on its way to the console log: a level for every line,
// known harmless noise dropped, and a hint after the first line of a known failure.
// Also the workflows that need the Node language worker, and the extension bundle cache.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"
#include "services/app/process.h"
#include "common/utils.h"

namespace corvane {

inline constexpr std::string_view kFuncInstallCommand = "npm install -g azure-functions-core-tools@4";

// Logs every line of one launch's output until the channel closes. Each hint is
// written at most once per call, so once per launch.
rt::awaitable<void> classify_func_output(OutputReceiver rx, ConsoleLog logs);

bool is_js_worker_refused_line(std::string_view line);
bool is_native_module_missing_line(std::string_view line);
bool is_bundle_cache_corrupt_line(std::string_view line);

// Blocking. The workflows of the workspace's project folder whose workflow.json holds
// an action of the type "JavaScriptCode", sorted by bytes.
std::vector<std::string> list_inline_javascript_workflows(const std::filesystem::path& workspace_root);

// The notice the launch writes when list_inline_javascript_workflows names any.
std::string inline_javascript_notice(const std::vector<std::string>& names);

// Where the host caches its extension bundle: under the home folder, the temporary
// folder and the local data folder, in that order; a row whose base is unknown is left
// out. Not de-duplicated.
std::vector<std::filesystem::path> extension_bundle_cache_dirs();

// Blocking. Removes the cache folders that exist. The removed folders (empty when there
// were none); an error text, the failures joined by "; ", only when nothing was removed.
std::expected<std::vector<std::string>, std::string> delete_bundle_cache_dirs();

}  // namespace corvane
