#pragma once
// How the settings editor sorts and shows a setting of local.settings.json: its group,
// whether its value is a secret, whether it is a Service Bus connection (fetchable from
// Azure) and whether its value is still a placeholder. All tests are plain substrings
// of the Unicode lower-case text.
#include <string>
#include <string_view>

namespace corvane {

// "Service Bus", "Storage", "Function URLs", "Auth", "Workflows Runtime" or "Other".
std::string setting_group_for_key(std::string_view key);

// True for names that mark a secret (secret, password, _key, connectionstring,
// sharedaccesskey, apikey).
bool is_secret_setting_key(std::string_view key);

// True when the value itself carries a secret (an account key, shared access key,
// password or signature item), whatever the setting is called.
bool is_secret_setting_value(std::string_view value);

// True for names holding both "servicebus" and "connection".
bool is_sb_connection_setting_key(std::string_view key);

// True for an empty or blank value, one starting with "<", or one mentioning
// "placeholder".
bool is_placeholder_setting_value(std::string_view value);

}  // namespace corvane
