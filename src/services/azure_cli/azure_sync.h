#pragma once
// The project's files beside their deployed counterparts on the linked Logic App: one
// workflow's workflow.json, parameters.json and connections.json, each answered with a
// count of differences (0: the same). Every call blocks.
#include "services/azure_cli/logic_app_sites.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>

namespace corvane {

// The comparison state of one row of the Azure panel.
namespace sync_state {
struct Pending {
  bool operator==(const Pending&) const = default;
};
struct InSync {
  bool operator==(const InSync&) const = default;
};
struct Differs {
  std::size_t count = 1;
  bool operator==(const Differs&) const = default;
};
struct Error {
  bool operator==(const Error&) const = default;
};
}  // namespace sync_state
using SyncState = std::variant<sync_state::Pending, sync_state::InSync, sync_state::Differs, sync_state::Error>;

// The row keys of the two configuration files.
inline constexpr const char* kParametersRowKey = "__parameters.json__";
inline constexpr const char* kConnectionsRowKey = "__connections.json__";

// What a local file was when it was compared: a cached state holds only while the file
// still has the same size and modification time.
struct FileStamp {
  bool exists = false;
  std::uintmax_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::filesystem::path& file);

struct CachedSync {
  SyncState state;
  FileStamp local;
  bool operator==(const CachedSync&) const = default;
};
// Row key → the state of its last comparison or pull, kept across mounts of the panel.
using SyncCache = std::map<std::string, CachedSync>;

// 0 is InSync, n is Differs n, any failure Error.
SyncState sync_state_of(const AzResult<std::size_t>& result);

// Structural equality of two JSON values: object members in any order, arrays in order,
// and an integer never equal to a number with a fraction.
bool json_same(const Json& a, const Json& b);
// Lines of one pretty-printed text without a counterpart in the other, in either
// direction; order plays no part.
std::size_t unmatched_lines(const std::string& local, const std::string& remote);
// The number of member names that only one of the two values has (non-objects have none).
std::size_t name_difference(const Json& a, const Json& b);

// `workflow.json` of the workflow's folder in the project folder against the deployed one.
AzResult<std::size_t> compare_workflow_with_azure(const std::string& subscription_id, const std::string& resource_group,
                                                  const std::string& site, const std::string& workflow,
                                                  const std::string& workspace,
                                                  const RetrySleeper& sleep = sleep_thread);
// The project's parameters.json: top-level names only one side has, at least 1 when the
// documents differ.
AzResult<std::size_t> compare_parameters_with_azure(const std::string& subscription_id,
                                                    const std::string& resource_group, const std::string& site,
                                                    const std::string& workspace);
// The project's connections.json: connection names only one side has, over its three
// sections; contents play no part.
AzResult<std::size_t> compare_connections_with_azure(const std::string& subscription_id,
                                                     const std::string& resource_group, const std::string& site,
                                                     const std::string& workspace);

// Whether a deployed workflow's name can name a folder of the project: one path
// component, not empty, not "." or "..", holding neither "/" nor "\" nor a NUL.
bool is_workflow_folder_name(std::string_view name);

// The Azure panel's message for a failed Azure CLI call.
std::string describe_azure_error(const AzCliError& error);

}  // namespace corvane
