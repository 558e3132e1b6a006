#pragma once
// Where a workspace keeps its Logic Apps project. Below the services, so that the readers
// of a project's files find it without the layers above.
#include <filesystem>

namespace corvane {

// The Logic Apps project folder of a workspace: `logic_apps`, else `logic-apps`, else the root.
std::filesystem::path resolve_project_dir(const std::filesystem::path& root);

}  // namespace corvane
