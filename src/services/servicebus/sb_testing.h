#pragma once
// Local Service Bus testing: the project's queues and namespace, its Service Bus
// connection setting, the emulator's files and compose commands, and the queue message
// check.
#include "common/log_level.h"
#include "core/json.h"
#include "platform/process.h"
#include "services/app/app_config.h"
#include "services/app/local_endpoints.h"
#include "services/servicebus/sb_amqp.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// A console log line: text and level.
using SbLogSink = std::function<void(std::string text, LogLevel level)>;

// ---------------------------------------------------------------- queue discovery

// One Service Bus queue that the project's workflows name.
struct SbQueueRef {
  std::string queue;
  std::string namespace_{};  // the scan's namespace, the same in every ref of one scan
  std::vector<std::string> trigger_workflows{};
  std::vector<std::string> action_workflows{};
  bool session = false;  // a trigger reads it with sessions
  bool operator==(const SbQueueRef&) const = default;
};

// The string values of local.settings.json's `Values`, in file order.
using SbSettingsMap = std::vector<std::pair<std::string, std::string>>;

// The Values of <project folder>/local.settings.json that are strings; empty when the
// file is missing or not a settings document.
SbSettingsMap read_sb_settings_map(const std::filesystem::path& project_dir);

// "@appsetting('name')" → the setting's value (empty when unknown); other text unchanged.
std::string resolve_appsetting_ref(const std::string& text, const SbSettingsMap& settings);

// The host of the "Endpoint=sb://" part of a connection string.
std::optional<std::string> sb_endpoint_host(std::string_view connection_string);

// A namespace name as a host: local and dotted names unchanged, else
// "{}.servicebus.windows.net".
std::string sb_namespace_host(std::string_view name);

// The queue a Service Bus trigger or action names (queueName, entityName or
// queueOrTopicName under inputs.parameters), app-setting references resolved, trimmed.
std::optional<std::string> queue_name_from_sb_inputs(const Json& node, const SbSettingsMap& settings);

// Adds the queues of Service Bus actions (nested ones too) to `refs`.
void collect_sb_action_queues(const Json& actions, const std::string& workflow, const std::string& namespace_text,
                              const SbSettingsMap& settings, std::map<std::string, SbQueueRef>& refs);

// The project's Service Bus namespace text and its queue refs sorted by name.
std::pair<std::string, std::vector<SbQueueRef>> scan_sb_queue_refs(const std::filesystem::path& root);

// ---------------------------------------------------------------- connection settings

inline constexpr std::string_view kSbDefaultConnectionSetting = "serviceBus_connectionString";
inline constexpr std::string_view kSbEmulatorMarker = "UseDevelopmentEmulator=true";
// In the project's .vesk-cache: the setting's value before it was pointed at the emulator.
inline constexpr std::string_view kSbConnectionBackupFile = "sb-connection.original.json";

// The app setting that carries the project's Service Bus connection string: name and
// current value.
std::optional<std::pair<std::string, std::string>> find_sb_connection_settings(const std::filesystem::path& root);

struct SbSettingsUpdate {
  bool updated = false;  // false: it already pointed at an emulator
  std::string setting;   // the setting written or found
  bool operator==(const SbSettingsUpdate&) const = default;
};

// Points the project's Service Bus connection setting at the emulator, after keeping
// its previous value in <project>/.vesk-cache/sb-connection.original.json.
std::expected<SbSettingsUpdate, std::string> point_sb_settings_to_emulator(const std::filesystem::path& root);

// Puts back the value kept by point_sb_settings_to_emulator while the setting still holds
// the emulator's connection string, and removes the backup: the setting put back, or
// none when there was nothing to put back.
std::expected<std::optional<std::string>, std::string> restore_sb_settings_from_backup(
    const std::filesystem::path& root);

// The project's Azure coordinates and Service Bus namespace from local.settings.json.
std::optional<WorkspaceLink> read_azure_sb_context(const std::filesystem::path& root);

// ---------------------------------------------------------------- emulator files

inline constexpr std::string_view kSbEmulatorNamespace = "sbemulatorns";
inline constexpr std::string_view kSbDefaultQueue = "vesk.default";
inline constexpr std::size_t kSbMaxQueues = 50;
inline constexpr std::string_view kSbComposeProject = "vesk-sb-emulator";
inline constexpr std::string_view kSqlEdgeImage = "mcr.microsoft.com/azure-sql-edge:latest";
inline constexpr std::string_view kSbEmulatorImage = "mcr.microsoft.com/azure-messaging/servicebus-emulator:latest";

struct EmulatorQueue {
  std::string name;
  bool requires_session = false;
  bool operator==(const EmulatorQueue&) const = default;
};

// <private data folder>/vesk-sb-emulator: made 0700 and ours, never through a link
std::filesystem::path sb_emulator_dir();
std::filesystem::path sb_compose_file();
std::filesystem::path sb_emulator_config_file();

// The compose file's text for the emulator folder and SQL password.
std::string sb_compose_text(const std::filesystem::path& folder, std::string_view sql_password);
// Config.json's text as a start writes it.
std::string sb_config_text(const std::vector<EmulatorQueue>& queues);

bool is_valid_emulator_queue_name(std::string_view name);

// Chooses the queues (workflow queues first, then those of an earlier Config.json, at
// most 50), writes both files (folder 0700, files 0600) and reports on `log`.
std::expected<void, std::string> write_sb_emulator_files(const std::filesystem::path& root, const SbLogSink& log);

// Appends a queue to the emulator's Config.json: true when added, false when present.
std::expected<bool, std::string> add_emulator_queue(std::string_view name);

// The queues of the emulator's Config.json that are not `known` (and not the default).
std::vector<std::string> emulator_only_queues(const std::vector<std::string>& known);

// docker compose with `args`, started from an argument vector.
platform::Command sb_compose_command(const std::vector<std::string>& args);

// ---------------------------------------------------------------- queue message check

struct QueueCheckOutcome {
  std::string summary;
  std::size_t matched = 0;
  std::size_t total = 0;
  bool passed = false;
  bool operator==(const QueueCheckOutcome&) const = default;
};

inline constexpr std::size_t kQueueCheckPeek = 64;

// The value at a dot path (object keys, array indexes); none when it leads nowhere.
std::optional<Json> json_value_at_dot_path(const Json& value, std::string_view path);

// True when the body's value at `path` is `expected` (strings by their text, other
// values by their compact JSON); an empty path matches every body.
bool message_field_equals(std::string_view body, std::string_view path, std::string_view expected);

// Peeks up to 64 messages and counts those whose body matches.
asio::awaitable<std::expected<QueueCheckOutcome, std::string>> check_queue_messages(std::string host, std::string queue,
                                                                                    std::string path,
                                                                                    std::string expected,
                                                                                    std::size_t min_count,
                                                                                    std::uint16_t port = kSbAmqpPort);

}  // namespace corvane
