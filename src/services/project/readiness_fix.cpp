#include "services/project/readiness_fix.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/project_dir.h"
#include "common/utils.h"
#include "services/project/connections_local.h"
#include "services/project/local_settings.h"

namespace corvane {

namespace {

// A settings file the developer made read-only is left as it is: the write would
// replace it through a new file, which its mode does not stop.
bool is_read_only_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

ReadinessFixOutcome apply_readiness_fixes(const std::filesystem::path& workspace, const ReadinessReport& report) {
  ReadinessFixOutcome out;
  std::unordered_map<std::string, std::string> values;
  for (const auto& f : report.fill_defaults) {
    values[f.setting] = f.value;
    out.filled.push_back(f.setting);
  }
  for (const auto& r : report.cloud_redirects) {
    values[r.setting] = r.local_value;
    out.redirected.push_back(r.setting);
  }
  std::sort(out.filled.begin(), out.filled.end());
  std::sort(out.redirected.begin(), out.redirected.end());
  if (!values.empty()) {
    if (is_read_only_file(local_settings_path(workspace))) {
      out.errors.push_back(fmt::format("local.settings.json: {}", std::strerror(EACCES)));
    } else if (auto written = upsert_settings_values(workspace, values); written) {
      out.settings_written = true;
    } else {
      out.errors.push_back(fmt::format("local.settings.json: {}", written.error()));
    }
  }
  if (auto path = ensure_connections_local(resolve_project_dir(workspace), &out.warnings); path) {
    out.connections_local_path = path->string();
  } else {
    out.errors.push_back(fmt::format("connections.local.json: {}", path.error()));
  }
  return out;
}

}  // namespace corvane
