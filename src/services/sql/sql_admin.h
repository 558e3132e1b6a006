#pragma once
// The fixed statements and catalog queries behind the SQL tab and the SQL scenario steps.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corvane {

struct SqlTableInfo {
  std::string schema;
  std::string table;
  std::uint64_t rows = 0;
  bool operator==(const SqlTableInfo&) const = default;
};

struct SqlDatabaseEntry {
  std::string name;
  std::vector<SqlTableInfo> tables;
  bool operator==(const SqlDatabaseEntry&) const = default;
};

// Blocking forms; each returns the script runner's error message unchanged on failure.
std::expected<std::string, std::string> create_database_blocking(const std::string& name);
std::expected<void, std::string> drop_database_blocking(const std::string& name);
std::expected<void, std::string> truncate_table_blocking(const std::string& database, const std::string& schema,
                                                         const std::string& table);
std::expected<void, std::string> drop_table_blocking(const std::string& database, const std::string& schema,
                                                     const std::string& table);
std::expected<std::vector<std::string>, std::string> list_sql_databases_blocking();
std::expected<std::vector<SqlTableInfo>, std::string> list_sql_tables_blocking(const std::string& database);
std::vector<SqlDatabaseEntry> load_sql_tree_blocking();

// The same on the pool for calls that wait on a peer. create_database gives "✅ Database [{}] ready.".
boost::asio::awaitable<std::expected<std::string, std::string>> create_database(std::string name);
boost::asio::awaitable<std::expected<void, std::string>> drop_database(std::string name);
boost::asio::awaitable<std::expected<void, std::string>> truncate_table(std::string database, std::string schema,
                                                                        std::string table);
boost::asio::awaitable<std::expected<void, std::string>> drop_table(std::string database, std::string schema,
                                                                    std::string table);
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> list_sql_databases();
boost::asio::awaitable<std::expected<std::vector<SqlTableInfo>, std::string>> list_sql_tables(std::string database);
// Never an error: an unreachable server gives an empty tree, an unreadable database
// an empty table list.
boost::asio::awaitable<std::vector<SqlDatabaseEntry>> load_sql_tree();

}  // namespace corvane
