#pragma once
// One step of a test scenario: a tagged union of thirty kinds, each a record of its
// fields. The member initialisers are the defaults a step takes when a field is absent.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace corvane {

// Texts keyed in ascending byte order, as `env`, `values` and scenario `vars` are kept.
using TextMap = std::map<std::string, std::string>;

struct CreateContainer {
  std::string container;
  bool operator==(const CreateContainer&) const = default;
};
struct UploadFile {
  std::string container;
  std::string file;
  std::string blob_name;
  bool operator==(const UploadFile&) const = default;
};
struct UploadInline {
  std::string container;
  std::string blob_name;
  std::string content;
  bool operator==(const UploadInline&) const = default;
};
struct ClearContainer {
  std::string container;
  bool operator==(const ClearContainer&) const = default;
};
struct CheckBlobExists {
  std::string container;
  std::string blob_name;
  bool exists = true;
  bool operator==(const CheckBlobExists&) const = default;
};
struct RenameFolder {
  std::string container;
  std::string from;
  std::string to;
  bool operator==(const RenameFolder&) const = default;
};
struct DownloadBlob {
  std::string container;
  std::string blob_name;
  std::string dest;
  bool operator==(const DownloadBlob&) const = default;
};
struct CreateQueue {
  std::string queue;
  bool operator==(const CreateQueue&) const = default;
};
struct SendMessage {
  std::string queue;
  std::string body;
  std::string content_type = "application/json";
  bool operator==(const SendMessage&) const = default;
};
struct DrainQueue {
  std::string queue;
  bool operator==(const DrainQueue&) const = default;
};
struct CreateSqlDatabase {
  std::string name;
  bool operator==(const CreateSqlDatabase&) const = default;
};
struct DropSqlDatabase {
  std::string name;
  bool operator==(const DropSqlDatabase&) const = default;
};
struct RunSql {
  std::string database;
  std::string sql;
  std::optional<std::string> capture;
  bool operator==(const RunSql&) const = default;
};
struct TruncateTable {
  std::string database;
  std::string schema;
  std::string table;
  bool operator==(const TruncateTable&) const = default;
};
struct DropTable {
  std::string database;
  std::string schema;
  std::string table;
  bool operator==(const DropTable&) const = default;
};
struct CreateCosmosDatabase {
  std::string database;
  bool operator==(const CreateCosmosDatabase&) const = default;
};
struct CreateCosmosContainer {
  std::string database;
  std::string container;
  std::string partition_key = "/id";
  bool operator==(const CreateCosmosContainer&) const = default;
};
struct UpsertCosmosDocument {
  std::string database;
  std::string container;
  Json document;  // any JSON value, null included
  bool operator==(const UpsertCosmosDocument&) const = default;
};
struct RunCosmosQuery {
  std::string database;
  std::string container;
  std::string query;
  std::optional<std::string> capture;
  bool operator==(const RunCosmosQuery&) const = default;
};
struct RunWorkflow {
  std::string workflow;
  std::string trigger = "manual";
  std::string body;
  std::optional<std::string> capture;
  bool expect_trigger_error = false;
  bool operator==(const RunWorkflow&) const = default;
};
struct RunProcess {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> workdir;
  TextMap env;
  std::optional<std::uint16_t> wait_for_port;
  std::uint64_t wait_timeout_ms = 15000;
  bool stop_at_end = true;
  bool operator==(const RunProcess&) const = default;
};
struct SetSettings {
  TextMap values;
  bool operator==(const SetSettings&) const = default;
};
struct RestoreSettings {
  bool operator==(const RestoreSettings&) const = default;
};
struct RestartFunc {
  std::uint64_t timeout_ms = 180000;
  bool operator==(const RestartFunc&) const = default;
};
struct Sleep {
  std::uint64_t ms = 0;
  bool operator==(const Sleep&) const = default;
};
struct WaitForMessage {
  std::string queue;
  std::string path;
  std::string expected;
  std::uint64_t min_count = 1;
  std::uint64_t timeout_ms = 30000;
  bool operator==(const WaitForMessage&) const = default;
};
struct WaitForRun {
  std::string workflow;
  std::uint64_t timeout_ms = 30000;
  std::string expect_status = "Succeeded";
  bool operator==(const WaitForRun&) const = default;
};
struct WaitForSql {
  std::string database;
  std::string sql;
  std::uint64_t min_rows = 1;
  std::uint64_t timeout_ms = 30000;
  bool operator==(const WaitForSql&) const = default;
};
struct Expect {
  std::string queue;
  std::string path;
  std::string expected;
  std::uint64_t min_count = 1;
  bool operator==(const Expect&) const = default;
};
struct ExpectAction {
  std::string workflow;
  std::string action_name;
  std::string status = "Succeeded";
  std::optional<std::string> contains;
  std::uint64_t timeout_ms = 30000;
  bool operator==(const ExpectAction&) const = default;
};

// The alternatives are in the kinds' fixed order: the index of a step is its kind number.
using Step = std::variant<CreateContainer, UploadFile, UploadInline, ClearContainer, CheckBlobExists, RenameFolder,
                          DownloadBlob, CreateQueue, SendMessage, DrainQueue, CreateSqlDatabase, DropSqlDatabase,
                          RunSql, TruncateTable, DropTable, CreateCosmosDatabase, CreateCosmosContainer,
                          UpsertCosmosDocument, RunCosmosQuery, RunWorkflow, RunProcess, SetSettings,
                          RestoreSettings, RestartFunc, Sleep, WaitForMessage, WaitForRun, WaitForSql, Expect,
                          ExpectAction>;

inline constexpr std::size_t kStepKindCount = 30;

// The "action" tags in kind order.
inline constexpr std::array<std::string_view, kStepKindCount> kStepTags = {
    "create_container",    "upload_file",         "upload_inline",          "clear_container",
    "check_blob_exists",   "rename_folder",       "download_blob",          "create_queue",
    "send_message",        "drain_queue",         "create_sql_database",    "drop_sql_database",
    "run_sql",             "truncate_table",      "drop_table",             "create_cosmos_database",
    "create_cosmos_container", "upsert_cosmos_document", "run_cosmos_query", "run_workflow",
    "run_process",         "set_settings",        "restore_settings",       "restart_func",
    "sleep",               "wait_for_message",    "wait_for_run",           "wait_for_sql",
    "expect",              "expect_action"};

inline std::string_view step_tag(const Step& step) { return kStepTags[step.index()]; }

// The JSON form: an object whose first member "action" holds the tag, then every field
// of the kind in declaration order, absent optional values as null.
Json step_to_json(const Step& step);

// The JSON form as pretty text with a two-space indent, as the step editor shows it.
std::string serialize_step(const Step& step);

// Reads a text that holds exactly one step (blanks may surround it).
std::expected<Step, std::string> parse_step_text(std::string_view text);

// Reads a step from a JSON value already in memory; errors carry no position.
std::expected<Step, std::string> step_from_json(const Json& value);

}  // namespace corvane
