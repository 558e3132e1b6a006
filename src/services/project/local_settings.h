#pragma once
// The project's local.settings.json: reading its text and changing its `Values`.
// Every operation takes the workspace root, reads the file afresh and writes it whole,
// through a temporary file and a rename so that a failed write leaves the old file.
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

namespace corvane {

// <project folder of root>/local.settings.json
std::filesystem::path local_settings_path(const std::filesystem::path& root);

// The file's text; empty when there is no file. "Failed to read file: {}" when it
// exists but can't be read as UTF-8 text.
std::expected<std::string, std::string> read_local_settings_text(const std::filesystem::path& root);

// Writes `text` unchanged once it is checked to be one JSON document
// ("Invalid JSON format: {}" otherwise, "Failed to write file: {}" when the write fails).
std::expected<void, std::string> save_local_settings_text(const std::filesystem::path& root, const std::string& text);

// Stores every pair into `Values` as a string (in place when present, appended when new)
// and writes the document back in the canonical layout, keeping the file's line end.
std::expected<void, std::string> upsert_settings_values(const std::filesystem::path& root,
                                                        const std::unordered_map<std::string, std::string>& pairs);

// Stores every pair into `Values` in the order given (in place when present, appended
// when new), creating `Values` when the file has none.
std::expected<void, std::string> upsert_settings_values_in_order(
    const std::filesystem::path& root, const std::vector<std::pair<std::string, std::string>>& pairs);

// What the settings editor writes on Save.
struct SettingsRowsSave {
  std::vector<std::pair<std::string, std::string>> rows;  // the editor's rows, in order
  // Names the editor has shown since it loaded or last saved the file: such a name
  // that is no longer a row was removed by the user. Any other name found in the file
  // was written there meanwhile and is kept.
  std::set<std::string> seen{};
  // Rows whose file value is not a string and that were not edited: the file's value stays.
  std::set<std::string> keep_raw{};
};

// Rereads the file and writes "IsEncrypted" false, then `Values` made of the rows (and
// the kept names), then every other member of the file as it is. A file that is not a
// JSON object, or whose values are encrypted, is not rewritten.
std::expected<void, std::string> save_settings_rows(const std::filesystem::path& root, const SettingsRowsSave& save);

// Stores the local default value of each named setting (the SQL ones on the project's
// own database where it names one).
std::expected<void, std::string> stub_missing_settings(const std::filesystem::path& root,
                                                       const std::vector<std::string>& names);

// Points `AzureWebJobsStorage` at the local storage emulator, after keeping a cloud value
// it replaces (see keep_replaced_values); the file is not touched when that fails.
std::expected<void, std::string> force_local_storage(const std::filesystem::path& root);

inline constexpr std::string_view kReplacedValuesFile = "replaced-settings.json";

// Appends each (setting, value) about to be replaced to
// <project>/.vesk-cache/replaced-settings.json (mode 0600, git-ignored folder), one entry
// per setting with the time and what replaced it, so that no value is lost without a
// copy. The file's path, or why it could not be written (then nothing may be replaced).
std::expected<std::filesystem::path, std::string> keep_replaced_values(
    const std::filesystem::path& root, const std::vector<std::pair<std::string, std::string>>& values,
    std::string_view replaced_by);

}  // namespace corvane
