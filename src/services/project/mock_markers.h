#pragma once
// The two marks a mock server run leaves in local.settings.json: the backup of a setting it
// redirected, and the path of its own address in the redirected value.
#include <string_view>

namespace corvane {

// A redirected setting's original value is kept under this prefix plus its name.
inline constexpr std::string_view kMockBackupPrefix = "__mock_original__";
// Every address the mock server serves begins with this path.
inline constexpr std::string_view kMockPathPrefix = "/__mock__/";

}  // namespace corvane
