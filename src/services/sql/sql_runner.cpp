#include "services/sql/sql_runner.h"

#include "core/text.h"
#include "core/utf8.h"
#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "services/app/app_config.h"
#include "services/sql/sql_batches.h"
#include "services/sql/sql_log_feed.h"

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

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the upper-cased batch has CREATE as a word of its own.
bool creates_something(std::string_view upper) {
  for (std::size_t at = upper.find("CREATE"); at != std::string_view::npos; at = upper.find("CREATE", at + 1)) {
    const bool starts = at == 0 || !is_word_char(upper[at - 1]);
    const bool ends = at + 6 == upper.size() || !is_word_char(upper[at + 6]);
    if (starts && ends) return true;
  }
  return false;
}

// Only the server's own error numbers say that a create found its object already
// there; a message text can say anything ("THROW 50000, 'Order 42 already exists'").
bool shows_existing_object(const SqlFailure& f, std::string_view upper_batch) {
  if (!creates_something(upper_batch)) return false;
  // object, database, index, user or role, and schema names already in use
  for (int number : {2714, 1801, 1913, 15023, 15025}) {
    if (f.has_number(number)) return true;
  }
  return false;
}

// A name as T-SQL writes it at the start of `s`: [bracketed]]name], "quoted""name" or a
// plain word. The name and the length of its text; nullopt when none stands there.
std::optional<std::pair<std::string, std::size_t>> leading_identifier(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char open = s[0];
  if (open == '[' || open == '"') {
    const char close = open == '[' ? ']' : '"';
    std::string name;
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] != close) {
        name += s[i];
      } else if (i + 1 < s.size() && s[i + 1] == close) {
        name += close;
        ++i;
      } else {
        return std::pair{std::move(name), i + 1};
      }
    }
    return std::nullopt;
  }
  std::size_t end = 0;
  while (end < s.size() && is_word_char(s[end])) ++end;
  if (end == 0) return std::nullopt;
  return std::pair{std::string(s.substr(0, end)), end};
}

// `s` without white space and statement ends around it.
std::string_view without_statement_end(std::string_view s) {
  s = trim(s);
  while (s.ends_with(';')) s = trim(s.substr(0, s.size() - 1));
  return s;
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
std::expected<std::uint64_t, SqlFailure> run_query_batch(SqlConnection& c, std::string_view sql, std::string& output,
                                                         std::vector<SqlResultTable>& tables) {
  return run_sql_batch(c, sql, output, &tables);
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

bool local_sql_port_named() { return port_override.load() >= 0; }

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
                                                       std::string& output, std::vector<SqlResultTable>* tables) {
  auto on_row = [&](const SqlRow& row) {
    output += sql_row_line(row);
    if (!tables || tables->empty()) return;
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) cells.push_back(sql_cell_text(row, i));
    tables->back().rows.push_back(std::move(cells));
  };
  auto on_columns = [&](const std::vector<std::string>& names) {
    if (tables) tables->push_back(SqlResultTable{names, {}});
  };
  return connection.execute(sql, on_row, on_columns);
}

std::string rewrite_create_schema(std::string_view text) {
  std::string_view t = trim_start(text);
  std::string upper = upper_ascii(t);
  if (upper.size() < 14 || !upper.starts_with("CREATE SCHEMA ")) return std::string(text);
  std::string_view rest = trim(t.substr(14));
  auto name = leading_identifier(rest);
  if (!name) return std::string(text);
  // Only a bare CREATE SCHEMA (with or without its owner) is replaced; one that also
  // creates schema elements runs whole, under the same test, so nothing of it is lost.
  std::string_view after = without_statement_end(rest.substr(name->second));
  bool bare = after.empty();
  if (!bare && upper_ascii(after).starts_with("AUTHORIZATION") && after.size() > 13 && !is_word_char(after[13])) {
    std::string_view owner_text = trim_start(after.substr(13));
    if (auto owner = leading_identifier(owner_text)) bare = trim(owner_text.substr(owner->second)).empty();
  }
  if (bare) return create_schema_if_missing(name->first);
  return fmt::format("IF SCHEMA_ID('{}') IS NULL EXEC('{}')", quote_literal_body(name->first),
                     quote_literal_body(without_statement_end(t)));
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
      return std::unexpected(
          fmt::format("Cannot connect to SQL Dev (localhost:{}): {}", local_sql_port(), main.error().text));
    return std::unexpected(fmt::format("SQL login failed: {}", main.error().text));
  }
  send_sql_log_line(fmt::format("→ [{}]", database));
  std::string output;
  std::vector<SqlResultTable> tables;
  for (const SqlBatch& batch : split_sql_batches(script)) {
    std::string sql = rewrite_create_schema(batch.text);
    send_sql_log_line(fmt::format("  ▸ (L{}) {}", batch.start_line, preview_of(sql)));
    std::string test = upper_ascii(trim_start(sql));

    std::expected<std::uint64_t, BatchFailure> outcome;
    if (test.find("ALTER DATABASE") != std::string::npos) {
      auto master = SqlConnection::open(local_sql_config("master"));
      if (!master) {
        if (master.error().tcp)
          return std::unexpected(fmt::format("Cannot connect to master: {}", master.error().text));
        return std::unexpected(fmt::format("master login failed: {}", master.error().text));
      }
      auto r = run_sql_batch(*master, sql, output, &tables);
      master->close();
      if (r) rows += *r;
      if (r) outcome = *r;
      else outcome = std::unexpected(BatchFailure{r.error(), false});
    } else if (test.starts_with("SELECT") || test.starts_with("WITH")) {
      auto r = run_query_batch(*main, sql, output, tables);
      if (r) {
        rows += *r;
        continue;
      }
      outcome = std::unexpected(BatchFailure{r.error(), r.error().while_reading});
    } else {
      auto r = run_sql_batch(*main, sql, output, &tables);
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
    if (shows_existing_object(bf.failure, test)) {
      send_sql_log_line("  ↷ already exists — skipped");
      output += "(already exists — skipped)\n";
      continue;
    }
    if (shows_missing_schema(bf.failure)) {
      auto name = schema_of_batch(sql);
      if (!name) return std::unexpected(batch_error(bf.failure.text));
      (void)main->execute(create_schema_if_missing(*name));
      auto again = run_sql_batch(*main, sql, output, &tables);
      if (again) {
        rows += *again;
        output += fmt::format("(auto-created schema [{}], then OK)\n", *name);
        if (*again > 0) output += fmt::format("({} row(s) affected)\n", *again);
        continue;
      }
      if (shows_existing_object(again.error(), test)) {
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
  return SqlScriptOutput{std::move(output), rows, std::move(tables)};
}

boost::asio::awaitable<std::expected<std::string, std::string>> run_sql_script(std::string database,
                                                                               std::string script) {
  auto job = [database = std::move(database), script = std::move(script)] {
    return run_sql_script_blocking(database, script);
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

boost::asio::awaitable<std::expected<SqlScriptOutput, std::string>> run_sql_script_tables(std::string database,
                                                                                          std::string script) {
  auto job = [database = std::move(database), script = std::move(script)] {
    return run_sql_script_counted_blocking(database, script);
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

boost::asio::awaitable<std::expected<SqlScriptOutput, std::string>> run_sql_script_counted(std::string database,
                                                                                           std::string script) {
  auto job = [database = std::move(database), script = std::move(script)] {
    return run_sql_script_counted_blocking(database, script);
  };
  auto ran = co_await rt::run_blocking(std::move(job));
  co_return rt::flatten(std::move(ran));
}

}  // namespace corvane
