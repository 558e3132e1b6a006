#include "services/project/edit_stores.h"

#include <fmt/format.h>

#include "core/text.h"

namespace corvane {

SettingStore seed_sql_settings(const std::vector<SqlConnectionTarget>& connections) {
  SettingStore out;
  for (const auto& c : connections) {
    if (c.connection_string_setting) out[*c.connection_string_setting] = c.connection_string;
    if (c.server_setting) out[*c.server_setting] = c.server;
    if (c.database_setting) out[*c.database_setting] = c.database;
  }
  return out;
}

SettingStore seed_blob_settings(const std::vector<BlobConnection>& connections) {
  SettingStore out;
  for (const auto& c : connections) out[c.endpoint_setting] = c.endpoint;
  return out;
}

SettingStore seed_cosmos_settings(const std::vector<CosmosConnection>& connections, const Json& values) {
  SettingStore out;
  for (const auto& c : connections) {
    if (c.endpoint_setting && c.key_setting && *c.endpoint_setting == *c.key_setting) {
      // One connection-string setting: the store holds the string, never one part of it.
      const std::string* whole = json_find_text(values, *c.endpoint_setting);
      out[*c.endpoint_setting] =
          whole ? *whole : fmt::format("AccountEndpoint={};AccountKey={};", c.endpoint, c.account_key);
      continue;
    }
    if (c.endpoint_setting) out[*c.endpoint_setting] = c.endpoint;
    if (c.key_setting) out[*c.key_setting] = c.account_key;
  }
  return out;
}

SettingStore reseed_store(const SettingStore& current, const SettingStore& old_seed, const SettingStore& new_seed) {
  SettingStore out;
  for (const auto& [k, v] : current) {
    auto seeded = old_seed.find(k);
    if (seeded == old_seed.end() || seeded->second != v) out.emplace(k, v);
  }
  for (const auto& [k, v] : new_seed) out.emplace(k, v);  // emplace keeps a typed entry
  return out;
}

std::optional<std::string> connection_string_part(std::string_view text, std::string_view key) {
  for (std::string_view part : split(text, ";")) {
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=')
      return std::string(part.substr(key.size() + 1));
    if (part.size() == key.size() + 1 && part.starts_with(key) && part.back() == '=') return std::string();
  }
  return std::nullopt;
}

std::string replace_connection_string_part(std::string_view text, std::string_view key, std::string_view value) {
  std::vector<std::string> parts;
  bool replaced = false;
  for (std::string_view part : split(text, ";")) {
    if (!replaced && part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=') {
      parts.push_back(fmt::format("{}={}", key, value));
      replaced = true;
    } else {
      parts.emplace_back(part);
    }
  }
  if (!replaced) {
    // Put the new pair before the trailing empty part of a string that ends with ";".
    const bool trailing = !parts.empty() && parts.back().empty();
    if (trailing) parts.pop_back();
    parts.push_back(fmt::format("{}={}", key, value));
    if (trailing) parts.emplace_back();
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ';';
    out += parts[i];
  }
  return out;
}

std::expected<std::string, std::string> apply_edit_stores(std::string_view settings_text, const EditStores& stores) {
  auto doc = parse_json(settings_text);
  if (!doc) return std::unexpected(fmt::format("Parse error: {}", doc.error().message));
  if (!doc->is_object()) return std::unexpected(std::string("Not saved: local.settings.json is not a JSON object"));
  auto values = doc->find("Values");
  if (values == doc->end() || !values->is_object())
    return std::unexpected(std::string("Not saved: local.settings.json has no \"Values\" object"));
  auto enter = [&](const std::string& name, const std::string& value) {
    if (name.empty()) return;
    (*values)[name] = value;  // an ordered object keeps an existing member's place
  };
  for (const auto& [k, v] : stores.sql) enter(k, v);
  for (const auto& [k, v] : stores.blob) enter(k, v);
  if (!stores.webjobs_storage.empty()) enter("AzureWebJobsStorage", stores.webjobs_storage);
  for (const auto& [k, v] : stores.cosmos) enter(k, v);
  return json_pretty(*doc);
}

}  // namespace corvane
