#include "handlers/funchost/bundle_cache.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/folders.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}
}  // namespace

std::vector<fs::path> extension_bundle_cache_candidates() {
  const fs::path tail = fs::path("Functions") / "ExtensionBundles";
  std::vector<fs::path> out;
  if (auto home = platform::home_dir()) out.push_back(*home / ".azure-functions-core-tools" / tail);
  auto tmp = env_dir("TMP");
  if (!tmp) tmp = env_dir("TEMP");
  if (!tmp) tmp = env_dir("TMPDIR");  // the temporary folder's variable here
  if (tmp) out.push_back(*tmp / tail);
  if (auto local = env_dir("LOCALAPPDATA")) out.push_back(*local / "Temp" / tail);
  return out;
}

std::expected<std::vector<std::string>, std::string> remove_extension_bundle_caches(
    const std::vector<fs::path>& candidates) {
  std::vector<std::string> removed;
  std::vector<std::string> failures;
  for (const auto& dir : candidates) {
    std::error_code ec;
    // A link is removed as a link: nothing outside the cache folder is followed.
    auto st = fs::symlink_status(dir, ec);
    if (ec || !fs::exists(st)) continue;
    fs::remove_all(dir, ec);
    if (ec)
      failures.push_back(fmt::format("{}: {}", dir.string(), ec.message()));
    else
      removed.push_back(dir.string());
  }
  if (!removed.empty()) return removed;
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
  return removed;
}

}  // namespace corvane
