#pragma once
// Settings that a mock server which did not stop cleanly left in the Values object of
// local.settings.json.
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane {

// Names, in object order, of entries whose value is a text containing "/__mock__/" and whose
// name is not a "__mock_original__" backup.
std::vector<std::string> mock_redirected_settings(const Json& values);

// Names, in object order, of entries whose name begins with "__mock_original__".
std::vector<std::string> mock_backup_settings(const Json& values);

}  // namespace corvane
