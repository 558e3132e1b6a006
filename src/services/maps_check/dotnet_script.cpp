#include "services/maps_check/dotnet_script.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "platform/process.h"

namespace corvane {
namespace {

// A version probe answers at once; an installation downloads the runner first.
constexpr std::chrono::seconds kProbeLimit{15};
constexpr std::chrono::seconds kInstallLimit{300};

std::expected<platform::Captured, std::string> run_dotnet(std::vector<std::string> args,
                                                          std::chrono::milliseconds limit) {
  platform::Command cmd;
  cmd.program = "dotnet";
  cmd.args = std::move(args);
  return platform::run_capture(std::move(cmd), limit);
}

}  // namespace

bool check_dotnet() {
  auto r = run_dotnet({"--version"}, kProbeLimit);
  return r && r->exit_code == 0;
}

bool check_dotnet_script() {
  auto r = run_dotnet({"script", "--version"}, kProbeLimit);
  return r && r->exit_code == 0;
}

std::expected<void, std::string> install_dotnet_script() {
  auto r = run_dotnet({"tool", "install", "-g", "dotnet-script", "--version", kDotnetScriptVersion}, kInstallLimit);
  if (!r) return std::unexpected(fmt::format("Failed to run dotnet: {}", r.error()));
  if (r->exit_code == 0) return {};
  return std::unexpected(std::string(trim(decode_utf8_lossy(r->err))));
}

}  // namespace corvane
