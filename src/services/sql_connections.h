#pragma once
// The project's SQL connections as the data panel lists them.
#include <optional>
#include <string>

namespace corvane {

enum class SqlAuthKind { ManagedServiceIdentity, ConnectionString, Other };

struct SqlConnectionTarget {
  std::string name;
  std::string server;
  std::string database;
  std::string connection_string;
  std::optional<std::string> server_setting;
  std::optional<std::string> database_setting;
  std::optional<std::string> connection_string_setting;
  SqlAuthKind auth = SqlAuthKind::Other;
  bool operator==(const SqlConnectionTarget&) const = default;
};

}  // namespace corvane
