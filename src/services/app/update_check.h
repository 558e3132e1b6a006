#pragma once
// Once per window: is a newer release published on the download site?
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <chrono>

#include "core/build_info.h"
#include "runtime/runtime.h"

namespace corvane {

// The release this build is: the project version CMake was given.
inline constexpr std::string_view kAppVersion = build::version;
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

// The manifest and download-page addresses on the build's download site.
std::string default_manifest_url();
std::string default_download_page();

// The whole check: waits `wait`, then (unless DISABLE_UPDATE_CHECK is set, to any text)
// asks `manifest_url` once with a 5 s limit. Absent when switched off, failed or not newer.
rt::awaitable<std::optional<UpdateInfo>> check_for_update(std::string manifest_url = default_manifest_url(),
                                                          std::string download_page = default_download_page(),
                                                          std::chrono::milliseconds wait = std::chrono::seconds(3));

}  // namespace corvane
