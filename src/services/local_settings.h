#pragma once
// The project's local.settings.json: reading its text and changing its `Values`.
// Every operation takes the workspace root, reads the file afresh and writes it whole,
// through a temporary file and a rename so that a failed write leaves the old file.
#include <expected>
#include <filesystem>
#include <string>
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

// Stores the local default value of each named setting (the SQL ones on the project's
// own database where it names one).
std::expected<void, std::string> stub_missing_settings(const std::filesystem::path& root,
                                                       const std::vector<std::string>& names);

// Points `AzureWebJobsStorage` at the local storage emulator.
std::expected<void, std::string> force_local_storage(const std::filesystem::path& root);

}  // namespace corvane
