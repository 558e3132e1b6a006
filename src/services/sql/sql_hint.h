#pragma once
// SQL object names as workflows and SQL errors write them, and the stub DDL offered when
// a workflow's SQL action failed on a missing table or stored procedure.
#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// `name` as a bracketed T-SQL identifier: "[" + name + "]", every "]" in it doubled.
std::string sql_bracketed(std::string_view name);

// `text` with every "[" and "]" removed; all other characters, blanks included, kept in order.
std::string strip_sql_brackets(std::string_view text);

// (schema, name) of an object name: split at the first "." after the brackets are
// removed; "dbo" when there is no ".".
std::pair<std::string, std::string> split_sql_object_name(std::string_view name);

// The first name quoted with apostrophes in `text`, else with double quotes, brackets
// removed; none when neither gives a name.
std::optional<std::string> quoted_object_name(std::string_view text);

// "    @{} NVARCHAR(MAX) = NULL" for one parameter (leading "@" removed first).
std::string procedure_parameter_line(std::string_view parameter);

// A placeholder procedure of that name with the parameters, ready to run.
std::string stored_procedure_stub(std::string_view procedure, const std::vector<std::string>& parameters);

// stored_procedure_stub with the parameters of the action's storedProcedureParameters.
std::string procedure_stub_for_action(std::string_view procedure, const Json& action);

struct SqlHint {
  std::string object_name;  // brackets removed, schema prefix as written
  std::string message;      // the error line from the matched marker on
  std::string stub_ddl;
  bool is_table = false;
};

// The hint for an action that failed on a missing table or stored procedure.
std::optional<SqlHint> sql_error_hint(const Json& action);

}  // namespace corvane
