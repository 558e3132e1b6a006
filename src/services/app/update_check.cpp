#include "services/app/update_check.h"

#include <charconv>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/build_info.h"
#include "core/http.h"
#include "core/json.h"
#include "runtime/timer.h"
#include "runtime/http_async.h"

namespace corvane {

namespace {

std::optional<std::uint32_t> read_piece(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (pieces.size() < 3) {
    size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 3) return std::nullopt;
  std::string_view patch = pieces[2];
  patch = patch.substr(0, patch.find_first_of("+-"));
  auto major = read_piece(pieces[0]);
  auto minor = read_piece(pieces[1]);
  auto p = read_piece(patch);
  if (!major || !minor || !p) return std::nullopt;
  return Version{*major, *minor, *p};
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto c = parse_version(candidate);
  auto cur = parse_version(current);
  return c && cur && *c > *cur;
}

std::optional<LatestJson> parse_latest_json(std::string_view text) {
  // A key given twice makes the manifest unusable, so top-level keys are tracked while parsing.
  if (json_depth_error(text)) return std::nullopt;
  std::set<std::string> keys;
  bool repeated = false;
  auto cb = [&](int depth, Json::parse_event_t ev, Json& parsed) {
    if (ev == Json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) repeated = true;
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), cb, false);
  if (j.is_discarded() || repeated) return std::nullopt;
  if (j.is_array()) {
    if (j.size() != 2 || !j[0].is_string() || !j[1].is_string()) return std::nullopt;
    return LatestJson{j[0].get<std::string>(), j[1].get<std::string>()};
  }
  if (!j.is_object()) return std::nullopt;
  auto v = j.find("version");
  auto t = j.find("tag");
  if (v == j.end() || !v->is_string() || t == j.end() || !t->is_string()) return std::nullopt;
  return LatestJson{v->get<std::string>(), t->get<std::string>()};
}

std::optional<UpdateInfo> update_from_manifest(std::string_view body, std::string_view download_page) {
  auto m = parse_latest_json(body);
  if (!m || !is_newer_version(m->version, kAppVersion)) return std::nullopt;
  return UpdateInfo{m->version, m->tag, std::string(download_page)};
}

std::string default_manifest_url() { return std::string(build::update_origin) + std::string(kManifestPath); }
std::string default_download_page() { return std::string(build::update_origin) + std::string(kDownloadPagePath); }

rt::awaitable<std::optional<UpdateInfo>> check_for_update(std::string manifest_url, std::string download_page,
                                                          std::chrono::milliseconds wait) {
  if (!co_await rt::sleep_for(wait)) co_return std::nullopt;
  if (std::getenv("DISABLE_UPDATE_CHECK") != nullptr) co_return std::nullopt;
  HttpRequest req;
  req.url = std::move(manifest_url);
  req.timeout = std::chrono::seconds(5);
  HttpClient client;
  // Whatever body comes back is read, whatever the status.
  auto res = co_await send_async(client, std::move(req));
  if (!res) co_return std::nullopt;
  co_return update_from_manifest(res->text(), download_page);
}

}  // namespace corvane
