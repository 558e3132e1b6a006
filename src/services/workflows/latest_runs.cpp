#include "services/workflows/latest_runs.h"

#include <fmt/format.h>

#include <chrono>

#include "core/datetime.h"
#include "core/http.h"
#include "core/json.h"
#include "core/url.h"
#include "runtime/http_async.h"
#include "services/workflows/management_base.h"

namespace corvane {

rt::awaitable<void> fetch_latest_run(std::vector<std::string> workflows,
                                     ui::Signal<std::unordered_map<std::string, std::string>> flush_cutoffs,
                                     ui::Signal<std::unordered_set<std::string>> workflows_with_runs) {
  for (const auto& name : workflows) {
    HttpClient client;
    HttpRequest req;
    req.url = fmt::format("{}/workflows/{}/runs?$top=1", management_api_base(), percent_encode_path_segment(name));
    req.timeout = kManagementRequestLimit;
    auto res = co_await send_async(client, std::move(req));
    if (!res) continue;
    auto body = parse_json(res->body);
    if (!body) continue;
    bool has_runs = !body->empty() && body->is_array();
    if (body->is_object()) {
      auto value = body->find("value");
      has_runs = value != body->end() && value->is_array() && !value->empty();
    }
    if (has_runs && !flush_cutoffs.peek().contains(name) && !workflows_with_runs.peek().contains(name))
      workflows_with_runs.update([name](auto& set) { set.insert(name); });
  }
}

std::vector<RunItem> filter_runs_since(std::vector<RunItem> runs, const std::optional<std::string>& cutoff) {
  if (!cutoff) return runs;
  auto at = parse_rfc3339(*cutoff);
  if (!at) return runs;
  const auto threshold = *at - kRunCutoffSlack;
  std::erase_if(runs, [&](const RunItem& r) {
    if (!r.properties.start_time) return true;
    auto started = parse_rfc3339(*r.properties.start_time);
    return !started || *started <= threshold;
  });
  return runs;
}

std::string flush_cutoff_at(std::chrono::system_clock::time_point now) {
  return format_rfc3339_utc(now + kRunCutoffSlack);
}

}  // namespace corvane
