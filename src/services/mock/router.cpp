#include "services/mock/router.h"
#include "services/project/mock_markers.h"
#include "services/project/run_readiness.h"

#include <algorithm>

#include <chrono>

#include "core/json_quiet.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvane {

namespace {

constexpr std::string_view kPrefix = kMockPathPrefix;

// The path of a URL: what follows the scheme and host, or the URL from its first "/".
std::string path_of_url(std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) {
    auto rest = url.substr(url.find("//") + 2);
    auto slash = rest.find('/');
    return slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  }
  if (url.starts_with("/")) return std::string(url);
  auto slash = url.find('/');
  return slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
}

// The part of a template that follows its leading appsetting or parameters reference.
std::optional<std::string_view> after_leading_reference(std::string_view tmpl) {
  static const RE2 re(R"(^@\{?(?:appsetting|parameters)\('[^']+'\)\}?)");
  re2::StringPiece input(tmpl.data(), tmpl.size());
  re2::StringPiece whole;
  if (!re.Match(input, 0, tmpl.size(), RE2::ANCHOR_START, &whole, 1)) return std::nullopt;
  return tmpl.substr(whole.size());
}

std::string as_path(std::string_view rest) {
  if (rest.empty()) return "/";
  if (rest.front() != '/') return "/" + std::string(rest);
  return std::string(rest);
}

std::string request_id() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return format("{:x}", ns < 0 ? 0 : static_cast<unsigned long long>(ns));
}

MockHttpResponse json_answer(std::uint16_t status, const Json& body) {
  return MockHttpResponse{status, "application/json", json_compact(body)};
}

}  // namespace

// What route_pattern_text matches literally before its first placeholder or query.
static std::string literal_prefix_of(std::string_view path) {
  std::size_t end = 0;
  while (end < path.size() && path[end] != '{' && path[end] != '?' &&
         !(path[end] == '@' && end + 1 < path.size() && path[end + 1] == '{'))
    ++end;
  return std::string(path.substr(0, end));
}

std::string route_pattern_text(std::string_view path) {
  std::string out = "^";
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    bool expr = c == '@' && i + 1 < path.size() && path[i + 1] == '{';
    if (c == '{' || expr) {
      // A placeholder or a workflow expression stands for one path segment.
      auto close = path.find('}', i);
      i = close == std::string_view::npos ? path.size() : close;
      out += "[^/?]+";
      continue;
    }
    if (c == '?') break;  // the query is matched by the suffix, whatever it holds
    if (std::string_view("$()*+.?[]\\^|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  out += R"(/?(\?.*)?$)";
  return out;
}

MockRoute compile_route_pattern(const MockEndpoint& endpoint, const MockContract& contract) {
  MockRoute r;
  r.endpoint = endpoint;
  r.method = endpoint.method;
  const std::string& url = endpoint.url_resolved ? *endpoint.url_resolved : endpoint.url_template;
  r.path = path_of_url(url);
  if (endpoint.base_setting) {
    // Calls arrive as "/__mock__/{setting}" and the rest of the URL: the setting's own
    // value, base path included, is not part of what the request carries.
    auto it = contract.app_settings.find(*endpoint.base_setting);
    const std::string* base =
        it != contract.app_settings.end() && it->second.resolved_value ? &*it->second.resolved_value : nullptr;
    std::optional<std::string_view> rest;
    if (endpoint.url_resolved && base && !base->empty() && endpoint.url_resolved->starts_with(*base))
      rest = std::string_view(*endpoint.url_resolved).substr(base->size());
    else rest = after_leading_reference(endpoint.url_template);
    if (rest) {
      r.path = as_path(*rest);
      r.setting = endpoint.base_setting;
    }
  }
  auto re = std::make_shared<const RE2>(route_pattern_text(r.path), RE2::Quiet);
  if (re->ok()) r.pattern = std::move(re);
  r.literal_prefix = literal_prefix_of(r.path);
  const auto code = endpoint.response.status_code;
  r.answer_status = code >= 100 && code <= 999 ? code : 200;
  r.answer_text = json_compact(endpoint.response.example);
  return r;
}

std::vector<MockRoute> build_mock_route(const MockContract& contract) {
  std::vector<MockRoute> routes;
  routes.reserve(contract.endpoints.size());
  for (const auto& e : contract.endpoints) routes.push_back(compile_route_pattern(e, contract));
  return routes;
}

const MockRoute* match_mock_route(const std::vector<MockRoute>& routes, std::string_view method,
                                  std::string_view setting, std::string_view path) {
  re2::StringPiece input(path.data(), path.size());
  for (const auto& r : routes) {
    if (!r.pattern || !iequals_ascii(r.method, method)) continue;
    if (r.setting && *r.setting != setting) continue;
    if (!path.starts_with(r.literal_prefix)) continue;
    if (RE2::PartialMatch(input, *r.pattern)) return &r;
  }
  return nullptr;
}

std::optional<MockEndpoint> find_mock_route(const std::vector<MockRoute>& routes, std::string_view method,
                                            std::string_view setting, std::string_view path) {
  if (const MockRoute* r = match_mock_route(routes, method, setting, path)) return r->endpoint;
  return std::nullopt;
}

std::string mock_body_preview(const std::string& compact) {
  constexpr std::size_t kMax = 240;
  if (compact.size() <= kMax) return compact;
  std::size_t cut = 0;
  while (cut < compact.size()) {
    auto step = utf8_next(compact, cut);
    if (cut + step.len > kMax) break;
    cut += step.len;
  }
  return compact.substr(0, cut) + "…";
}

std::vector<MockBasePath> mock_base_paths(const MockContract& contract, std::uint16_t port) {
  std::vector<MockBasePath> out;
  if (!kMockBase.ends_with(format(":{}", port))) return out;
  for (const auto& [name, s] : contract.app_settings) {
    if (name.starts_with(kMockBackupPrefix)) continue;
    const std::string* value = &s.raw_value;
    if (value->find(kPrefix) != std::string::npos) {
      auto backup = contract.app_settings.find(std::string(kMockBackupPrefix) + name);
      if (backup == contract.app_settings.end()) continue;
      value = &backup->second.raw_value;
    }
    if (!value->starts_with(kMockBase)) continue;
    std::string_view rest = std::string_view(*value).substr(kMockBase.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') continue;
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (rest.ends_with('/')) rest.remove_suffix(1);
    out.push_back({std::string(rest), name});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path.size() > b.path.size(); });
  return out;
}

namespace {

// The setting whose base path `path` lies under, and the rest of the path after it: the
// first whose routes match, since settings may share a base path; else the longest.
std::optional<std::pair<std::string, std::string>> under_base_path(const MockServerState& state,
                                                                   std::string_view method, std::string_view path) {
  std::optional<std::pair<std::string, std::string>> first;
  for (const auto& b : state.base_paths) {
    if (!path.starts_with(b.path)) continue;
    auto rest = path.substr(b.path.size());
    if (!rest.empty() && rest.front() != '/') continue;
    std::pair<std::string, std::string> found{b.setting, rest.empty() ? std::string("/") : std::string(rest)};
    if (match_mock_route(*state.routes, method, found.first, found.second)) return found;
    if (!first) first = std::move(found);
  }
  return first;
}

}  // namespace

MockHttpResponse handle_mock_request(const MockServerState& state, const MockHttpRequest& request) {
  auto id = request_id();
  auto started = std::chrono::steady_clock::now();
  std::string_view target = request.target;
  std::string_view path = target.substr(0, target.find('?'));
  std::string setting;
  std::string tail;
  if (path.starts_with(kPrefix)) {
    auto rest = path.substr(kPrefix.size());
    auto slash = rest.find('/');
    setting.assign(slash == std::string_view::npos ? rest : rest.substr(0, slash));
    tail.assign(slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash));
  } else if (auto under = under_base_path(state, request.method, path)) {
    setting = std::move(under->first);
    tail = std::move(under->second);
  } else {
    state.events.send(MockEvent{MockEvent::Info{
        format("request without {} prefix: {} {}", kPrefix, request.method, path), MockWarningLevel::Warn}});
    Json body = Json::object();
    body["error"] = "request not routed through rewrite layer";
    body["path"] = std::string(path);
    return json_answer(404, body);
  }
  std::optional<Json> parsed;
  if (!request.body.empty()) parsed = parse_json_quiet(request.body);
  state.events.send(MockEvent{MockEvent::Request{id, request.method, redact_query_values(target),
                                                 format("(via setting {}){}", setting, tail), std::move(parsed)}});

  std::uint16_t status = 404;
  std::string text;
  ResponseSource source = ResponseSource::NoMatch;
  if (const MockRoute* r = match_mock_route(*state.routes, request.method, setting, tail)) {
    status = r->answer_status;
    text = r->answer_text;
    source = ResponseSource::AutoStub;
  } else {
    Json body = Json::object();
    body["error"] = "no endpoint in contract matches this request";
    body["method"] = request.method;
    body["path"] = tail;
    body["hint"] = "did you rebuild the mock contract after editing the workflow?";
    text = json_compact(body);
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  state.events.send(MockEvent{MockEvent::Response{id, mock_body_preview(text), ms, status, source}});
  return MockHttpResponse{status, "application/json", std::move(text)};
}

MockRouter build_mock_router(std::shared_ptr<const MockServerState> state) {
  MockRouter router;
  router.fallback([state = std::move(state)](const MockHttpRequest& r) { return handle_mock_request(*state, r); });
  return router;
}

}  // namespace corvane
