#pragma once
// The storage emulator's working folder, its start-up repair, and the recognition of the
// workflow runtime's routine table requests in the emulator's output.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvane {

// <temp>/azurite: the emulator's data folder and the home of its debug.log.
std::filesystem::path azurite_data_dir();

// True for a successful table request of the workflow runtime's own polling, which the
// emulator's access log records all the time.
bool is_azurite_flow_table_noise(std::string_view text);

struct DebugLogTruncation {
  bool emptied = false;
  std::uint64_t old_size = 0;
};

// Repairs the data folder before the window opens: at most two notes, the debug log's
// first. Never fails; every fault becomes a note or is ignored.
std::vector<std::string> repair_azurite_state(const std::filesystem::path& data_dir);
DebugLogTruncation truncate_azurite_debug_log(const std::filesystem::path& data_dir);
// Why the persisted state would make the workflow runtime misbehave, or nothing.
std::optional<std::string> check_azurite_state_files(const std::filesystem::path& data_dir);
std::optional<std::string> site_identity_of_table(const Json& collection);
// Removes every top-level entry of the folder (creating it first); the count removed.
std::expected<std::size_t, std::string> wipe_folder_contents(const std::filesystem::path& folder);

}  // namespace corvane
