#pragma once
// connections.local.json: a developer's own overrides of connections.json, kept out of git.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane {

inline constexpr const char* kConnectionsLocalFile = "connections.local.json";

// The file as first written: the explanation, an empty serviceProviderConnections and
// examples named after the project's connections (given the text of connections.json,
// empty when there is none).
std::string connections_local_template(const std::string& connections_json_text);

// Creates connections.local.json in the project folder when nothing of that name is
// there, and makes sure .gitignore lists it (a .gitignore that can't be read is left
// alone, and that goes to `warnings`). Returns the file's path, or
// "write {path}: {error}" when the new file can't be written.
std::expected<std::filesystem::path, std::string> ensure_connections_local(
    const std::filesystem::path& project_dir, std::vector<std::string>* warnings = nullptr);

// The override object; none when the file is absent or blank; an error text
// ("read {}: {}", "parse {}: {}", "{}: root must be a JSON object") otherwise.
std::expected<std::optional<Json>, std::string> load_connections_local(const std::filesystem::path& project_dir);

}  // namespace corvane
