#pragma once
// The one layout in which the program writes a project's JSON files back
// (local.settings.json, connections.json, connections.local.json), and the
// small file checks those writers share.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvane {

// Two-space indentation, one member or element per line, "name": value, `{}` and `[]`
// for empty containers, members in stored order, only the escapes JSON requires
// (non-ASCII as UTF-8, control characters as \u00xx in lower case), integers exact,
// other numbers in their shortest round-trip form, no line end after the last bracket.
// Lines end with `eol`; a user's file is written back with the line end it had.
std::string canonical_json(const Json& value, std::string_view eol = "\n");

// A double in its shortest round-trip digits: "1.0", "0.1", "1e300", "1.5e-7".
std::string canonical_double(double v);

// The line end a file's text uses: CR LF when its first line break is one, else LF.
std::string_view line_end_of(std::string_view text);

// Whether the file system gives metadata for `p`, links followed: false for a missing
// file and for any failure of the query.
bool has_metadata(const std::filesystem::path& p);

// Whether anything (file, folder, link) stands at `p`.
bool path_present(const std::filesystem::path& p);

}  // namespace corvane
