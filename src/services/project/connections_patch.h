#pragma once
// connections.json for local runs: the template-syntax fix, the managed-identity patch,
// the merge of developer overrides, and the committed copy kept in .vesk-cache while the
// Functions host runs.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvane {

// "@{appsetting('X')}" → "@appsetting('X')" in the raw text of a valid JSON document;
// anything else comes back unchanged.
std::string fix_arm_appsetting_syntax(std::string_view text);

struct PatchedConnections {
  std::string text;
  std::size_t rewritten = 0;  // managed-identity connections switched to connection strings
};
// Managed-identity SQL, blob, Cosmos DB and Service Bus connections switched to local
// connection-string settings; the document in the canonical layout, with the text's own
// line end. Text that is not JSON comes back unchanged.
PatchedConnections patch_connections_for_local_counted(std::string_view text);
std::string patch_connections_for_local(std::string_view text);

// Lays `overrides` over `target`: "_" members are ignored, null removes, objects merge
// member by member, anything else replaces. `counter` grows by one per leaf replaced,
// added or removed.
void apply_connection_overrides(Json& target, const Json& overrides, std::size_t& counter);

// What a start makes of connections.json: every stage, so that callers can tell which changed.
struct LocalConnections {
  std::string fixed;
  PatchedConnections patched;
  std::string final_text;
  bool overrides_applied = false;
  std::size_t overrides_counter = 0;
  std::size_t override_service_provider = 0;  // members of the overrides' serviceProviderConnections
  std::size_t override_managed_api = 0;       // … and of its managedApiConnections
};
LocalConnections local_connections_text(std::string_view original, const std::optional<Json>& overrides);

// <project>/.vesk-cache/connections.json.original
std::filesystem::path connections_snapshot_path(const std::filesystem::path& project_dir);

// Keeps the committed text `original` of connections.json before a start replaces it
// with `replacement`. True when a snapshot was written; false when the file is still what
// an earlier start wrote, whose snapshot (the older, committed text) is kept. An earlier
// snapshot whose start's text was edited afterwards is kept aside, never overwritten.
std::expected<bool, std::string> snapshot_connections_before_write(const std::filesystem::path& project_dir,
                                                                   const std::string& original,
                                                                   const std::string& replacement);

// Writes `replacement` over connections.json, whose committed text is `original`: the
// snapshot is taken first (the file is not touched without one), the write is atomic, and
// the written text is recorded only once it is on disk. True when a new snapshot was taken.
struct ConnectionsWriteError {
  bool no_snapshot = false;  // the snapshot failed, so the file was left as it is
  std::string text;
};
std::expected<bool, ConnectionsWriteError> write_connections_for_local(const std::filesystem::path& project_dir,
                                                                       const std::string& original,
                                                                       const std::string& replacement);

// The snapshot for the change a start would make now (fix, patch and overrides);
// false when the start would not change the file.
std::expected<bool, std::string> snapshot_connections(const std::filesystem::path& project_dir);

// Puts the committed text back while connections.json still holds exactly what the start
// wrote (or is missing), and then drops the snapshot. False when there is no snapshot or
// the file already holds it. An error, and the file left alone, when it was changed since.
std::expected<bool, std::string> restore_connections_snapshot(const std::filesystem::path& project_dir);

}  // namespace corvane
