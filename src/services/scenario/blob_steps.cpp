// The blob steps, against the storage emulator through its client.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/fs.h"
#include "services/scenario/executor.h"
#include "services/storage/azurite_client.h"

namespace corvane {

namespace fs = std::filesystem;

StepRun CreateContainer::execute(CreateContainer s, const ScenarioContext&, ScenarioRunState&) {
  auto job = [name = s.container]() -> std::expected<void, std::string> { return create_container(name); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("container '{}' ready", s.container);
}

StepRun UploadFile::execute(UploadFile s, const ScenarioContext& env, ScenarioRunState&) {
  auto job = [s, root = env.root]() -> std::expected<void, std::string> {
    auto path = resolve_scenario_path(root.string(), s.file);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_file(*path);
    if (!bytes) return std::unexpected(bytes.error());
    return upload_blob(s.container, s.blob_name, *bytes);
  };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("uploaded '{}' to '{}'", s.blob_name, s.container);
}

StepRun UploadInline::execute(UploadInline s, const ScenarioContext&, ScenarioRunState&) {
  auto job = [s]() -> std::expected<void, std::string> { return upload_blob(s.container, s.blob_name, s.content); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("wrote '{}' ({} bytes)", s.blob_name, s.content.size());
}

StepRun ClearContainer::execute(ClearContainer s, const ScenarioContext&, ScenarioRunState&) {
  auto job = [name = s.container] { return clear_container(name); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("cleared {} blob(s) from '{}'", *r, s.container);
}

StepRun CheckBlobExists::execute(CheckBlobExists s, const ScenarioContext&, ScenarioRunState&) {
  auto job = [s]() -> std::expected<bool, std::string> {
    auto listed = list_blobs(s.container);
    if (!listed) return std::unexpected(listed.error());
    for (const auto& b : *listed)
      if (b.name == s.blob_name) return true;
    return false;
  };
  auto found = co_await run_blocking_step(std::move(job));
  if (!found) co_return step_failure(found.error());
  if (*found && s.exists) co_return fmt::format("'{}' exists in '{}'", s.blob_name, s.container);
  if (*found)
    co_return step_failure(
        fmt::format("expected '{}' to be absent from '{}', but it exists", s.blob_name, s.container));
  if (s.exists)
    co_return step_failure(fmt::format("expected '{}' to exist in '{}', but it does not", s.blob_name, s.container));
  co_return fmt::format("'{}' is absent from '{}', as expected", s.blob_name, s.container);
}

StepRun RenameFolder::execute(RenameFolder s, const ScenarioContext&, ScenarioRunState&) {
  auto job = [s] { return rename_blob_folder(s.container, s.from, s.to); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("renamed '{}' → '{}' ({} blob(s) moved)", s.from, s.to, *r);
}

StepRun DownloadBlob::execute(DownloadBlob s, const ScenarioContext& env, ScenarioRunState&) {
  auto dest = resolve_scenario_path(env.root.string(), s.dest);
  if (!dest) co_return step_failure(dest.error());
  // A short file-system call, made before any request so that a folder that can't be
  // made costs no download.
  fs::path target(*dest);
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) co_return step_failure(ec.message());
  }
  auto job = [s, target]() -> std::expected<void, std::string> { return get_blob(s.container, s.blob_name, target); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("downloaded '{}' to {}", s.blob_name, *dest);
}

}  // namespace corvane
