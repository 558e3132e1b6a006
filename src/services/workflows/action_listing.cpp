#include "services/workflows/action_listing.h"

#include <array>
#include <optional>
#include <utility>

#include "core/http.h"
#include "services/workflows/management_base.h"
#include "services/workflows/workflows.h"

namespace corvane {

namespace {

// workflows/{wf}/runs/{run}/actions/{action}, names percent-encoded, then `tail`.
std::string action_url(std::string_view workflow, std::string_view run, std::string_view action,
                       std::string_view tail) {
  std::string url = management_api_base();
  url += "/workflows/";
  url += management_path_segment(workflow);
  url += "/runs/";
  url += management_path_segment(run);
  url += "/actions/";
  url += management_path_segment(action);
  url += tail;
  return url;
}

// A GET with the management API's time limit, sent and read off the caller's thread.
rt::awaitable<std::expected<Json, std::string>> get_json_body(std::string url) {
  auto job = [url = std::move(url)]() -> std::expected<Json, std::string> {
    HttpRequest req;
    req.url = url;
    req.timeout = kManagementRequestLimit;
    auto res = HttpClient().send(req);
    if (!res) return std::unexpected(res.error());
    auto parsed = parse_json(res->body);
    if (!parsed) return std::unexpected(parsed.error().message);
    return std::move(*parsed);
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

template <class Item>
rt::awaitable<std::expected<std::vector<Item>, std::string>> get_list(std::string url) {
  auto body = co_await get_json_body(std::move(url));
  if (!body) co_return std::expected<std::vector<Item>, std::string>(std::unexpect, body.error());
  co_return parse_value_list<Item>(std::move(*body));
}

std::optional<std::string> link_uri(const Json& doc, const char* key) {
  const Json& v = json_member(json_member(json_member(doc, "properties"), key), "uri");
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

}  // namespace

rt::awaitable<std::expected<std::vector<RepetitionItem>, std::string>> list_action_repetitions(
    std::string_view workflow, std::string_view run, std::string_view action) {
  std::string url = action_url(workflow, run, action, "/repetitions");
  co_return co_await get_list<RepetitionItem>(std::move(url));
}

rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> list_repetition_actions(
    std::string_view workflow, std::string_view run, std::string_view action, std::string_view repetition) {
  std::string tail = "/repetitions/" + management_path_segment(repetition) + "/actions";
  std::string url = action_url(workflow, run, action, tail);
  co_return co_await get_list<ActionItem>(std::move(url));
}

rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> list_scoped_repetitions(std::string_view workflow,
                                                                                           std::string_view run,
                                                                                           std::string_view action) {
  std::string url = action_url(workflow, run, action, "/scopedRepetitions");
  co_return co_await get_list<ActionItem>(std::move(url));
}

rt::awaitable<Json> fill_action_links(Json doc) {
  auto input_link = link_uri(doc, "inputsLink");
  auto output_link = link_uri(doc, "outputsLink");
  const std::array<std::pair<std::optional<std::string>*, const char*>, 2> links = {std::pair{&input_link, "inputs"},
                                                                                    std::pair{&output_link, "outputs"}};
  for (const auto& [link, key] : links) {
    if (!*link) continue;
    std::string url = **link;
    Json content = co_await fetch_link_content(std::move(url));
    auto props = doc.find("properties");
    if (props != doc.end() && props->is_object()) (*props)[key] = std::move(content);
  }
  co_return doc;
}

rt::awaitable<std::expected<Json, std::string>> get_repetition_io(std::string_view workflow, std::string_view run,
                                                                  std::string_view action,
                                                                  std::string_view repetition) {
  std::string tail = "/repetitions/" + management_path_segment(repetition);
  std::string url = action_url(workflow, run, action, tail);
  auto doc = co_await get_json_body(std::move(url));
  if (!doc) co_return std::expected<Json, std::string>(std::unexpect, doc.error());
  Json filled = co_await fill_action_links(std::move(*doc));
  co_return filled;
}

}  // namespace corvane
