#include "services/project/mock_leftovers.h"
#include "services/project/mock_markers.h"

#include <string_view>

namespace corvane {

namespace {

bool is_backup_name(std::string_view name) { return name.starts_with(kMockBackupPrefix); }

}  // namespace

std::vector<std::string> mock_redirected_settings(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_object()) return out;
  for (const auto& [name, value] : values.items()) {
    if (is_backup_name(name) || !value.is_string()) continue;
    if (value.get_ref<const std::string&>().find(kMockPathPrefix) != std::string::npos) out.push_back(name);
  }
  return out;
}

std::vector<std::string> mock_backup_settings(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_object()) return out;
  for (const auto& [name, _] : values.items()) {
    if (is_backup_name(name)) out.push_back(name);
  }
  return out;
}

}  // namespace corvane
