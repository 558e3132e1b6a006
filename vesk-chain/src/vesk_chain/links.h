#pragma once
// The user's manual chain links: one "Source->Target:label" line each, in a
// file per project folder under ~/.vesk/chains.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct ChainLinks {
  std::vector<std::string> links;     // trimmed link lines, comments and blank lines dropped
  std::vector<std::string> messages;  // notes for the caller to print
};

// $HOME/.vesk/chains/<stem>.txt ("." for $HOME when it is not set).
std::filesystem::path chain_links_path(const std::filesystem::path& project_dir);
// Sanitized folder name, "-", and 8 hex digits of the FNV-1a hash of the canonical path.
std::string workspace_chain_stem(const std::filesystem::path& project_dir);
// Every character but ASCII letters, digits, "-" and "_" becomes one "-".
std::string sanitize_folder_name(std::string_view name);
// The link lines of `text`: lines trimmed, empty ones and "#" comments dropped.
std::vector<std::string> parse_chain_links(std::string_view text);

// Reads the links file; the first time it is missing, copies the project's
// older ".vesk-chain" file there. Never fails.
ChainLinks load_chain_links(const std::filesystem::path& project_dir);
// Creates the links file's folder and writes `text` as the whole file.
std::expected<void, std::string> write_chain_links(const std::filesystem::path& project_dir, std::string_view text);
// Messages for malformed lines and names that are no scanned workflow.
std::vector<std::string> validate_chain_links(const std::vector<std::string>& links,
                                              const std::vector<std::string>& workflow_names);

// A link line split into its parts (views into the line); `ok` is false when it has no "->".
struct ChainLinkParts {
  bool ok = false;
  std::string_view source;
  std::string_view target;
  std::string_view label;  // "manual" when the line has no ":" after the target
};
ChainLinkParts split_chain_link(std::string_view line);

}  // namespace corvane
