#pragma once
// Running T-SQL scripts batch by batch against the local SQL container, made to be run
// again and again: existing objects are skipped, missing schemas created on the fly.
#include "services/app/local_endpoints.h"
#include "services/sql/sql_client.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The host port of the local container: 1433, unless a test points it elsewhere.
std::uint16_t local_sql_port();
void override_local_sql_port(std::optional<std::uint16_t> port);
// True once a port was named with override_local_sql_port: the server there was chosen,
// not merely found listening.
bool local_sql_port_named();

// 127.0.0.1, the local port, `database`, login "sa" with the password of the setting
// `local_sql_password`, plain TDS.
SqlLogin local_sql_config(std::string_view database);

// Runs `script` against `database`: the result text (rows, row counts and notes), or one
// error message. Blocking; each call opens and closes its own connections.
std::expected<std::string, std::string> run_sql_script_blocking(std::string_view database, std::string_view script);

// The same on the blocking pool.
boost::asio::awaitable<std::expected<std::string, std::string>> run_sql_script(std::string database,
                                                                               std::string script);

// The result text together with the number of rows the server returned over all
// batches, counted as they arrived (not read back from the text).
struct SqlScriptOutput {
  std::string text;
  std::uint64_t rows = 0;
  // Every result set of the script, in order, with its column names.
  std::vector<SqlResultTable> tables;
};
std::expected<SqlScriptOutput, std::string> run_sql_script_counted_blocking(std::string_view database,
                                                                            std::string_view script);
boost::asio::awaitable<std::expected<SqlScriptOutput, std::string>> run_sql_script_counted(std::string database,
                                                                                           std::string script);

// The whole output on the blocking pool, tables included, as the SQL tab shows it.
boost::asio::awaitable<std::expected<SqlScriptOutput, std::string>> run_sql_script_tables(std::string database,
                                                                                          std::string script);

// Sends `sql` as one plain batch, appends each row's line to `output` (and, when given,
// each result set to `tables`) and returns the number of rows over all result sets.
std::expected<std::uint64_t, SqlFailure> run_sql_batch(SqlConnection& connection, std::string_view sql,
                                                       std::string& output,
                                                       std::vector<SqlResultTable>* tables = nullptr);

// A CREATE SCHEMA batch made safe to repeat (it does nothing when the schema exists);
// any other text unchanged.
std::string rewrite_create_schema(std::string_view text);

// The schema a batch names first ([s].[t] or s.t), if any.
std::optional<std::string> schema_of_batch(std::string_view text);

}  // namespace corvane
