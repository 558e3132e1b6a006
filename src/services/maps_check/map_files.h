#pragma once
// Finding the workspace's Liquid and XSLT maps, and which workflows use each Liquid map.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

enum class MapKind { Liquid, Xslt };

struct MapFile {
  std::string name;      // the file stem: Order.Invoice.liquid gives Order.Invoice
  std::string rel_path;  // relative to the scanned root; the file name when outside it
  std::string path;      // the full path
  MapKind kind;
};

// Liquid map name (as the workflow writes it) → workflow folder names in listing order.
using MapUsageIndex = std::unordered_map<std::string, std::vector<std::string>>;

// Appends the map files in `folder` and below it. Start with the root itself and depth 0:
// files up to six folder levels below the root are found. Names beginning with "." and
// "node_modules" are skipped; what can't be read is skipped.
void scan_map_files(const std::filesystem::path& root, const std::filesystem::path& folder, unsigned depth,
                    std::vector<MapFile>& out);

// The map files under `root` sorted stably by name, byte by byte.
std::vector<MapFile> list_map_files(const std::filesystem::path& root);

// Reads the `workflow.json` of every direct sub-folder of `project_dir` and indexes the
// Liquid maps its Liquid actions name. Never fails.
MapUsageIndex build_map_usage_index(const std::filesystem::path& project_dir);

// The Liquid map names of a `workflow.json` text, each once, in the order first met;
// empty for text that is not JSON.
std::vector<std::string> liquid_map_names(std::string_view workflow_json);

}  // namespace corvane
