#include "handlers/project/setup_actions.h"

#include <fmt/format.h>

#include <exception>
#include <expected>
#include <string_view>
#include <utility>

#include "runtime/blocking.h"
#include "services/project/setup_manager.h"
#include "services/project/setup_state.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr const char* kPanicked = "task panicked";

using Step = std::expected<void, std::string> (*)(const fs::path&);

rt::awaitable<void> auto_detect(fs::path root, std::optional<std::string> subscription_id, std::string resource_group,
                                std::optional<std::string> site_name, ConsoleLog logs) {
  push_log(logs, fmt::format("Auto-detecting resources in {}...", resource_group), LogLevel::Info);
  auto job = [root = std::move(root), subscription_id = std::move(subscription_id), resource_group,
              site_name = std::move(site_name)] {
    return auto_detect_azure_settings(root, subscription_id, resource_group, site_name);
  };
  const auto report = co_await rt::run_blocking(std::move(job));
  if (report) {
    log_auto_detect_report(logs, *report);
  } else {
    push_log(logs, fmt::format("Auto-detect failed: {}", kPanicked), LogLevel::Error);
  }
}

rt::awaitable<void> run_settings_setup(Step step, const char* failure, std::string success, fs::path root,
                                       std::optional<WorkspaceLink> link, ConsoleLog logs,
                                       SetupStateSignal setup_state) {
  auto job = [step, root] { return step(root); };
  auto ran = co_await rt::run_blocking(std::move(job));
  // An exception out of the step is reported as a panic.
  const auto done = ran ? *ran : std::expected<void, std::string>(std::unexpect, kPanicked);
  if (!done) {
    push_log(logs, fmt::format(fmt::runtime(failure), done.error()), LogLevel::Error);
    co_return;
  }
  push_log(logs, std::move(success), LogLevel::Success);
  if (link) {
    auto detect = auto_detect(root, link->subscription_id, link->resource_group, link->logic_app_name, logs);
    co_await std::move(detect);
  }
  setup_state.set(detect_setup_state(root));
}

}  // namespace

void log_auto_detect_report(const ConsoleLog& logs, const std::string& report) {
  std::string run;
  auto flush = [&] {
    if (!run.empty()) push_log(logs, std::exchange(run, {}), LogLevel::Success);
  };
  std::string_view rest = report;
  for (;;) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (line.find("❌") != std::string_view::npos) {
      flush();
      push_log(logs, std::string(line), LogLevel::Error);
    } else {
      if (!run.empty()) run += '\n';
      run += line;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  flush();
}

rt::awaitable<void> run_setup_from_template(fs::path root, std::optional<WorkspaceLink> link, ConsoleLog logs,
                                            SetupStateSignal setup_state) {
  auto task = run_settings_setup(&init_settings_from_template, "Failed to initialize: {}",
                                 "Settings initialized from template.", std::move(root), std::move(link),
                                 std::move(logs), std::move(setup_state));
  co_await std::move(task);
}

rt::awaitable<void> run_setup_defaults(fs::path root, std::optional<WorkspaceLink> link, ConsoleLog logs,
                                       SetupStateSignal setup_state) {
  auto task = run_settings_setup(
      &create_default_settings, "Failed to create default settings: {}",
      "✅ Setup complete — connections.json patched (AzureBlob MSI → connectionString), local.settings.json ready.",
      std::move(root), std::move(link), std::move(logs), std::move(setup_state));
  co_await std::move(task);
}

rt::awaitable<void> run_setup_auto_detect(fs::path root, std::string subscription_id, std::string resource_group,
                                          std::optional<std::string> site_name, ConsoleLog logs,
                                          SetupStateSignal setup_state) {
  auto detect = auto_detect(root, std::move(subscription_id), std::move(resource_group), std::move(site_name), logs);
  co_await std::move(detect);
  setup_state.set(detect_setup_state(root));
}

}  // namespace corvane
