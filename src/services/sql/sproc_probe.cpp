#include "services/sql/sproc_probe.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "services/sql/sql_client.h"
#include "services/sql/sql_runner.h"

namespace corvane {

std::string qualified_procedure_literal(std::string_view name) {
  std::string qualified = name.find('.') == std::string_view::npos ? fmt::format("dbo.{}", name) : std::string(name);
  std::string escaped;
  escaped.reserve(qualified.size());
  for (char c : qualified) {
    escaped.push_back(c);
    if (c == '\'') escaped.push_back('\'');
  }
  return escaped;
}

std::string procedure_probe_query(std::string_view name) {
  return fmt::format("SELECT CAST(CASE WHEN OBJECT_ID(N'{}', N'P') IS NULL THEN 0 ELSE 1 END AS INT)",
                     qualified_procedure_literal(name));
}

namespace {
std::optional<std::int64_t> integer_of(const SqlValue& v) {
  if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (auto* l = std::get_if<std::int64_t>(&v)) return *l;
  if (auto* s = std::get_if<std::int16_t>(&v)) return *s;
  if (auto* b = std::get_if<std::uint8_t>(&v)) return *b;
  return std::nullopt;
}
}  // namespace

std::expected<bool, std::string> check_local_procedure(std::string_view database, std::string_view name) {
  auto connection = SqlConnection::open(local_sql_config(database));
  if (!connection) {
    if (connection.error().tcp) return std::unexpected(fmt::format("Cannot connect: {}", connection.error().text));
    return std::unexpected(fmt::format("Login failed: {}", connection.error().text));
  }
  std::optional<std::int64_t> value;
  bool first = true;
  auto done = connection->execute(procedure_probe_query(name), [&](const SqlRow& row) {
    if (first && !row.empty()) value = integer_of(row.front());
    first = false;
  });
  connection->close();
  if (!done) return std::unexpected(done.error().text);
  if (!value) return std::unexpected(std::string("the probe query gave no number"));
  return *value != 0;
}

}  // namespace corvane
