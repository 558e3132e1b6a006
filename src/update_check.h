#pragma once
// Once per window: is a newer release published on the download site?
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace corvane {

inline constexpr std::string_view kAppVersion = "0.5.24";
inline constexpr std::string_view kManifestPath = "/downloads/corvane/latest/latest.json";
inline constexpr std::string_view kDownloadPagePath = "/en/apps";

struct UpdateInfo {
  std::string version;  // as the manifest wrote it
  std::string tag;
  std::string url;  // the download page
  bool operator==(const UpdateInfo&) const = default;
};

struct LatestJson {
  std::string version;
  std::string tag;
};

using Version = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

std::optional<Version> parse_version(std::string_view text);
bool is_newer_version(std::string_view candidate, std::string_view current);
// The manifest: an object with the strings "version" and "tag" (or an array of exactly two strings).
std::optional<LatestJson> parse_latest_json(std::string_view text);
// The result for a manifest body that came back, compared with the built-in version.
std::optional<UpdateInfo> update_from_manifest(std::string_view body, std::string_view download_page);

}  // namespace corvane
