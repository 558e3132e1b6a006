#include "services/sql/sql_admin.h"

#include <optional>


#include "core/text.h"
#include "runtime/runtime.h"
#include "services/sql/sql_client.h"
#include "services/sql/sql_hint.h"
#include "services/sql/sql_runner.h"

#include <fmt/format.h>

namespace corvane {

namespace {

// N'name' with every apostrophe doubled.
std::string unicode_literal(std::string_view name) { return "N'" + replace_all(name, "'", "''") + "'"; }

std::expected<void, std::string> run_statement(std::string_view database, const std::string& statement) {
  auto r = run_sql_script_blocking(database, statement);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Runs one catalog query on a connection of its own and hands every row to `on_row`.
std::expected<void, std::string> catalog_query(std::string_view database, std::string_view sql,
                                               const std::function<void(const SqlRow&)>& on_row) {
  auto c = SqlConnection::open(local_sql_config(database));
  if (!c) {
    if (c.error().tcp) return std::unexpected(fmt::format("Cannot connect: {}", c.error().text));
    return std::unexpected(fmt::format("Login failed: {}", c.error().text));
  }
  auto r = c->execute(sql, on_row);
  c->close();
  if (!r) return std::unexpected(r.error().text);
  return {};
}

const std::string* text_at(const SqlRow& row, std::size_t i) {
  return i < row.size() ? std::get_if<std::string>(&row[i]) : nullptr;
}

// A count column: none when the row has no such column or it holds no integer, so an
// answer of another shape fails instead of reading as empty tables.
std::optional<std::uint64_t> count_at(const SqlRow& row, std::size_t i) {
  if (i >= row.size()) return std::nullopt;
  std::int64_t v = 0;
  if (auto p = std::get_if<std::int64_t>(&row[i])) v = *p;
  else if (auto p32 = std::get_if<std::int32_t>(&row[i])) v = *p32;
  else return std::nullopt;
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// The table list's rows fill SqlTableInfo by position; a member added to the record
// stops this from compiling until the query and the fill read it too.
template <class T>
concept FilledByTableRow = requires(std::string s, std::uint64_t n) {
  T{s, s, n};
}
&&!requires(std::string s, std::uint64_t n) { T{s, s, n, {}}; };
static_assert(FilledByTableRow<SqlTableInfo>);

}  // namespace

std::expected<std::string, std::string> create_database_blocking(const std::string& name) {
  auto r = run_statement(
      "master", fmt::format("IF DB_ID({}) IS NULL CREATE DATABASE {}", unicode_literal(name), sql_bracketed(name)));
  if (!r) return std::unexpected(r.error());
  return fmt::format("✅ Database [{}] ready.", name);
}

std::expected<void, std::string> drop_database_blocking(const std::string& name) {
  std::string q = sql_bracketed(name);
  return run_statement(
      "master", fmt::format("ALTER DATABASE {} SET SINGLE_USER WITH ROLLBACK IMMEDIATE;\nDROP DATABASE {};", q, q));
}

std::expected<void, std::string> truncate_table_blocking(const std::string& database, const std::string& schema,
                                                         const std::string& table) {
  return run_statement(database, fmt::format("TRUNCATE TABLE {}.{}", sql_bracketed(schema), sql_bracketed(table)));
}

std::expected<void, std::string> drop_table_blocking(const std::string& database, const std::string& schema,
                                                     const std::string& table) {
  return run_statement(database, fmt::format("DROP TABLE {}.{}", sql_bracketed(schema), sql_bracketed(table)));
}

std::expected<std::vector<std::string>, std::string> list_sql_databases_blocking() {
  std::vector<std::string> names;
  auto r = catalog_query(
      "master", "SELECT name FROM sys.databases WHERE name NOT IN ('master','tempdb','model','msdb') ORDER BY name",
      [&](const SqlRow& row) {
        if (auto name = text_at(row, 0)) names.push_back(*name);
      });
  if (!r) return std::unexpected(r.error());
  return names;
}

std::expected<std::vector<SqlTableInfo>, std::string> list_sql_tables_blocking(const std::string& database) {
  std::vector<SqlTableInfo> tables;
  std::optional<std::size_t> short_row;
  auto r = catalog_query(database,
                         "SELECT s.name, t.name, COALESCE(SUM(p.rows), 0) FROM sys.tables t JOIN sys.schemas s ON "
                         "t.schema_id = s.schema_id LEFT JOIN sys.partitions p ON t.object_id = p.object_id AND "
                         "p.index_id < 2 GROUP BY s.name, t.name ORDER BY s.name, t.name",
                         [&](const SqlRow& row) {
                           auto schema = text_at(row, 0);
                           auto table = text_at(row, 1);
                           if (!schema || !table) return;
                           auto rows = count_at(row, 2);
                           if (!rows) short_row = row.size();
                           else tables.push_back({*schema, *table, *rows});
                         });
  if (!r) return std::unexpected(r.error());
  if (short_row)
    return std::unexpected(
        fmt::format("The table list came back without its row counts ({} column(s) in a row).", *short_row));
  return tables;
}

std::vector<SqlDatabaseEntry> load_sql_tree_blocking() {
  std::vector<SqlDatabaseEntry> tree;
  auto names = list_sql_databases_blocking();
  if (!names) return tree;
  for (const auto& name : *names)
    tree.push_back({name, list_sql_tables_blocking(name).value_or(std::vector<SqlTableInfo>{})});
  return tree;
}

boost::asio::awaitable<std::expected<std::string, std::string>> create_database(std::string name) {
  auto job = [name = std::move(name)] { return create_database_blocking(name); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

boost::asio::awaitable<std::expected<void, std::string>> drop_database(std::string name) {
  auto job = [name = std::move(name)] { return drop_database_blocking(name); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

boost::asio::awaitable<std::expected<void, std::string>> truncate_table(std::string database, std::string schema,
                                                                        std::string table) {
  auto job = [=] { return truncate_table_blocking(database, schema, table); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

boost::asio::awaitable<std::expected<void, std::string>> drop_table(std::string database, std::string schema,
                                                                    std::string table) {
  auto job = [=] { return drop_table_blocking(database, schema, table); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> list_sql_databases() {
  auto job = [] { return list_sql_databases_blocking(); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

boost::asio::awaitable<std::expected<std::vector<SqlTableInfo>, std::string>> list_sql_tables(std::string database) {
  auto job = [database = std::move(database)] { return list_sql_tables_blocking(database); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

boost::asio::awaitable<std::vector<SqlDatabaseEntry>> load_sql_tree() {
  auto job = [] { return load_sql_tree_blocking(); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

}  // namespace corvane
