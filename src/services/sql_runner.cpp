#include "services/sql_runner.h"

#include "core/text.h"
#include "core/utf8.h"
#include "runtime/runtime.h"
#include "services/app_config.h"
#include "services/sql_batches.h"
#include "services/sql_log_feed.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <atomic>

namespace corvane {

namespace {

std::atomic<int> port_override{-1};

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Text between apostrophes in T-SQL: every apostrophe doubled.
std::string quote_literal_body(std::string_view s) { return replace_all(s, "'", "''"); }

// "IF SCHEMA_ID('s') IS NULL EXEC('CREATE SCHEMA [s]')", quoted so that any name stays
// one name.
std::string create_schema_if_missing(std::string_view name) {
  std::string inner = fmt::format("CREATE SCHEMA [{}]", replace_all(name, "]", "]]"));
  return fmt::format("IF SCHEMA_ID('{}') IS NULL EXEC('{}')", quote_literal_body(name), quote_literal_body(inner));
}

bool shows_existing_object(const SqlFailure& f) {
  return f.has_number(2714) || f.has_number(1801) || f.text.find("already exists") != std::string::npos;
}

bool shows_missing_schema(const SqlFailure& f) {
  return f.has_number(2760) || f.text.find("does not exist or you do not have permission") != std::string::npos;
}

// The first line of the trimmed text, at most 80 characters.
std::string preview_of(std::string_view sql) {
  std::string_view t = trim(sql);
  std::string_view first = t.substr(0, t.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::size_t pos = 0;
  for (int n = 0; n < 80 && pos < first.size(); ++n) pos += utf8_next(first, pos).len;
  return std::string(first.substr(0, pos));
}

std::string first_line(std::string_view text) {
  std::string_view t = trim(text);
  return std::string(t.substr(0, t.find('\n')));
}

// Runs a SELECT or WITH batch: rows are appended, no row count is written; the number
// of rows.
std::expected<std::uint64_t, SqlFailure> run_query_batch(SqlConnection& c, std::string_view sql, std::string& output) {
  return c.execute(sql, [&](const SqlRow& row) { output += sql_row_line(row); });
}

struct BatchFailure {
  SqlFailure failure;
  bool reading_query = false;  // a SELECT or WITH batch whose results failed
};

}  // namespace

std::uint16_t local_sql_port() {
  int p = port_override.load();
  return p < 0 ? kLocalSqlPort : static_cast<std::uint16_t>(p);
}

void override_local_sql_port(std::optional<std::uint16_t> port) { port_override = port ? int(*port) : -1; }

SqlLogin local_sql_config(std::string_view database) {
  SqlLogin l;
  l.host = "127.0.0.1";
  l.port = local_sql_port();
  l.database = std::string(database);
  l.user = "sa";
  l.password = current_local_sql_password();
  l.encrypt = false;
  return l;
}

std::expected<std::uint64_t, SqlFailure> run_sql_batch(SqlConnection& connection, std::string_view sql,
                                                        std::string& output) {
  return connection.execute(sql, [&](const SqlRow& row) { output += sql_row_line(row); });
}

std::string rewrite_create_schema(std::string_view text) {
  std::string_view t = trim_start(text);
  std::string upper = upper_ascii(t);
  if (upper.size() < 14 || !upper.starts_with("CREATE SCHEMA ")) return std::string(text);
  std::string_view rest = trim(t.substr(14));
  auto words = split_whitespace(rest);
  std::string_view word = words.empty() ? rest : words.front();
  std::size_t b = word.find_first_not_of("[]");
  std::size_t e = word.find_last_not_of("[]");
  std::string name = b == std::string_view::npos ? std::string() : std::string(word.substr(b, e - b + 1));
  // Only a bare CREATE SCHEMA (with or without its owner) is replaced; one that also
  // creates schema elements runs whole, under the same test, so nothing of it is lost.
  bool bare = words.size() <= 1 || (words.size() == 3 && upper_ascii(words[1]) == "AUTHORIZATION");
  if (bare) return create_schema_if_missing(name);
  return fmt::format("IF SCHEMA_ID('{}') IS NULL EXEC('{}')", quote_literal_body(name), quote_literal_body(t));
}

std::optional<std::string> schema_of_batch(std::string_view text) {
  static const RE2 bracketed(R"(\[([^\]]+)\]\.\[)");
  // \b(\w+)\.\w+ with Unicode word characters (RE2 has neither Unicode \w nor \b).
  static const RE2 dotted(
      R"((?:^|[^\pL\pM\p{Nd}\p{Nl}\p{Pc}])([\pL\pM\p{Nd}\p{Nl}\p{Pc}]+)\.[\pL\pM\p{Nd}\p{Nl}\p{Pc}])");
  std::string group;
  if (RE2::PartialMatch(text, bracketed, &group)) return group;
  if (RE2::PartialMatch(text, dotted, &group)) return group;
  return std::nullopt;
}

std::expected<std::string, std::string> run_sql_script_blocking(std::string_view database, std::string_view script) {
  auto r = run_sql_script_counted_blocking(database, script);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->text);
}

std::expected<SqlScriptOutput, std::string> run_sql_script_counted_blocking(std::string_view database,
                                                                            std::string_view script) {
  std::uint64_t rows = 0;
  auto main = SqlConnection::open(local_sql_config(database));
  if (!main) {
    if (main.error().tcp)
      return std::unexpected(fmt::format("Cannot connect to SQL Dev (localhost:{}): {}", local_sql_port(), main.error().text));
    return std::unexpected(fmt::format("SQL login failed: {}", main.error().text));
  }
  send_sql_log_line(fmt::format("→ [{}]", database));
  std::string output;
  for (const SqlBatch& batch : split_sql_batches(script)) {
    std::string sql = rewrite_create_schema(batch.text);
    send_sql_log_line(fmt::format("  ▸ (L{}) {}", batch.start_line, preview_of(sql)));
    std::string test = upper_ascii(trim_start(sql));

    std::expected<std::uint64_t, BatchFailure> outcome;
    if (test.find("ALTER DATABASE") != std::string::npos) {
      auto master = SqlConnection::open(local_sql_config("master"));
      if (!master) {
        if (master.error().tcp) return std::unexpected(fmt::format("Cannot connect to master: {}", master.error().text));
        return std::unexpected(fmt::format("master login failed: {}", master.error().text));
      }
      auto r = run_sql_batch(*master, sql, output);
      master->close();
      if (r) rows += *r;
      if (r) outcome = *r;
      else outcome = std::unexpected(BatchFailure{r.error(), false});
    } else if (test.starts_with("SELECT") || test.starts_with("WITH")) {
      auto r = run_query_batch(*main, sql, output);
      if (r) {
        rows += *r;
        continue;
      }
      outcome = std::unexpected(BatchFailure{r.error(), r.error().while_reading});
    } else {
      auto r = run_sql_batch(*main, sql, output);
      if (r) rows += *r;
      if (r) outcome = *r;
      else outcome = std::unexpected(BatchFailure{r.error(), false});
    }

    if (outcome) {
      if (*outcome > 0) output += fmt::format("({} row(s) affected)\n", *outcome);
      continue;
    }
    const BatchFailure& bf = outcome.error();
    auto batch_error = [&](const std::string& t) {
      if (bf.reading_query) return fmt::format("Result error in batch starting at line {}: {}", batch.start_line, t);
      return fmt::format("SQL error in batch starting at line {}: {}", batch.start_line, t);
    };
    if (shows_existing_object(bf.failure)) {
      send_sql_log_line("  ↷ already exists — skipped");
      output += "(already exists — skipped)\n";
      continue;
    }
    if (shows_missing_schema(bf.failure)) {
      auto name = schema_of_batch(sql);
      if (!name) return std::unexpected(batch_error(bf.failure.text));
      (void)main->execute(create_schema_if_missing(*name));
      auto again = run_sql_batch(*main, sql, output);
      if (again) {
        rows += *again;
        output += fmt::format("(auto-created schema [{}], then OK)\n", *name);
        if (*again > 0) output += fmt::format("({} row(s) affected)\n", *again);
        continue;
      }
      if (shows_existing_object(again.error())) {
        output += "(already exists — skipped)\n";
        continue;
      }
      return std::unexpected(
          fmt::format("SQL error in batch starting at line {}: {}", batch.start_line, again.error().text));
    }
    return std::unexpected(batch_error(bf.failure.text));
  }
  if (output.empty()) {
    output = "Command(s) completed successfully.";
    send_sql_log_line("  ✓ OK");
  } else {
    send_sql_log_line(fmt::format("  ✓ {}", first_line(output)));
  }
  main->close();
  return SqlScriptOutput{std::move(output), rows};
}

boost::asio::awaitable<std::expected<std::string, std::string>> run_sql_script(std::string database,
                                                                                std::string script) {
  auto job = [database = std::move(database), script = std::move(script)] {
    return run_sql_script_blocking(database, script);
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

boost::asio::awaitable<std::expected<SqlScriptOutput, std::string>> run_sql_script_counted(std::string database,
                                                                                           std::string script) {
  auto job = [database = std::move(database), script = std::move(script)] {
    return run_sql_script_counted_blocking(database, script);
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

}  // namespace corvane
