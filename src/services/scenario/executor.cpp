#include "services/scenario/executor.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <type_traits>

#include "core/fs.h"
#include "core/text.h"
#include "services/storage/azurite_client.h"
#include "services/cosmos/cosmos_query.h"
#include "services/servicebus/sb_amqp.h"
#include "services/servicebus/sb_testing.h"
#include "services/scenario/step_summary.h"
#include "services/sql/sql_admin.h"
#include "services/sql/sql_runner.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

using Outcome = StepOutcome;

Outcome fail(std::string text) { return Outcome(std::unexpect, std::move(text)); }

// ---------------------------------------------------------------- blob steps

rt::awaitable<Outcome> create_container_step(CreateContainer s) {
  auto job = [name = s.container]() -> std::expected<void, std::string> { return create_container(name); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return fail(r.error());
  co_return fmt::format("container '{}' ready", s.container);
}

rt::awaitable<Outcome> upload_file_step(UploadFile s, fs::path root) {
  auto job = [s, root]() -> std::expected<void, std::string> {
    auto path = resolve_scenario_path(root.string(), s.file);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_file(*path);
    if (!bytes) return std::unexpected(bytes.error());
    return upload_blob(s.container, s.blob_name, *bytes);
  };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return fail(r.error());
  co_return fmt::format("uploaded '{}' to '{}'", s.blob_name, s.container);
}

rt::awaitable<Outcome> upload_inline_step(UploadInline s) {
  auto job = [s]() -> std::expected<void, std::string> { return upload_blob(s.container, s.blob_name, s.content); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return fail(r.error());
  co_return fmt::format("wrote '{}' ({} bytes)", s.blob_name, s.content.size());
}

rt::awaitable<Outcome> clear_container_step(ClearContainer s) {
  auto job = [name = s.container] { return clear_container(name); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return fail(r.error());
  co_return fmt::format("cleared {} blob(s) from '{}'", *r, s.container);
}

rt::awaitable<Outcome> check_blob_exists_step(CheckBlobExists s) {
  auto job = [s]() -> std::expected<bool, std::string> {
    auto listed = list_blobs(s.container);
    if (!listed) return std::unexpected(listed.error());
    for (const auto& b : *listed)
      if (b.name == s.blob_name) return true;
    return false;
  };
  auto found = co_await run_blocking_step(std::move(job));
  if (!found) co_return fail(found.error());
  if (*found && s.exists) co_return fmt::format("'{}' exists in '{}'", s.blob_name, s.container);
  if (*found) co_return fail(fmt::format("expected '{}' to be absent from '{}', but it exists", s.blob_name, s.container));
  if (s.exists) co_return fail(fmt::format("expected '{}' to exist in '{}', but it does not", s.blob_name, s.container));
  co_return fmt::format("'{}' is absent from '{}', as expected", s.blob_name, s.container);
}

rt::awaitable<Outcome> rename_folder_step(RenameFolder s) {
  auto job = [s] { return rename_blob_folder(s.container, s.from, s.to); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return fail(r.error());
  co_return fmt::format("renamed '{}' → '{}' ({} blob(s) moved)", s.from, s.to, *r);
}

rt::awaitable<Outcome> download_blob_step(DownloadBlob s, fs::path root) {
  auto dest = resolve_scenario_path(root.string(), s.dest);
  if (!dest) co_return fail(dest.error());
  // A short file-system call, made before any request so that a folder that can't be
  // made costs no download.
  fs::path target(*dest);
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) co_return fail(ec.message());
  }
  auto job = [s, target]() -> std::expected<void, std::string> { return get_blob(s.container, s.blob_name, target); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return fail(r.error());
  co_return fmt::format("downloaded '{}' to {}", s.blob_name, *dest);
}

// ---------------------------------------------------------------- queue steps

rt::awaitable<Outcome> create_queue_step(CreateQueue s) {
  auto job = [name = s.queue] { return add_emulator_queue(name); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return fail(r.error());
  if (*r) co_return fmt::format("'{}' written to Config.json — needs an emulator restart to exist", s.queue);
  co_return fmt::format("queue '{}' already in Config.json", s.queue);
}

rt::awaitable<Outcome> send_message_step(SendMessage s, std::string host, std::uint16_t port) {
  auto r = co_await send_queue_message(host, s.queue, s.body, s.content_type, port);
  if (!r) co_return fail(r.error());
  co_return fmt::format("sent {} bytes to '{}' as {}", s.body.size(), s.queue, s.content_type);
}

rt::awaitable<Outcome> drain_queue_step(DrainQueue s, std::string host, std::uint16_t port) {
  auto r = co_await drain_queue(host, s.queue, port);
  if (!r) co_return fail(r.error());
  co_return fmt::format("drained {} message(s) from '{}'", *r, s.queue);
}

rt::awaitable<std::expected<CheckProgress, std::string>> queue_check(std::string host, std::uint16_t port,
                                                                     std::string queue, std::string path,
                                                                     std::string expected, std::uint64_t min_count) {
  auto r = co_await check_queue_messages(host, queue, path, expected, static_cast<std::size_t>(min_count), port);
  if (!r) co_return std::unexpected(r.error());
  co_return CheckProgress{r->passed, r->summary};
}

rt::awaitable<Outcome> wait_for_message_step(WaitForMessage s, std::string host, std::uint16_t port) {
  PollCheck check = [s, host, port] { return queue_check(host, port, s.queue, s.path, s.expected, s.min_count); };
  co_return co_await poll_until_pass(s.timeout_ms, std::move(check));
}

rt::awaitable<Outcome> expect_step(Expect s, std::string host, std::uint16_t port) {
  auto r = co_await queue_check(host, port, s.queue, s.path, s.expected, s.min_count);
  if (!r) co_return fail(r.error());
  if (!r->passed) co_return fail(r->message);
  co_return r->message;
}

// ---------------------------------------------------------------- SQL steps

rt::awaitable<Outcome> create_sql_database_step(CreateSqlDatabase s) {
  auto r = co_await create_database(s.name);
  if (!r) co_return fail(r.error());
  co_return *r;
}

rt::awaitable<Outcome> drop_sql_database_step(DropSqlDatabase s) {
  auto r = co_await drop_database(s.name);
  if (!r) co_return fail(r.error());
  co_return fmt::format("dropped database '{}'", s.name);
}

rt::awaitable<Outcome> run_sql_step(RunSql s, ScenarioRunState& state) {
  auto r = co_await run_sql_script(s.database, s.sql);
  if (!r) co_return fail(r.error());
  if (s.capture) state.variables.insert_or_assign(*s.capture, std::string(trim(*r)));
  co_return summarize_output(*r);
}

rt::awaitable<Outcome> truncate_table_step(TruncateTable s) {
  auto r = co_await truncate_table(s.database, s.schema, s.table);
  if (!r) co_return fail(r.error());
  co_return fmt::format("truncated {}.{}", s.schema, s.table);
}

rt::awaitable<Outcome> drop_table_step(DropTable s) {
  auto r = co_await drop_table(s.database, s.schema, s.table);
  if (!r) co_return fail(r.error());
  co_return fmt::format("dropped {}.{}", s.schema, s.table);
}

rt::awaitable<std::expected<CheckProgress, std::string>> sql_rows_check(std::string database, std::string sql,
                                                                        std::uint64_t min_rows) {
  // The rows the server sent, counted as they came: a blank value or one holding a line
  // break is still one row.
  auto r = co_await run_sql_script_counted(database, sql);
  if (!r) co_return std::unexpected(r.error());
  co_return CheckProgress{r->rows >= min_rows, fmt::format("{} row(s) (expected >= {})", r->rows, min_rows)};
}

rt::awaitable<Outcome> wait_for_sql_step(WaitForSql s) {
  PollCheck check = [s] { return sql_rows_check(s.database, s.sql, s.min_rows); };
  co_return co_await poll_until_pass(s.timeout_ms, std::move(check));
}

// ---------------------------------------------------------------- Cosmos DB steps

rt::awaitable<Outcome> create_cosmos_database_step(CreateCosmosDatabase s, ScenarioContext env) {
  Json body = Json::object();
  body["id"] = s.database;
  CosmosHeaders none;
  auto r = co_await cosmos_post_json(std::move(body), env.cosmos_endpoint, env.cosmos_key, "dbs", "", "/dbs",
                                     std::move(none));
  if (!r) co_return fail(r.error());
  if (*r) co_return fmt::format("created database '{}'", s.database);
  co_return fmt::format("database '{}' already existed", s.database);
}

rt::awaitable<Outcome> create_cosmos_container_step(CreateCosmosContainer s, ScenarioContext env) {
  Json key = Json::object();
  key["paths"] = Json::array({s.partition_key});
  key["kind"] = "Hash";
  Json body = Json::object();
  body["id"] = s.container;
  body["partitionKey"] = std::move(key);
  CosmosHeaders none;
  std::string link = fmt::format("dbs/{}", s.database);
  std::string path = fmt::format("/dbs/{}/colls", s.database);
  auto r = co_await cosmos_post_json(std::move(body), env.cosmos_endpoint, env.cosmos_key, "colls", std::move(link),
                                     std::move(path), std::move(none));
  if (!r) co_return fail(r.error());
  if (*r) co_return fmt::format("created container '{}' (pk {})", s.container, s.partition_key);
  co_return fmt::format("container '{}' already existed", s.container);
}

rt::awaitable<Outcome> upsert_cosmos_document_step(UpsertCosmosDocument s, ScenarioContext env) {
  CosmosHeaders extra;
  extra.emplace_back("x-ms-documentdb-is-upsert", "true");
  std::string link = fmt::format("dbs/{}/colls/{}", s.database, s.container);
  std::string path = fmt::format("/dbs/{}/colls/{}/docs", s.database, s.container);
  auto r = co_await cosmos_post_json(s.document, env.cosmos_endpoint, env.cosmos_key, "docs", std::move(link),
                                     std::move(path), std::move(extra));
  if (!r) co_return fail(r.error());
  co_return fmt::format("upserted document into '{}/{}'", s.database, s.container);
}

rt::awaitable<Outcome> run_cosmos_query_step(RunCosmosQuery s, ScenarioContext env, ScenarioRunState& state) {
  auto r = co_await cosmos_query_documents(env.cosmos_endpoint, env.cosmos_key, s.database, s.container, s.query);
  if (!r) co_return fail(r.error());
  const Json& docs = json_member(*r, "Documents");
  std::size_t count = docs.is_array() ? docs.size() : 0;
  if (s.capture) state.variables.insert_or_assign(*s.capture, json_compact(*r));
  co_return fmt::format("query returned {} document(s)", count);
}

// ---------------------------------------------------------------- restart and sleep

rt::awaitable<Outcome> restart_func_step(RestartFunc s, RestartHandle handle) {
  if (!handle)
    co_return fail("this environment can't restart func — restart_func requires running from the Tests view");
  auto task = handle();
  auto r = co_await await_within(std::move(task), std::chrono::milliseconds(s.timeout_ms));
  if (!r) co_return fail(fmt::format("func did not finish restarting within {}ms", s.timeout_ms));
  co_return std::move(*r);
}

rt::awaitable<Outcome> sleep_step(Sleep s) {
  co_await rt::sleep_for(std::chrono::milliseconds(s.ms));
  co_return fmt::format("slept {}ms", s.ms);
}

}  // namespace

rt::awaitable<StepOutcome> poll_until_pass(std::uint64_t timeout_ms, PollCheck check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto r = co_await check();
    if (!r) co_return fail(r.error());
    if (r->passed) co_return std::move(r->message);
    if (std::chrono::steady_clock::now() >= deadline)
      co_return fail(fmt::format("timed out after {}ms — {}", timeout_ms, r->message));
    // A cancelled run ends here rather than checking again and again until the deadline.
    if (!co_await rt::sleep_for(std::chrono::milliseconds(500))) co_return fail("cancelled");
  }
}

static_assert(std::variant_size_v<Step> == 30, "one arm per step kind");

rt::awaitable<StepOutcome> execute_step(const Step& step, const ScenarioContext& env, ScenarioRunState& state) {
  // Each arm takes copies of what it needs: the step and the environment are the
  // caller's, and only the run state is meant to be shared with it.
  const std::string host = env.host;
  const std::uint16_t port = env.amqp_port;
  const fs::path root = env.root;
  switch (step.index()) {
    case 0: {
      auto s = std::get<CreateContainer>(step);
      co_return co_await create_container_step(std::move(s));
    }
    case 1: {
      auto s = std::get<UploadFile>(step);
      co_return co_await upload_file_step(std::move(s), root);
    }
    case 2: {
      auto s = std::get<UploadInline>(step);
      co_return co_await upload_inline_step(std::move(s));
    }
    case 3: {
      auto s = std::get<ClearContainer>(step);
      co_return co_await clear_container_step(std::move(s));
    }
    case 4: {
      auto s = std::get<CheckBlobExists>(step);
      co_return co_await check_blob_exists_step(std::move(s));
    }
    case 5: {
      auto s = std::get<RenameFolder>(step);
      co_return co_await rename_folder_step(std::move(s));
    }
    case 6: {
      auto s = std::get<DownloadBlob>(step);
      co_return co_await download_blob_step(std::move(s), root);
    }
    case 7: {
      auto s = std::get<CreateQueue>(step);
      co_return co_await create_queue_step(std::move(s));
    }
    case 8: {
      auto s = std::get<SendMessage>(step);
      co_return co_await send_message_step(std::move(s), host, port);
    }
    case 9: {
      auto s = std::get<DrainQueue>(step);
      co_return co_await drain_queue_step(std::move(s), host, port);
    }
    case 10: {
      auto s = std::get<CreateSqlDatabase>(step);
      co_return co_await create_sql_database_step(std::move(s));
    }
    case 11: {
      auto s = std::get<DropSqlDatabase>(step);
      co_return co_await drop_sql_database_step(std::move(s));
    }
    case 12: {
      auto s = std::get<RunSql>(step);
      co_return co_await run_sql_step(std::move(s), state);
    }
    case 13: {
      auto s = std::get<TruncateTable>(step);
      co_return co_await truncate_table_step(std::move(s));
    }
    case 14: {
      auto s = std::get<DropTable>(step);
      co_return co_await drop_table_step(std::move(s));
    }
    case 15: {
      auto s = std::get<CreateCosmosDatabase>(step);
      co_return co_await create_cosmos_database_step(std::move(s), env);
    }
    case 16: {
      auto s = std::get<CreateCosmosContainer>(step);
      co_return co_await create_cosmos_container_step(std::move(s), env);
    }
    case 17: {
      auto s = std::get<UpsertCosmosDocument>(step);
      co_return co_await upsert_cosmos_document_step(std::move(s), env);
    }
    case 18: {
      auto s = std::get<RunCosmosQuery>(step);
      co_return co_await run_cosmos_query_step(std::move(s), env, state);
    }
    case 19: {
      auto s = std::get<RunWorkflow>(step);
      co_return co_await run_workflow_step(std::move(s), state);
    }
    case 20: {
      auto s = std::get<RunProcess>(step);
      co_return co_await run_process_step(std::move(s), env, state);
    }
    case 21: {
      auto s = std::get<SetSettings>(step);
      co_return co_await set_settings_step(std::move(s), env, state);
    }
    case 22: co_return co_await restore_scenario_settings(env, state);
    case 23: {
      auto s = std::get<RestartFunc>(step);
      co_return co_await restart_func_step(std::move(s), env.restart_handle);
    }
    case 24: {
      auto s = std::get<Sleep>(step);
      co_return co_await sleep_step(std::move(s));
    }
    case 25: {
      auto s = std::get<WaitForMessage>(step);
      co_return co_await wait_for_message_step(std::move(s), host, port);
    }
    case 26: {
      auto s = std::get<WaitForRun>(step);
      co_return co_await wait_for_run_step(std::move(s), state);
    }
    case 27: {
      auto s = std::get<WaitForSql>(step);
      co_return co_await wait_for_sql_step(std::move(s));
    }
    case 28: {
      auto s = std::get<Expect>(step);
      co_return co_await expect_step(std::move(s), host, port);
    }
    case 29: {
      auto s = std::get<ExpectAction>(step);
      co_return co_await expect_action_step(std::move(s), env, state);
    }
  }
  co_return fail("unknown step kind");
}

}  // namespace corvane
