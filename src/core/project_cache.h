#pragma once
// The folder inside a Logic Apps project where the workbench keeps its own files
// (snapshots of edited settings, the mock contract, leases); git-ignored.
#include <string_view>

namespace corvane {

inline constexpr std::string_view kProjectCacheDir = ".vesk-cache";

}  // namespace corvane
