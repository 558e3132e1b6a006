#pragma once
// One step of a test scenario: a tagged union of kinds. Each kind is one record that
// holds everything about it: its tag and name (kKind), which local service the run
// checks first (kKind.group), its fields with their defaults (the member initialisers)
// and their written order (each_field), its one-line summary and its executor.
//
// The executor is declared here and defined in the file of the kind's group:
// blob_steps.cpp, queue_steps.cpp (Service Bus), sql_steps.cpp, cosmos_steps.cpp,
// workflow_steps.cpp, process_steps.cpp (the local ones). Every alternative of Step must
// be a StepRecord, so a kind without a group, fields, summary or executor does not
// compile (and one whose executor is not defined does not link).
#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"

namespace corvane {

// Texts keyed in ascending byte order, as `env`, `values` and scenario `vars` are kept.
using TextMap = std::map<std::string, std::string>;

// What a scenario run works against and its bookkeeping (executor.h).
struct ScenarioContext;
struct ScenarioRunState;

// Success with its message, or failure with its error text.
using StepOutcome = std::expected<std::string, std::string>;
using StepRun = boost::asio::awaitable<StepOutcome>;

// The local service a run checks is reachable before its first step.
enum class StepGroup { kLocal, kBlob, kWorkflow, kServiceBus, kSql, kCosmos };

// A kind's tag (the "action" of its JSON form), its name in error texts ("struct variant
// Step::RunSql ...") and its group; all three must be given.
struct StepKind {
  constexpr StepKind(std::string_view tag_, std::string_view name_, StepGroup group_)
      : tag(tag_), name(name_), group(group_) {}
  std::string_view tag;
  std::string_view name;
  StepGroup group;
};

// Whether a field must be given when a step is read; the others keep their default.
enum StepFieldNeed { kRequired, kDefaulted };

// The records, in the kinds' fixed order. each_field calls f(name, member, need) for
// every field in declaration order, which is also the order they are written in; the
// compiler checks that it names every member once, in that order.

struct CreateContainer {
  static constexpr StepKind kKind{"create_container", "CreateContainer", StepGroup::kBlob};
  std::string container;
  static constexpr void each_field(auto& s, auto&& f) { f("container", s.container, kRequired); }
  std::string summary() const { return fmt::format("create container {}", container); }
  static StepRun execute(CreateContainer step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const CreateContainer&) const = default;
};

struct UploadFile {
  static constexpr StepKind kKind{"upload_file", "UploadFile", StepGroup::kBlob};
  std::string container;
  std::string file;
  std::string blob_name;
  static constexpr void each_field(auto& s, auto&& f) {
    f("container", s.container, kRequired);
    f("file", s.file, kRequired);
    f("blob_name", s.blob_name, kRequired);
  }
  std::string summary() const { return fmt::format("upload {}", blob_name); }
  static StepRun execute(UploadFile step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const UploadFile&) const = default;
};

struct UploadInline {
  static constexpr StepKind kKind{"upload_inline", "UploadInline", StepGroup::kBlob};
  std::string container;
  std::string blob_name;
  std::string content;
  static constexpr void each_field(auto& s, auto&& f) {
    f("container", s.container, kRequired);
    f("blob_name", s.blob_name, kRequired);
    f("content", s.content, kRequired);
  }
  std::string summary() const { return fmt::format("write {}", blob_name); }
  static StepRun execute(UploadInline step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const UploadInline&) const = default;
};

struct ClearContainer {
  static constexpr StepKind kKind{"clear_container", "ClearContainer", StepGroup::kBlob};
  std::string container;
  static constexpr void each_field(auto& s, auto&& f) { f("container", s.container, kRequired); }
  std::string summary() const { return fmt::format("clear {}", container); }
  static StepRun execute(ClearContainer step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const ClearContainer&) const = default;
};

struct CheckBlobExists {
  static constexpr StepKind kKind{"check_blob_exists", "CheckBlobExists", StepGroup::kBlob};
  std::string container;
  std::string blob_name;
  bool exists = true;
  static constexpr void each_field(auto& s, auto&& f) {
    f("container", s.container, kRequired);
    f("blob_name", s.blob_name, kRequired);
    f("exists", s.exists, kDefaulted);
  }
  std::string summary() const { return fmt::format("check {} {}", blob_name, exists ? "exists" : "absent"); }
  static StepRun execute(CheckBlobExists step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const CheckBlobExists&) const = default;
};

struct RenameFolder {
  static constexpr StepKind kKind{"rename_folder", "RenameFolder", StepGroup::kBlob};
  std::string container;
  std::string from;
  std::string to;
  static constexpr void each_field(auto& s, auto&& f) {
    f("container", s.container, kRequired);
    f("from", s.from, kRequired);
    f("to", s.to, kRequired);
  }
  std::string summary() const { return fmt::format("rename folder {} \u2192 {}", from, to); }
  static StepRun execute(RenameFolder step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const RenameFolder&) const = default;
};

struct DownloadBlob {
  static constexpr StepKind kKind{"download_blob", "DownloadBlob", StepGroup::kBlob};
  std::string container;
  std::string blob_name;
  std::string dest;
  static constexpr void each_field(auto& s, auto&& f) {
    f("container", s.container, kRequired);
    f("blob_name", s.blob_name, kRequired);
    f("dest", s.dest, kRequired);
  }
  std::string summary() const { return fmt::format("download {}", blob_name); }
  static StepRun execute(DownloadBlob step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const DownloadBlob&) const = default;
};

struct CreateQueue {
  static constexpr StepKind kKind{"create_queue", "CreateQueue", StepGroup::kServiceBus};
  std::string queue;
  static constexpr void each_field(auto& s, auto&& f) { f("queue", s.queue, kRequired); }
  std::string summary() const { return fmt::format("create queue {}", queue); }
  static StepRun execute(CreateQueue step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const CreateQueue&) const = default;
};

struct SendMessage {
  static constexpr StepKind kKind{"send_message", "SendMessage", StepGroup::kServiceBus};
  std::string queue;
  std::string body;
  std::string content_type = "application/json";
  static constexpr void each_field(auto& s, auto&& f) {
    f("queue", s.queue, kRequired);
    f("body", s.body, kRequired);
    f("content_type", s.content_type, kDefaulted);
  }
  std::string summary() const { return fmt::format("send to {}", queue); }
  static StepRun execute(SendMessage step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const SendMessage&) const = default;
};

struct DrainQueue {
  static constexpr StepKind kKind{"drain_queue", "DrainQueue", StepGroup::kServiceBus};
  std::string queue;
  static constexpr void each_field(auto& s, auto&& f) { f("queue", s.queue, kRequired); }
  std::string summary() const { return fmt::format("drain {}", queue); }
  static StepRun execute(DrainQueue step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const DrainQueue&) const = default;
};

struct CreateSqlDatabase {
  static constexpr StepKind kKind{"create_sql_database", "CreateSqlDatabase", StepGroup::kSql};
  std::string name;
  static constexpr void each_field(auto& s, auto&& f) { f("name", s.name, kRequired); }
  std::string summary() const { return fmt::format("create SQL db {}", name); }
  static StepRun execute(CreateSqlDatabase step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const CreateSqlDatabase&) const = default;
};

struct DropSqlDatabase {
  static constexpr StepKind kKind{"drop_sql_database", "DropSqlDatabase", StepGroup::kSql};
  std::string name;
  static constexpr void each_field(auto& s, auto&& f) { f("name", s.name, kRequired); }
  std::string summary() const { return fmt::format("drop SQL db {}", name); }
  static StepRun execute(DropSqlDatabase step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const DropSqlDatabase&) const = default;
};

struct RunSql {
  static constexpr StepKind kKind{"run_sql", "RunSql", StepGroup::kSql};
  std::string database;
  std::string sql;
  std::optional<std::string> capture;
  static constexpr void each_field(auto& s, auto&& f) {
    f("database", s.database, kRequired);
    f("sql", s.sql, kRequired);
    f("capture", s.capture, kDefaulted);
  }
  std::string summary() const { return fmt::format("run SQL on {}", database); }
  static StepRun execute(RunSql step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const RunSql&) const = default;
};

struct TruncateTable {
  static constexpr StepKind kKind{"truncate_table", "TruncateTable", StepGroup::kSql};
  std::string database;
  std::string schema;
  std::string table;
  static constexpr void each_field(auto& s, auto&& f) {
    f("database", s.database, kRequired);
    f("schema", s.schema, kRequired);
    f("table", s.table, kRequired);
  }
  std::string summary() const { return fmt::format("truncate {}.{}", schema, table); }
  static StepRun execute(TruncateTable step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const TruncateTable&) const = default;
};

struct DropTable {
  static constexpr StepKind kKind{"drop_table", "DropTable", StepGroup::kSql};
  std::string database;
  std::string schema;
  std::string table;
  static constexpr void each_field(auto& s, auto&& f) {
    f("database", s.database, kRequired);
    f("schema", s.schema, kRequired);
    f("table", s.table, kRequired);
  }
  std::string summary() const { return fmt::format("drop table {}.{}", schema, table); }
  static StepRun execute(DropTable step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const DropTable&) const = default;
};

struct CreateCosmosDatabase {
  static constexpr StepKind kKind{"create_cosmos_database", "CreateCosmosDatabase", StepGroup::kCosmos};
  std::string database;
  static constexpr void each_field(auto& s, auto&& f) { f("database", s.database, kRequired); }
  std::string summary() const { return fmt::format("create Cosmos db {}", database); }
  static StepRun execute(CreateCosmosDatabase step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const CreateCosmosDatabase&) const = default;
};

struct CreateCosmosContainer {
  static constexpr StepKind kKind{"create_cosmos_container", "CreateCosmosContainer", StepGroup::kCosmos};
  std::string database;
  std::string container;
  std::string partition_key = "/id";
  static constexpr void each_field(auto& s, auto&& f) {
    f("database", s.database, kRequired);
    f("container", s.container, kRequired);
    f("partition_key", s.partition_key, kDefaulted);
  }
  std::string summary() const { return fmt::format("create Cosmos container {}", container); }
  static StepRun execute(CreateCosmosContainer step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const CreateCosmosContainer&) const = default;
};

struct UpsertCosmosDocument {
  static constexpr StepKind kKind{"upsert_cosmos_document", "UpsertCosmosDocument", StepGroup::kCosmos};
  std::string database;
  std::string container;
  Json document;  // any JSON value, null included
  static constexpr void each_field(auto& s, auto&& f) {
    f("database", s.database, kRequired);
    f("container", s.container, kRequired);
    f("document", s.document, kRequired);
  }
  std::string summary() const { return fmt::format("upsert doc into {}", container); }
  static StepRun execute(UpsertCosmosDocument step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const UpsertCosmosDocument&) const = default;
};

struct RunCosmosQuery {
  static constexpr StepKind kKind{"run_cosmos_query", "RunCosmosQuery", StepGroup::kCosmos};
  std::string database;
  std::string container;
  std::string query;
  std::optional<std::string> capture;
  static constexpr void each_field(auto& s, auto&& f) {
    f("database", s.database, kRequired);
    f("container", s.container, kRequired);
    f("query", s.query, kRequired);
    f("capture", s.capture, kDefaulted);
  }
  std::string summary() const { return fmt::format("query {}", container); }
  static StepRun execute(RunCosmosQuery step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const RunCosmosQuery&) const = default;
};

struct RunWorkflow {
  static constexpr StepKind kKind{"run_workflow", "RunWorkflow", StepGroup::kWorkflow};
  std::string workflow;
  std::string trigger = "manual";
  std::string body;
  std::optional<std::string> capture;
  bool expect_trigger_error = false;
  static constexpr void each_field(auto& s, auto&& f) {
    f("workflow", s.workflow, kRequired);
    f("trigger", s.trigger, kDefaulted);
    f("body", s.body, kDefaulted);
    f("capture", s.capture, kDefaulted);
    f("expect_trigger_error", s.expect_trigger_error, kDefaulted);
  }
  std::string summary() const {
    if (!capture) return fmt::format("run {}", workflow);
    return fmt::format("run {} \u2192 {{{{{}}}}}", workflow, *capture);
  }
  static StepRun execute(RunWorkflow step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const RunWorkflow&) const = default;
};

struct RunProcess {
  static constexpr StepKind kKind{"run_process", "RunProcess", StepGroup::kLocal};
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> workdir;
  TextMap env;
  std::optional<std::uint16_t> wait_for_port;
  std::uint64_t wait_timeout_ms = 15000;
  bool stop_at_end = true;
  static constexpr void each_field(auto& s, auto&& f) {
    f("command", s.command, kRequired);
    f("args", s.args, kDefaulted);
    f("workdir", s.workdir, kDefaulted);
    f("env", s.env, kDefaulted);
    f("wait_for_port", s.wait_for_port, kDefaulted);
    f("wait_timeout_ms", s.wait_timeout_ms, kDefaulted);
    f("stop_at_end", s.stop_at_end, kDefaulted);
  }
  std::string summary() const { return fmt::format("run process {}", command); }
  static StepRun execute(RunProcess step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const RunProcess&) const = default;
};

struct SetSettings {
  static constexpr StepKind kKind{"set_settings", "SetSettings", StepGroup::kLocal};
  TextMap values;
  static constexpr void each_field(auto& s, auto&& f) { f("values", s.values, kRequired); }
  std::string summary() const { return fmt::format("set {} setting(s)", values.size()); }
  static StepRun execute(SetSettings step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const SetSettings&) const = default;
};

struct RestoreSettings {
  static constexpr StepKind kKind{"restore_settings", "RestoreSettings", StepGroup::kLocal};
  static constexpr void each_field(auto&, auto&&) {}
  std::string summary() const { return "restore settings"; }
  static StepRun execute(RestoreSettings step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const RestoreSettings&) const = default;
};

struct RestartFunc {
  static constexpr StepKind kKind{"restart_func", "RestartFunc", StepGroup::kLocal};
  std::uint64_t timeout_ms = 180000;
  static constexpr void each_field(auto& s, auto&& f) { f("timeout_ms", s.timeout_ms, kDefaulted); }
  std::string summary() const { return "restart func"; }
  static StepRun execute(RestartFunc step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const RestartFunc&) const = default;
};

struct Sleep {
  static constexpr StepKind kKind{"sleep", "Sleep", StepGroup::kLocal};
  std::uint64_t ms = 0;
  static constexpr void each_field(auto& s, auto&& f) { f("ms", s.ms, kRequired); }
  std::string summary() const { return fmt::format("sleep {}ms", ms); }
  static StepRun execute(Sleep step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const Sleep&) const = default;
};

struct WaitForMessage {
  static constexpr StepKind kKind{"wait_for_message", "WaitForMessage", StepGroup::kServiceBus};
  std::string queue;
  std::string path;
  std::string expected;
  std::uint64_t min_count = 1;
  std::uint64_t timeout_ms = 30000;
  static constexpr void each_field(auto& s, auto&& f) {
    f("queue", s.queue, kRequired);
    f("path", s.path, kDefaulted);
    f("expected", s.expected, kDefaulted);
    f("min_count", s.min_count, kDefaulted);
    f("timeout_ms", s.timeout_ms, kDefaulted);
  }
  std::string summary() const { return fmt::format("wait for message on {}", queue); }
  static StepRun execute(WaitForMessage step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const WaitForMessage&) const = default;
};

struct WaitForRun {
  static constexpr StepKind kKind{"wait_for_run", "WaitForRun", StepGroup::kWorkflow};
  std::string workflow;
  std::uint64_t timeout_ms = 30000;
  std::string expect_status = "Succeeded";
  static constexpr void each_field(auto& s, auto&& f) {
    f("workflow", s.workflow, kRequired);
    f("timeout_ms", s.timeout_ms, kDefaulted);
    f("expect_status", s.expect_status, kDefaulted);
  }
  std::string summary() const { return fmt::format("wait for {} run ({})", workflow, expect_status); }
  static StepRun execute(WaitForRun step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const WaitForRun&) const = default;
};

struct WaitForSql {
  static constexpr StepKind kKind{"wait_for_sql", "WaitForSql", StepGroup::kSql};
  std::string database;
  std::string sql;
  std::uint64_t min_rows = 1;
  std::uint64_t timeout_ms = 30000;
  static constexpr void each_field(auto& s, auto&& f) {
    f("database", s.database, kRequired);
    f("sql", s.sql, kRequired);
    f("min_rows", s.min_rows, kDefaulted);
    f("timeout_ms", s.timeout_ms, kDefaulted);
  }
  std::string summary() const { return fmt::format("wait for SQL on {}", database); }
  static StepRun execute(WaitForSql step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const WaitForSql&) const = default;
};

struct Expect {
  static constexpr StepKind kKind{"expect", "Expect", StepGroup::kServiceBus};
  std::string queue;
  std::string path;
  std::string expected;
  std::uint64_t min_count = 1;
  static constexpr void each_field(auto& s, auto&& f) {
    f("queue", s.queue, kRequired);
    f("path", s.path, kDefaulted);
    f("expected", s.expected, kRequired);
    f("min_count", s.min_count, kDefaulted);
  }
  std::string summary() const { return fmt::format("expect on {}", queue); }
  static StepRun execute(Expect step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const Expect&) const = default;
};

struct ExpectAction {
  static constexpr StepKind kKind{"expect_action", "ExpectAction", StepGroup::kWorkflow};
  std::string workflow;
  std::string action_name;
  std::string status = "Succeeded";
  std::optional<std::string> contains;
  std::uint64_t timeout_ms = 30000;
  static constexpr void each_field(auto& s, auto&& f) {
    f("workflow", s.workflow, kRequired);
    f("action_name", s.action_name, kRequired);
    f("status", s.status, kDefaulted);
    f("contains", s.contains, kDefaulted);
    f("timeout_ms", s.timeout_ms, kDefaulted);
  }
  std::string summary() const { return fmt::format("expect {} in {}", action_name, workflow); }
  static StepRun execute(ExpectAction step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const ExpectAction&) const = default;
};

namespace scenario_detail {
// Stands for the callback each_field is given, to check a record without running it.
struct AnyField {
  template <class V>
  void operator()(std::string_view, V&, StepFieldNeed) const;
};
}  // namespace scenario_detail

// What every alternative of Step must be: a record with its head, its fields, its
// summary and its executor.
template <class T>
concept StepRecord = requires(T& step, const T& written, const ScenarioContext& env, ScenarioRunState& state) {
  requires std::same_as<decltype(T::kKind), const StepKind>;
  T::each_field(step, scenario_detail::AnyField{});
  T::each_field(written, scenario_detail::AnyField{});
  { written.summary() } -> std::same_as<std::string>;
  { T::execute(written, env, state) } -> std::same_as<StepRun>;
};

// The alternatives are in the kinds' fixed order: the index of a step is its kind number.
// This is the one list of the kinds; every other one is made from it.
using Step = std::variant<CreateContainer, UploadFile, UploadInline, ClearContainer, CheckBlobExists, RenameFolder,
                          DownloadBlob, CreateQueue, SendMessage, DrainQueue, CreateSqlDatabase, DropSqlDatabase,
                          RunSql, TruncateTable, DropTable, CreateCosmosDatabase, CreateCosmosContainer,
                          UpsertCosmosDocument, RunCosmosQuery, RunWorkflow, RunProcess, SetSettings, RestoreSettings,
                          RestartFunc, Sleep, WaitForMessage, WaitForRun, WaitForSql, Expect, ExpectAction>;

inline constexpr std::size_t kStepKindCount = std::variant_size_v<Step>;

namespace scenario_detail {
template <class... Kinds>
constexpr std::array<StepKind, sizeof...(Kinds)> kinds_of(const std::variant<Kinds...>*) {
  return {Kinds::kKind...};
}
}  // namespace scenario_detail

// Every kind's record head, in kind order.
inline constexpr std::array<StepKind, kStepKindCount> kStepKinds =
    scenario_detail::kinds_of(static_cast<const Step*>(nullptr));

// The "action" tags in kind order.
inline constexpr std::array<std::string_view, kStepKindCount> kStepTags = [] {
  std::array<std::string_view, kStepKindCount> tags;
  for (std::size_t k = 0; k < kStepKindCount; ++k) tags[k] = kStepKinds[k].tag;
  return tags;
}();

static_assert(
    [] {
      for (std::size_t a = 0; a < kStepKindCount; ++a)
        for (std::size_t b = a + 1; b < kStepKindCount; ++b)
          if (kStepTags[a] == kStepTags[b] || kStepKinds[a].name == kStepKinds[b].name) return false;
      return true;
    }(),
    "two step kinds share a tag or a name");

inline std::string_view step_tag(const Step& step) { return kStepTags[step.index()]; }
inline StepGroup step_group(const Step& step) { return kStepKinds[step.index()].group; }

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
