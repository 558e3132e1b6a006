#include "services/project/settings_file_state.h"

#include <fmt/format.h>

#include <system_error>

#include "core/fs.h"
#include "core/json.h"
#include "core/project_dir.h"
#include "core/utf8.h"
#include "common/utils.h"

namespace corvane {

std::optional<std::string> unreadable_settings_reason(const std::filesystem::path& workspace) {
  const auto path = resolve_project_dir(workspace) / "local.settings.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto text = read_file(path);
  if (!text) return text.error();
  if (!is_valid_utf8(*text)) return std::string("not valid UTF-8");
  if (auto doc = parse_json(*text); !doc) return fmt::format("not valid JSON ({})", doc.error().detail());
  return std::nullopt;
}

}  // namespace corvane
