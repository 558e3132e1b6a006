#pragma once
// The project's connections per service as the data panel lists them, read from
// connections.json with their settings resolved against local.settings.json, and the SFTP
// tab's SSH login test. Nothing here writes a file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "services/project/data_panel_connections.h"
#include "services/sql/sql_connections.h"
#include "services/servicebus/sb_testing.h"

namespace corvane {

// The lists the data panel and the workflow list show, each member held in W. With W the
// member's own type (DataPanelConnections) it is one gathering; the project window holds
// the same members as signals (MainContext, W = ui::Signal), and data_panel_members ties
// the two together, so a list is declared here once and read from disk in gather().
template <template <class> class W>
struct DataPanelLists {
  W<std::unordered_set<std::string>> sql_workflows;  // workflow folders that use a SQL connection
  W<std::unordered_set<std::string>> msi_workflows;  // managed-identity triggers pointing at a local target
  W<std::vector<SqlConnectionTarget>> sql_connections;
  W<std::string> sb_namespace;
  W<std::vector<SbQueueRef>> sb_queue_refs;
  W<std::optional<std::string>> sb_namespace_setting;
  W<std::optional<std::pair<std::string, std::string>>> sb_connection_settings;  // name, value
  W<std::vector<SftpConnection>> sftp_connections;
  W<std::vector<BlobConnection>> blob_connections;
  W<std::vector<CosmosConnection>> cosmos_connections;
  W<std::string> azure_webjobs_storage;
  bool operator==(const DataPanelLists&) const = default;
};

template <class T>
using DataPanelValue = T;
// One snapshot of everything the data panel shows.
using DataPanelConnections = DataPanelLists<DataPanelValue>;

// The members of `lists` as a tuple of references, in declaration order. The binding
// names every member: one added above and not here does not compile.
template <template <class> class W>
auto data_panel_members(DataPanelLists<W>& lists) {
  auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = lists;
  return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10);
}
template <template <class> class W>
auto data_panel_members(const DataPanelLists<W>& lists) {
  const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = lists;
  return std::tie(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10);
}

// Every list of the data panel for the workspace.
DataPanelConnections gather_data_panel_connections(const std::filesystem::path& root);
// The same with the SFTP list left empty, for a refresh that keeps the SFTP list on show.
DataPanelConnections gather_data_panel_connections_without_sftp(const std::filesystem::path& root);

// Values.AzureWebJobsStorage of local.settings.json, untrimmed; empty when absent.
std::string read_azure_webjobs_storage(const std::filesystem::path& root);

// The "/serviceProviders/AzureBlob" connections that name a blobStorageEndpoint, by name.
std::vector<BlobConnection> list_blob_storage_connections(const std::filesystem::path& root);

// The setting that the first Service Bus connection's fullyQualifiedNamespace refers to.
std::optional<std::string> sb_namespace_setting_name(const std::filesystem::path& root);

std::vector<SftpConnection> list_sftp_connections(const std::filesystem::path& root);

// A parameter's setting name (the "@appsetting('…')" reference's name, or the whole text
// when it is no reference) and that setting's string value in `settings` (the parsed
// local.settings.json, or null), empty when there is none.
std::pair<std::string, std::string> resolve_setting_ref(const Json& settings, std::string_view parameter);

std::vector<CosmosConnection> list_cosmos_connections(const std::filesystem::path& root);

struct SftpLoginResult {
  enum class Kind { Reachable, AuthRefused, Failed, NotConfigured };
  Kind kind = Kind::NotConfigured;
  std::string text;  // what failed, for Failed
  bool operator==(const SftpLoginResult&) const = default;
};

// How check_sftp_login runs ssh; the defaults are what the SFTP tab uses.
struct SshProbeOptions {
  std::string program = "ssh";
  std::uint16_t port = 22;
  // The PATH searched for the program; none: the process's own.
  std::optional<std::string> search_path;
  // ssh gives up connecting after 4 s; this bounds the whole run.
  std::chrono::milliseconds time_limit{20000};
};

// Whether `host` accepts a key-based SSH login as `user`. Runs ssh in batch mode (no
// prompts, no passwords) with the remote command "exit". Host keys are accepted when new
// into a throw-away file, so the user's known_hosts is never written. A host or user that
// starts with "-" or holds white space or control characters is refused without running
// anything.
SftpLoginResult check_sftp_login(std::string_view host, std::string_view user, const SshProbeOptions& options = {});

}  // namespace corvane
