#pragma once
// The data panel's edit stores: connection settings the user changes before a Save, by
// app-setting name, seeded from the project's connections and written into the Values of
// local.settings.json.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "services/project/data_panel_connections.h"
#include "services/sql/sql_connections.h"

namespace corvane {

// App-setting name → the text a Save writes under it.
using SettingStore = std::unordered_map<std::string, std::string>;

struct EditStores {
  SettingStore sql;
  SettingStore blob;
  std::string webjobs_storage;  // left out of a Save while empty
  SettingStore cosmos;
};

// Connection string, server and database of every connection, where a setting is named.
SettingStore seed_sql_settings(const std::vector<SqlConnectionTarget>& connections);
// The endpoint setting of every blob connection with its current value.
SettingStore seed_blob_settings(const std::vector<BlobConnection>& connections);
// The endpoint and key settings of every Cosmos connection. A connection that takes both
// from one connection-string setting stores that setting's whole text, read from `values`
// (the Values of local.settings.json), so that a Save writes the string whole.
SettingStore seed_cosmos_settings(const std::vector<CosmosConnection>& connections, const Json& values);

// The store once its seed has moved from `old_seed` to `new_seed`: an entry the user has
// not touched (absent from the store, or still holding the old seed's text) follows the
// new seed, and goes when the new seed drops it; an entry the user typed stays as typed.
SettingStore reseed_store(const SettingStore& current, const SettingStore& old_seed, const SettingStore& new_seed);

// The value of `key` in a "Key=value;Key=value" connection string, as the project's
// connection readers match it (exact key); none when absent.
std::optional<std::string> connection_string_part(std::string_view text, std::string_view key);
// The connection string with the value of `key` replaced, or the pair appended when the
// key is absent; every other part is kept as written.
std::string replace_connection_string_part(std::string_view text, std::string_view key, std::string_view value);

// The settings document with the stores entered into its Values in the order SQL, blob,
// AzureWebJobsStorage, Cosmos (an existing member keeps its place, a new one is appended,
// an entry with an empty name is skipped), pretty-printed. Errors: "Parse error: {}",
// and a root or Values that is not an object.
std::expected<std::string, std::string> apply_edit_stores(std::string_view settings_text, const EditStores& stores);

}  // namespace corvane
