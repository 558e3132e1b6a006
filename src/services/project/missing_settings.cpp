#include "services/project/missing_settings.h"

#include <map>
#include <set>

#include "core/fs.h"
#include "core/json.h"
#include "core/project_dir.h"
#include "core/utf8.h"
#include "common/utils.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The matches of @{?appsetting(<q>name<q>)}? with quote `q`, in text order. Scanned by
// hand rather than with std::regex, whose recursion grows with the match length.
void collect(std::string_view text, char q, std::vector<std::string>& out) {
  constexpr std::string_view kCall = "appsetting(";
  std::size_t i = 0;
  while ((i = text.find('@', i)) != std::string_view::npos) {
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '{') ++j;
    if (text.substr(j, kCall.size()) != kCall || j + kCall.size() >= text.size() || text[j + kCall.size()] != q) {
      ++i;
      continue;
    }
    const std::size_t name_at = j + kCall.size() + 1;
    const std::size_t close = text.find(q, name_at);
    if (close == std::string_view::npos || close == name_at || close + 1 >= text.size() || text[close + 1] != ')') {
      ++i;
      continue;
    }
    out.emplace_back(text.substr(name_at, close - name_at));
    i = close + 2;
    if (i < text.size() && text[i] == '}') ++i;
  }
}

// The file as UTF-8 text; none when it is missing, a folder, unreadable or not UTF-8.
// Callers scan on the blocking pool: a read that takes long (a huge file, a named pipe
// in a file's place) holds only their own answer.
std::optional<std::string> read_text(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return std::nullopt;
  auto text = read_file(p);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::vector<std::string> extract_appsetting_names(std::string_view text) {
  std::vector<std::string> out;
  collect(text, '\'', out);
  collect(text, '"', out);
  return out;
}

std::vector<MissingSetting> find_missing_app_settings(const fs::path& root) {
  const fs::path project = resolve_project_dir(root);
  std::set<std::string> defined;
  if (auto text = read_text(project / "local.settings.json")) {
    auto doc = parse_json(*text);
    if (doc && doc->is_object()) {
      if (auto v = doc->find("Values"); v != doc->end() && v->is_object())
        for (const auto& [name, _] : v->items()) defined.insert(name);
    }
  }
  std::map<std::string, std::set<std::string>> found;
  auto scan = [&](const std::string& text, const std::string& referrer) {
    for (auto& name : extract_appsetting_names(text))
      if (!defined.contains(name)) found[name].insert(referrer);
  };
  std::error_code ec;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec)) continue;
    const std::string folder = it->path().filename().string();
    if (!is_valid_utf8(folder)) continue;
    if (auto text = read_text(it->path() / "workflow.json")) scan(*text, folder);
  }
  for (const char* file : {"connections.json", "parameters.json", "host.json"})
    if (auto text = read_text(project / file)) scan(*text, file);

  std::vector<MissingSetting> out;
  for (auto& [name, refs] : found) out.push_back({name, {refs.begin(), refs.end()}});
  return out;
}

}  // namespace corvane
