#include "services/maps_check/map_files.h"

#include "services/workflows/payload.h"

#include <algorithm>

#include "core/fs.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

constexpr unsigned kMaxDepth = 7;

std::string path_text(const fs::path& p) { return decode_utf8_lossy(p.native()); }

}  // namespace

std::vector<std::string> liquid_map_names(std::string_view workflow_json) {
  return summarize_workflow_io(workflow_json).liquid_maps;
}

void scan_map_files(const fs::path& root, const fs::path& folder, unsigned depth, std::vector<MapFile>& out) {
  if (depth >= kMaxDepth) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    std::string file_name = path_text(p.filename());
    if (file_name.starts_with(".") || file_name == "node_modules") continue;
    std::error_code sec;
    auto st = fs::status(p, sec);  // links followed
    if (sec) continue;
    if (fs::is_directory(st)) {
      scan_map_files(root, p, depth + 1, out);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = to_lower_ascii(file_name.substr(dot + 1));
    MapKind kind;
    if (ext == "liquid") kind = MapKind::Liquid;
    else if (ext == "xsl" || ext == "xslt") kind = MapKind::Xslt;
    else continue;
    std::string rel;
    std::vector<fs::path> root_parts;
    for (const auto& part : root)
      if (!part.empty()) root_parts.push_back(part);
    auto [root_end, p_it] = std::mismatch(root_parts.begin(), root_parts.end(), p.begin(), p.end());
    if (root_end == root_parts.end()) {
      fs::path r;
      for (; p_it != p.end(); ++p_it) r /= *p_it;
      rel = path_text(r);
    } else {
      rel = file_name;
    }
    out.push_back({file_name.substr(0, dot), rel, path_text(p), kind});
  }
}

std::vector<MapFile> list_map_files(const fs::path& root) {
  std::vector<MapFile> out;
  scan_map_files(root, root, 0, out);
  std::stable_sort(out.begin(), out.end(), [](const MapFile& a, const MapFile& b) { return a.name < b.name; });
  return out;
}

MapUsageIndex build_map_usage_index(const fs::path& project_dir) {
  MapUsageIndex index;
  std::error_code ec;
  fs::directory_iterator it(project_dir, ec);
  if (ec) return index;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!fs::is_directory(it->path(), sec)) continue;
    auto text = read_file(it->path() / "workflow.json");
    if (!text || !is_valid_utf8(*text)) continue;
    auto names = liquid_map_names(*text);
    if (names.empty()) continue;
    std::string workflow = path_text(it->path().filename());
    for (const auto& n : names) {
      // A workflow may name the map with its file's ".liquid" or without it.
      std::string key = n;
      if (key.size() > 7 && iequals_ascii(std::string_view(key).substr(key.size() - 7), ".liquid"))
        key.resize(key.size() - 7);
      auto& users = index[key];
      if (users.empty() || users.back() != workflow) users.push_back(workflow);
    }
  }
  return index;
}

}  // namespace corvane
