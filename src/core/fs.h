#pragma once
// File helpers shared by every layer.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The whole file as bytes; an error text when it can't be read.
std::expected<std::string, std::string> read_file(const std::filesystem::path& p);

// Writes `bytes` to a temporary file in the same folder, flushes it to disk and
// renames it over `p`, so a failed or interrupted write leaves the old file whole.
// The file keeps the mode of the file it replaces (0644 for a new one); a given `mode`
// is the file's mode whatever it had. The temporary copy is created only its owner's
// (0600) and gets the file's mode just before the rename; where the file system allows,
// it has no name until that moment, so a kill during the write leaves nothing behind.
// A named copy, `.<name>.tmp-<digits>`, is locked while written, and
// remove_abandoned_temp_files takes it away later.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& p, std::string_view bytes,
                                                   std::filesystem::perms mode = std::filesystem::perms::unknown);

// Removes the temporary copies write_file_atomic left in `dir` when a process was
// killed in the middle of a write (plain files `.<name>.tmp-<digits>` that no writer
// holds). Returns the names removed.
std::vector<std::string> remove_abandoned_temp_files(const std::filesystem::path& dir);

// Makes `dir` (and its parents) a folder only its owner can use: mode 0700, owned by
// this user, not a link. An error text when it cannot be made so.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& dir);

// Empties the file at `p`, or creates it with mode 0600, without following a link
// planted there.
std::expected<void, std::string> truncate_file_no_follow(const std::filesystem::path& p);

}  // namespace corvane
