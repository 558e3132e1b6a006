#include "services/sql/sql_hint.h"

#include "core/text.h"

#include <fmt/format.h>

namespace corvane {

namespace {

// A name inside N'…' once it is bracketed: apostrophes doubled as well.
std::string bracketed_in_literal(std::string_view name) { return replace_all(sql_bracketed(name), "'", "''"); }

std::string table_stub(std::string_view object) {
  auto [schema, table] = split_sql_object_name(object);
  std::string out;
  out += "-- Auto-generated stub for missing table — columns are placeholders.\n";
  out +=
      fmt::format("IF OBJECT_ID(N'{}.{}', N'U') IS NULL\n", bracketed_in_literal(schema), bracketed_in_literal(table));
  out += fmt::format("CREATE TABLE {}.{} (\n", sql_bracketed(schema), sql_bracketed(table));
  out += "    Id        INT IDENTITY(1,1) PRIMARY KEY,\n";
  out += "    Payload   NVARCHAR(MAX) NULL,\n";
  out += "    CreatedAt DATETIME2     NOT NULL DEFAULT SYSUTCDATETIME()\n";
  out += ");\n";
  out += "GO\n";
  return out;
}

bool looks_like_procedure(std::string_view name) {
  std::string lower = to_lower_unicode(name);
  return lower.ends_with("_sp") || lower.ends_with("_proc") || lower.find("storedprocedure") != std::string::npos;
}

// The quoted name after the first occurrence of `marker`, if both are there.
std::optional<std::string> name_after(std::string_view text, std::string_view marker, std::size_t& at) {
  at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return quoted_object_name(text.substr(at));
}

std::string message_from(std::string_view text, std::size_t at) {
  std::string_view line = text.substr(at);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '"' || line.back() == '.' || line.back() == '\\'))
    line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::string strip_sql_brackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '[' && c != ']') out.push_back(c);
  }
  return out;
}

std::pair<std::string, std::string> split_sql_object_name(std::string_view name) {
  std::string plain = strip_sql_brackets(name);
  std::size_t dot = plain.find('.');
  if (dot == std::string::npos) return {"dbo", plain};
  return {plain.substr(0, dot), plain.substr(dot + 1)};
}

std::optional<std::string> quoted_object_name(std::string_view text) {
  for (char q : {'\'', '"'}) {
    std::size_t open = text.find(q);
    if (open == std::string_view::npos) continue;
    std::size_t close = text.find(q, open + 1);
    if (close == std::string_view::npos) continue;
    std::string name = strip_sql_brackets(text.substr(open + 1, close - open - 1));
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::string procedure_parameter_line(std::string_view parameter) {
  std::size_t start = parameter.find_first_not_of('@');
  std::string_view name = start == std::string_view::npos ? std::string_view() : parameter.substr(start);
  return fmt::format("    @{} NVARCHAR(MAX) = NULL", name);
}

std::string stored_procedure_stub(std::string_view procedure, const std::vector<std::string>& parameters) {
  auto [schema, name] = split_sql_object_name(procedure);
  std::string block;
  if (!parameters.empty()) {
    block = "\n";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (i > 0) block += ",\n";
      block += procedure_parameter_line(parameters[i]);
    }
    block += "\n";
  }
  std::string out;
  out += "-- Auto-generated stub for missing stored procedure.\n";
  out += "-- Replace the body with your real logic before running for real.\n";
  out += fmt::format("IF OBJECT_ID(N'{}.{}', N'P') IS NOT NULL\n", bracketed_in_literal(schema),
                     bracketed_in_literal(name));
  out += fmt::format("    DROP PROCEDURE {}.{};\n", sql_bracketed(schema), sql_bracketed(name));
  out += "GO\n";
  out += fmt::format("CREATE PROCEDURE {}.{}{}\n", sql_bracketed(schema), sql_bracketed(name), block);
  out += "AS\n";
  out += "BEGIN\n";
  out += "    SET NOCOUNT ON;\n";
  out += "    -- TODO: implement\n";
  out += "    SELECT 1 AS Stub;\n";
  out += "END\n";
  out += "GO\n";
  return out;
}

std::string procedure_stub_for_action(std::string_view procedure, const Json& action) {
  std::vector<std::string> params;
  static const Json::json_pointer pointer("/properties/inputs/parameters/storedProcedureParameters");
  if (action.contains(pointer)) {
    const Json& p = action.at(pointer);
    if (p.is_object())
      for (const auto& [key, _] : p.items()) params.push_back(key);
  }
  return stored_procedure_stub(procedure, params);
}

std::optional<SqlHint> sql_error_hint(const Json& action) {
  std::string text;
  for (const char* ptr : {"/properties/outputs", "/properties/error", "/properties/outputs/body"}) {
    Json::json_pointer p(ptr);
    if (!action.contains(p)) continue;
    if (!text.empty()) text += "\n";
    text += json_compact(action.at(p));
  }
  if (text.empty()) return std::nullopt;

  std::size_t at = 0;
  if (auto name = name_after(text, "Could not find stored procedure", at))
    return SqlHint{*name, message_from(text, at), procedure_stub_for_action(*name, action), false};
  auto name = name_after(text, "Invalid object name", at);
  if (!name) return std::nullopt;
  if (looks_like_procedure(*name))
    return SqlHint{*name, message_from(text, at), procedure_stub_for_action(*name, action), false};
  return SqlHint{*name, message_from(text, at), table_stub(*name), true};
}

std::string sql_bracketed(std::string_view name) { return "[" + replace_all(name, "]", "]]") + "]"; }

}  // namespace corvane
