#pragma once
// File helpers shared by every layer.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// The whole file as bytes; an error text when it can't be read.
std::expected<std::string, std::string> read_file(const std::filesystem::path& p);

// Writes `bytes` to a temporary file in the same folder, flushes it to disk and
// renames it over `p`, so a failed or interrupted write leaves the old file whole.
// The file keeps the mode of the file it replaces (0644 for a new one unless `mode` is given).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& p, std::string_view bytes,
                                                   std::filesystem::perms mode = std::filesystem::perms::unknown);

}  // namespace corvane
