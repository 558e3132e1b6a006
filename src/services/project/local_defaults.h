#pragma once
// Local values for app settings: what a setting gets when it is filled for a run
// against the storage emulator, the Service Bus emulator, the local SQL container,
// the Cosmos DB emulator or a local function app. Only computes texts.
#include "services/app/local_endpoints.h"
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvane {

inline constexpr std::string_view kStorageDevConnection = "UseDevelopmentStorage=true";
inline constexpr std::string_view kLocalBlobEndpoint = "http://127.0.0.1:10000/devstoreaccount1";
inline constexpr std::string_view kLocalFunctionAppBase = "http://localhost:7072";
// Inside the managed-API connector runtime's domain, so that these never read as cloud values.
inline constexpr std::string_view kManagedApiPlaceholderHost = "local-placeholder.azure-apihub.net";
inline constexpr std::string_view kSqlPlaceholderConnection =
    "Server=tcp:sql-placeholder.invalid;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;";
inline constexpr std::string_view kPlainPlaceholder = "local-placeholder";

// "Server=localhost,1433;Database={database};User Id=sa;Password={local SQL password};…"
// with the password of the program setting `local_sql_password`.
std::string local_sql_connection(std::string_view database);

// The Cosmos DB emulator's account key in force: the program setting `cosmos_emulator_key`
// when it is not blank, else kCosmosEmulatorKey. Reads the settings file.
std::string current_cosmos_emulator_key();
// "AccountEndpoint=http://localhost:8081;AccountKey={that key};"
std::string cosmos_emulator_connection();

// "http://localhost:7072/api/{function}"
std::string local_function_trigger_url(std::string_view function);
// "https://{placeholder host}/apim/{api}/{connection}/"
std::string managed_api_placeholder_url(std::string_view api, std::string_view connection);

// The local default of a setting; empty when it has none.
std::string local_default_for_setting(std::string_view name);

// The database the project keeps beside a SQL connection setting: the trimmed, non-empty
// string `Values.<prefix>_databaseName` for a name `<prefix>_connectionString`.
std::optional<std::string> sql_database_name_for(std::string_view name, const Json& local_settings);

// The local SQL connection on the project's own database for a SQL connection setting
// with a database-name sibling; otherwise `local_default_for_setting`.
std::string local_sql_connection_for(std::string_view name, const Json& local_settings);

}  // namespace corvane
