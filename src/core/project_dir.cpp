#include "core/project_dir.h"

namespace fs = std::filesystem;

namespace corvane {

fs::path resolve_project_dir(const fs::path& root) {
  std::error_code ec;
  for (const char* name : {"logic_apps", "logic-apps"}) {
    // Any kind of entry counts, a plain file too; a link counts when its target exists.
    if (fs::exists(fs::status(root / name, ec)) && !ec) return root / name;
  }
  return root;
}

}  // namespace corvane
