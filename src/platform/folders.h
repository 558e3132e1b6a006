#pragma once
// The user's known folders.
#include <filesystem>
#include <optional>

namespace corvane::platform {

// The home folder ($HOME, else the password database); none when neither tells.
std::optional<std::filesystem::path> home_dir();
// Per-user data that stays on this machine ($XDG_DATA_HOME, else ~/.local/share).
std::optional<std::filesystem::path> local_data_dir();
// Per-user settings ($XDG_CONFIG_HOME, else ~/.config).
std::optional<std::filesystem::path> roaming_data_dir();
// The temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();
// The program's own data folder (logs such as crash.log and tool-check.log): "Corvane"
// under the local data folder, else under the temporary folder. Not created here.
std::filesystem::path app_data_dir();

}  // namespace corvane::platform
