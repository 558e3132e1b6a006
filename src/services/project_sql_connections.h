#pragma once
// The project's SQL connections (service-provider connections whose provider id is
// "/serviceProviders/sql") and the workflows that mention them. Read-only.
//
// Only the two readers the data panel needs live here; the SQL subsystem's own module of
// project SQL connections takes them over with the rest (host parsing, TCP test).
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/sql_connections.h"

namespace corvane {

// The SQL connections of connections.json with their settings resolved from
// local.settings.json, sorted by name (byte order, stable). Empty when connections.json
// can't be read or parsed.
std::vector<SqlConnectionTarget> resolve_sql_connections(const std::filesystem::path& root);

// The workflow folders whose workflow.json text holds the name of a SQL connection.
std::set<std::string> list_sql_workflows(const std::filesystem::path& root);

}  // namespace corvane
