#include "services/project/setting_groups.h"

#include <array>

#include "core/text.h"
#include "services/project/run_readiness.h"

namespace corvane {

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string setting_group_for_key(std::string_view key) {
  const std::string k = to_lower_unicode(key);
  if (has(k, "servicebus")) return "Service Bus";
  if (has(k, "azurewebjobs") || has(k, "storage")) return "Storage";
  if (has(k, "azurefunction") || has(k, "triggerurl")) return "Function URLs";
  if (has(k, "tenant") || has(k, "clientid") || has(k, "clientsecret")) return "Auth";
  if (k.starts_with("workflows_")) return "Workflows Runtime";
  return "Other";
}

bool is_secret_setting_key(std::string_view key) {
  static constexpr std::array<std::string_view, 6> kMarkers = {"secret",           "password",        "_key",
                                                               "connectionstring", "sharedaccesskey", "apikey"};
  const std::string k = to_lower_unicode(key);
  for (auto m : kMarkers)
    if (has(k, m)) return true;
  return false;
}

bool is_secret_setting_value(std::string_view value) { return redact_secrets(value) != value; }

bool is_sb_connection_setting_key(std::string_view key) {
  const std::string k = to_lower_unicode(key);
  return has(k, "servicebus") && has(k, "connection");
}

bool is_placeholder_setting_value(std::string_view value) {
  const std::string_view v = trim(value);
  if (v.empty() || v.starts_with('<')) return true;
  return has(to_lower_unicode(v), "placeholder");
}

}  // namespace corvane
