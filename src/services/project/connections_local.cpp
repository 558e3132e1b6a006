#include "services/project/connections_local.h"

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "services/project/project_json.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr std::string_view kGitignoreComment = "# corvane: developer-local connection overrides";
// The copy of a file being saved, which holds what the file holds (local.settings.json's
// secrets too) until it is renamed over it.
constexpr std::string_view kTempCopiesComment = "# corvane: copies of a file while it is saved";
constexpr std::string_view kTempCopiesPattern = ".*.tmp-*";

Json examples_for(const std::string& connections_json_text) {
  Json examples = Json::object();
  if (auto doc = parse_json(connections_json_text); doc && doc->is_object()) {
    auto spc = doc->find("serviceProviderConnections");
    if (spc != doc->end() && spc->is_object() && !spc->empty()) {
      Json per_connection = Json::object();
      for (const auto& [name, conn] : spc->items()) {
        (void)conn;
        Json pv = Json::object();
        pv["// override fields here, e.g."] = "set connectionString or endpoint for local";
        per_connection[name] = Json{{"parameterValues", std::move(pv)}};
      }
      examples["serviceProviderConnections"] = std::move(per_connection);
    }
  }
  if (examples.empty()) {
    examples["your_connection_name"] = Json{{"parameterValues", Json{{"connectionString", "local override here"}}}};
  }
  return examples;
}

bool gitignore_lists(std::string_view text, std::string_view entry) {
  for (auto line : split(text, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim(line) == entry) return true;
  }
  return false;
}

// Why .gitignore could not be made to list the overrides file and the temporary copies
// of saved files, if it could not.
std::optional<std::string> ensure_gitignored(const fs::path& project_dir) {
  const fs::path path = project_dir / ".gitignore";
  std::string text;
  if (path_present(path)) {
    // One that exists but can't be read is the user's: it is never replaced.
    auto read = read_file(path);
    if (!read) return fmt::format("{} could not be read ({}) and was left as it is", path.string(), read.error());
    text = std::move(*read);
  }
  const bool has_overrides = gitignore_lists(text, kConnectionsLocalFile);
  const bool has_copies = gitignore_lists(text, kTempCopiesPattern);
  if (has_overrides && has_copies) return std::nullopt;
  const std::string eol(line_end_of(text));
  if (!text.empty() && !text.ends_with('\n')) text += eol;
  if (!has_overrides) text += std::string(kGitignoreComment) + eol + kConnectionsLocalFile + eol;
  if (!has_copies) text += std::string(kTempCopiesComment) + eol + std::string(kTempCopiesPattern) + eol;
  // The overrides file exists either way.
  if (auto w = write_file_atomic(path, text); !w)
    return fmt::format("{} could not be written ({})", path.string(), w.error());
  return std::nullopt;
}

}  // namespace

std::string connections_local_template(const std::string& connections_json_text) {
  Json root = Json::object();
  root["_readme"] = Json::array({
      "connections.local.json — developer-local overrides for connections.json.",
      "Applied at func start. Gitignored. Same shape as connections.json, every key optional.",
      "null means \"delete this entry from the merged result\".",
      "Lift an entry OUT of _examples to activate it. Keys starting with _ are ignored.",
  });
  root["serviceProviderConnections"] = Json::object();
  root["_examples"] = examples_for(connections_json_text);
  return canonical_json(root) + "\n";
}

std::expected<fs::path, std::string> ensure_connections_local(const fs::path& project_dir,
                                                              std::vector<std::string>* warnings) {
  const fs::path target = project_dir / kConnectionsLocalFile;
  if (!path_present(target)) {
    const std::string connections = read_file(project_dir / "connections.json").value_or(std::string());
    if (auto written = write_file_atomic(target, connections_local_template(connections)); !written) {
      return std::unexpected(fmt::format("write {}: {}", target.string(), written.error()));
    }
  }
  if (auto problem = ensure_gitignored(project_dir); problem && warnings) {
    warnings->push_back(
        fmt::format("{}; add {} to it so the overrides stay out of git", *problem, kConnectionsLocalFile));
  }
  return target;
}

std::expected<std::optional<Json>, std::string> load_connections_local(const fs::path& project_dir) {
  const fs::path target = project_dir / kConnectionsLocalFile;
  if (!has_metadata(target)) return std::optional<Json>();
  auto text = read_file(target);
  if (!text) return std::unexpected(fmt::format("read {}: {}", target.string(), text.error()));
  if (trim(*text).empty()) return std::optional<Json>();
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(fmt::format("parse {}: {}", target.string(), doc.error().message));
  if (!doc->is_object()) return std::unexpected(fmt::format("{}: root must be a JSON object", target.string()));
  return std::optional<Json>(std::move(*doc));
}

}  // namespace corvane
