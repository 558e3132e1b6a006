#pragma once
// The mock server's routes: one per contract endpoint, matched on the path that follows
// "/__mock__/{setting}", and the one handler that answers every request.
#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/mock/contract.h"
#include "services/mock/events.h"
#include "services/mock/server.h"

namespace corvane {

struct MockRoute {
  MockEndpoint endpoint;
  std::string method;
  std::string path;
  // The app setting whose redirected address the calls of this endpoint go through; a
  // route with one answers only requests under that setting's name.
  std::optional<std::string> setting;
  std::shared_ptr<const RE2> pattern;  // none when it didn't compile
  // The literal start of the path, before its first placeholder: a request path that
  // does not start with it cannot match, and is passed over without the pattern.
  std::string literal_prefix;
  // The answer, written once: the status and the compact text of the endpoint's example.
  std::uint16_t answer_status = 200;
  std::string answer_text;
};

// A path under the mock's fixed address that the start-up checklist gave a URL setting
// ("http://127.0.0.1:7079/api/v2" for a cloud address with the base path /api/v2). A host
// started before the mock still calls that address, so requests under it are that
// setting's calls.
struct MockBasePath {
  std::string path;  // without a trailing "/"; empty for the bare address
  std::string setting;
};

struct MockServerState {
  std::shared_ptr<const std::vector<MockRoute>> routes;
  MockEventSender events;
  std::shared_ptr<const MockContract> contract;
  std::vector<MockBasePath> base_paths;  // longest first
};

// The base paths of the contract's settings that hold the mock's fixed address (or held
// it before an earlier redirection, kept in its backup entry); none when the server
// listens on another port, since those addresses don't reach it then.
std::vector<MockBasePath> mock_base_paths(const MockContract& contract, std::uint16_t port);

// The route of one endpoint of `contract`.
MockRoute compile_route_pattern(const MockEndpoint& endpoint, const MockContract& contract);
// The pattern text of a route path: "{…}" and "@{…}" match one path segment, the query
// part of the path is left out, and an optional trailing slash and query are allowed.
std::string route_pattern_text(std::string_view path);

std::vector<MockRoute> build_mock_route(const MockContract& contract);

// The endpoint of the first route whose method (ASCII case ignored), setting and pattern
// match.
const MockRoute* match_mock_route(const std::vector<MockRoute>& routes, std::string_view method,
                                  std::string_view setting, std::string_view path);
std::optional<MockEndpoint> find_mock_route(const std::vector<MockRoute>& routes, std::string_view method,
                                            std::string_view setting, std::string_view path);

MockHttpResponse handle_mock_request(const MockServerState& state, const MockHttpRequest& request);

// A router whose fallback sends every method and path to handle_mock_request.
MockRouter build_mock_router(std::shared_ptr<const MockServerState> state);

// The compact JSON text cut to 240 bytes on a character boundary, with "…" after a cut.
std::string mock_body_preview(const std::string& compact);

}  // namespace corvane
