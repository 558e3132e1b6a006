// The SQL steps, against the SQL Server container.
#include <fmt/format.h>

#include "core/text.h"
#include "services/scenario/executor.h"
#include "services/scenario/step_summary.h"
#include "services/sql/sql_admin.h"
#include "services/sql/sql_runner.h"

namespace corvane {

namespace {

rt::awaitable<std::expected<CheckProgress, std::string>> sql_rows_check(std::string database, std::string sql,
                                                                        std::uint64_t min_rows) {
  // The rows the server sent, counted as they came: a blank value or one holding a line
  // break is still one row.
  auto r = co_await run_sql_script_counted(database, sql);
  if (!r) co_return std::unexpected(r.error());
  co_return CheckProgress{r->rows >= min_rows, fmt::format("{} row(s) (expected >= {})", r->rows, min_rows)};
}

}  // namespace

StepRun CreateSqlDatabase::execute(CreateSqlDatabase s, const ScenarioContext&, ScenarioRunState&) {
  auto r = co_await create_database(s.name);
  if (!r) co_return step_failure(r.error());
  co_return *r;
}

StepRun DropSqlDatabase::execute(DropSqlDatabase s, const ScenarioContext&, ScenarioRunState&) {
  auto r = co_await drop_database(s.name);
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("dropped database '{}'", s.name);
}

StepRun RunSql::execute(RunSql s, const ScenarioContext&, ScenarioRunState& state) {
  auto r = co_await run_sql_script(s.database, s.sql);
  if (!r) co_return step_failure(r.error());
  if (s.capture) state.variables.insert_or_assign(*s.capture, std::string(trim(*r)));
  co_return summarize_output(*r);
}

StepRun TruncateTable::execute(TruncateTable s, const ScenarioContext&, ScenarioRunState&) {
  auto r = co_await truncate_table(s.database, s.schema, s.table);
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("truncated {}.{}", s.schema, s.table);
}

StepRun DropTable::execute(DropTable s, const ScenarioContext&, ScenarioRunState&) {
  auto r = co_await drop_table(s.database, s.schema, s.table);
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("dropped {}.{}", s.schema, s.table);
}

StepRun WaitForSql::execute(WaitForSql s, const ScenarioContext&, ScenarioRunState&) {
  PollCheck check = [s] { return sql_rows_check(s.database, s.sql, s.min_rows); };
  co_return co_await poll_until_pass(s.timeout_ms, std::move(check));
}

}  // namespace corvane
