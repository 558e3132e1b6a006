#pragma once
// Whether `dotnet` and its script runner can be used, and installing the runner.
#include <expected>
#include <string>

namespace corvane {

// The script runner version that the installation asks for, so that what runs is known.
inline constexpr const char* kDotnetScriptVersion = "1.6.0";

// `dotnet --version` started and exited with 0.
bool check_dotnet();
// `dotnet script --version` started and exited with 0.
bool check_dotnet_script();
// `dotnet tool install -g dotnet-script --version …`: nothing on success; "Failed to run
// dotnet: {}" when it can't start; otherwise its trimmed standard error.
std::expected<void, std::string> install_dotnet_script();

}  // namespace corvane
