#include "services/workflows/workflows.h"
#include "services/workflows/answer_faults.h"
#include "services/workflows/run_list_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>

#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"
#include "runtime/http_async.h"

namespace corvane {

namespace {

// Member lookup that never fails: a missing member, or a value that is not an object,
// gives null.
std::optional<std::string> string_at(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// At most `max` bytes of `s`, cut back to a character boundary.
std::string cut_bytes(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The first `max` characters of valid UTF-8 text.
std::string cut_chars(const std::string& s, std::size_t max) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max && pos < s.size(); ++n) pos += utf8_next(s, pos).len;
  return s.substr(0, pos);
}

// Drops the control characters a host sometimes leaves inside its JSON strings: U+0000 to
// U+001F except tab, line feed and carriage return, and U+007F to U+009F.
std::string strip_control_chars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = utf8_next(text, pos);
    bool drop = false;
    if (step.cp) {
      char32_t c = *step.cp;
      drop = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
    }
    if (!drop) out.append(text, pos, step.len);
    pos += step.len;
  }
  return out;
}

std::string url_for(std::initializer_list<std::string_view> parts, std::string_view suffix = {}) {
  std::string url = management_api_base();
  bool name = false;
  for (auto p : parts) {
    url += '/';
    // Literal path words and names alternate: workflows/{name}/runs/{name}/…
    url += name ? management_path_segment(p) : std::string(p);
    name = !name;
  }
  url += suffix;
  return url;
}

// The contents behind a link may be large; the management API's own answers are small.
constexpr std::chrono::seconds kLinkContentLimit{30};

HttpRequest get_request(std::string url, std::chrono::milliseconds limit, std::size_t max_bytes) {
  HttpRequest req;
  req.url = std::move(url);
  req.timeout = limit;
  req.max_body_bytes = max_bytes;
  return req;
}

// The user's words for an answer cut off at its limit; other errors as they are.
std::string size_error(const std::string& error, std::string_view what, std::size_t max_bytes) {
  if (!is_answer_too_large(error)) return error;
  return fmt::format("{} {} over {} MB — not read.", kAnswerTooLargeMark, what, max_bytes / (1024 * 1024));
}

rt::awaitable<HttpResult> management_post(std::string url, std::string body) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.add("Content-Type", "application/json");
  req.body = std::move(body);
  req.timeout = kManagementRequestLimit;
  req.max_body_bytes = kManagementDocumentBytes;
  co_return co_await send_async(management_http_client(), std::move(req));
}

std::expected<Json, std::string> read_json(const HttpResult& res) {
  if (!res) return std::unexpected(res.error());
  auto parsed = parse_json(res->body);
  if (!parsed) return std::unexpected(parsed.error().message);
  return std::move(*parsed);
}

// A management GET and the reading of its answer, both off the caller's thread: the
// answer's size is the host's to choose, and callers run on the UI thread.
rt::awaitable<std::expected<Json, std::string>> get_json(std::string url) {
  auto job = [req = get_request(std::move(url), kManagementRequestLimit,
                                kManagementDocumentBytes)]() -> std::expected<Json, std::string> {
    auto doc = read_json(HttpClient().send(req));
    if (!doc) return std::unexpected(size_error(doc.error(), "the host's answer is", kManagementDocumentBytes));
    return doc;
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

// A list GET: its items when the fast reader takes the answer, else the parsed answer.
template <class Item>
using ListAnswer = std::expected<std::variant<std::vector<Item>, Json>, std::string>;

template <class Item>
rt::awaitable<ListAnswer<Item>> get_list(std::string url, std::string_view what) {
  auto job = [req = get_request(std::move(url), kManagementRequestLimit, kManagementListBytes),
              what = std::string(what)]() -> ListAnswer<Item> {
    auto res = HttpClient().send(req);
    if (res)
      if (auto items = read_value_list_fast<Item>(res->body)) return std::move(*items);
    auto doc = read_json(res);
    if (!doc) return std::unexpected(size_error(doc.error(), what, kManagementListBytes));
    return std::move(*doc);
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

bool is_workflow_not_found(const Json& body) {
  const Json& code = json_member(json_member(body, "error"), "code");
  return code.is_string() && code.get<std::string>() == "WorkflowNotFound";
}

template <class Item>
std::vector<Item> read_items(const Json& array);
template <>
std::vector<RunItem> read_items<RunItem>(const Json& a) {
  return read_run_list(a);
}
template <>
std::vector<ActionItem> read_items<ActionItem>(const Json& a) {
  return read_action_list(a);
}
template <>
std::vector<RepetitionItem> read_items<RepetitionItem>(const Json& a) {
  return read_repetition_list(a);
}

}  // namespace

std::string management_path_segment(std::string_view name) { return percent_encode_path_segment(name); }

bool is_answer_too_large(std::string_view error) {
  return error.starts_with("answer too large") || error.starts_with(kAnswerTooLargeMark);
}

std::optional<std::string_view> unreadable_answer_kind(std::string_view error) {
  if (is_answer_too_large(error)) return "too large";
  if (error.find("nested deeper than") != std::string_view::npos) return "nested too deep";
  if (error.find("parse error at line") != std::string_view::npos) return "not valid JSON";
  if (error.starts_with("Unexpected response shape")) return "of an unexpected shape";
  return std::nullopt;
}

const HttpClient& management_http_client() {
  // A function-local static: made once, and callers racing on first use wait for it.
  static const HttpClient client;
  return client;
}

bool is_definition_health_error(const std::optional<std::string>& error) {
  return error && to_lower_ascii(*error).find("definition") != std::string::npos;
}

std::optional<std::string> run_refusal(const WorkflowItem& w) {
  if (!w.healthy) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked by the call
    if (is_definition_health_error(w.error)) return fmt::format("Unhealthy — {}", trim(*w.error));
    return std::string("Unhealthy — connection reference broken");
  }
  if (w.disabled) return std::string("Workflow is disabled");
  return std::nullopt;
}

std::optional<WorkflowItem> parse_workflow_item(const Json& element) {
  auto name = string_at(json_member(element, "name"));
  if (!name) return std::nullopt;
  WorkflowItem item;
  item.name = std::move(*name);
  const Json& health = json_member(element, "health");
  const Json& state = json_member(health, "state");
  item.healthy = state.is_string() && state.get<std::string>() == "Healthy";
  const Json& disabled = json_member(element, "isDisabled");
  item.disabled = disabled.is_boolean() && disabled.get<bool>();
  const Json& triggers = json_member(element, "triggers");
  if (triggers.is_object() && !triggers.empty()) {
    auto first = triggers.begin();
    item.trigger_name = first.key();
    item.trigger_type = string_at(json_member(first.value(), "type")).value_or("Unknown");
    item.service_provider_id = string_at(json_member(
        json_member(json_member(first.value(), "inputs"), "serviceProviderConfiguration"), "serviceProviderId"));
  } else {
    item.trigger_name = "manual";
    item.trigger_type = "Unknown";
  }
  const Json& error = json_member(health, "error");
  if (auto message = string_at(json_member(error, "message"))) item.error = std::move(message);
  else item.error = string_at(error);
  return item;
}

namespace {

using WorkflowList = std::expected<std::vector<WorkflowItem>, std::string>;

WorkflowList read_workflow_list(const HttpResult& res) {
  using Result = WorkflowList;
  if (!res && is_answer_too_large(res.error()))
    return Result(std::unexpect, size_error(res.error(), "the host's workflow list is", kWorkflowListBytes));
  if (!res) return Result(std::unexpect, fmt::format("Cannot reach func start: {}", res.error()));
  const std::string raw = res->text();
  if (raw.find("Function host is not running") != std::string::npos) return Result(std::unexpect, "host-not-ready");
  const std::string text = strip_control_chars(raw);
  auto parsed = parse_json(text);
  if (!parsed)
    return Result(std::unexpect,
                  fmt::format("Parse error: {} — host returned: {}", parsed.error().message, cut_chars(text, 400)));
  const Json* elements = nullptr;
  if (parsed->is_array()) elements = &*parsed;
  else if (const Json& value = json_member(*parsed, "value"); value.is_array()) elements = &value;
  if (!elements)
    return Result(std::unexpect, fmt::format("Unexpected response shape: {}", cut_bytes(json_compact(*parsed), 200)));
  std::vector<std::pair<std::string, WorkflowItem>> keyed;
  for (const auto& el : *elements) {
    if (auto item = parse_workflow_item(el)) {
      auto key = to_lower_unicode(item->name);
      keyed.emplace_back(std::move(key), std::move(*item));
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WorkflowItem> out;
  out.reserve(keyed.size());
  for (auto& [key, item] : keyed) out.push_back(std::move(item));
  return out;
}

}  // namespace

rt::awaitable<std::expected<std::vector<WorkflowItem>, std::string>> list_workflows() {
  // The answer is read where it is fetched: its size is the host's to choose, and the
  // callers run on the UI thread.
  auto job = [req = get_request(url_for({"workflows"}), kManagementRequestLimit, kWorkflowListBytes)] {
    return read_workflow_list(HttpClient().send(req));
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

rt::awaitable<std::vector<std::string>> get_workflow_status(std::string_view workflow) {
  auto url = url_for({"workflows", workflow});
  auto body = co_await get_json(std::move(url));
  std::string line = "  hint: func management API did not respond — is func still running?";
  if (body) {
    if (is_workflow_not_found(*body))
      line = "  hint: workflow is NOT in the runtime registry — a failing connection likely blocked registration at "
             "startup. Check func start output for errors, fix the connection, and restart func.";
    else if (json_member(*body, "name").is_string())
      line = fmt::format(
          "  hint: workflow IS registered in the runtime but run history is inaccessible — Azurite table storage "
          "may be corrupted. {}",
          AZURITE_RESET_HINT);
  }
  co_return std::vector<std::string>{std::move(line)};
}

rt::awaitable<std::expected<std::string, std::string>> get_trigger_callback_url(std::string_view workflow,
                                                                                std::string_view trigger) {
  using Result = std::expected<std::string, std::string>;
  auto url = url_for({"workflows", workflow, "triggers", trigger}, "/listCallbackUrl");
  auto body = read_json(co_await management_post(std::move(url), ""));
  if (!body) co_return Result(std::unexpect, body.error());
  if (auto message = string_at(json_member(json_member(*body, "error"), "message")))
    co_return Result(std::unexpect, std::move(*message));
  if (auto value = string_at(json_member(*body, "value"))) co_return std::move(*value);
  if (auto whole = string_at(*body)) co_return std::move(*whole);
  co_return Result(std::unexpect, fmt::format("Unexpected callbackUrl shape: {}", cut_bytes(json_compact(*body), 300)));
}

rt::awaitable<std::expected<void, std::string>> run_trigger(std::string_view workflow, std::string_view trigger,
                                                            std::string_view body) {
  using Result = std::expected<void, std::string>;
  Json payload;  // null for a body of nothing but white space
  if (!trim(body).empty()) {
    // Refused rather than replaced by null: the user's text would be lost while the
    // trigger reports as fired.
    auto parsed = parse_json(body);
    if (!parsed)
      co_return Result(std::unexpect, fmt::format("Request body is not valid JSON: {}", parsed.error().message));
    payload = std::move(*parsed);
  }
  auto url = url_for({"workflows", workflow, "triggers", trigger}, "/run");
  auto res = co_await management_post(std::move(url), json_compact(payload));
  if (!res) co_return Result(std::unexpect, res.error());
  if (res->status >= 200 && res->status <= 299) co_return Result();
  Json answer = parse_json(res->body).value_or(Json());
  const Json& message = json_member(json_member(answer, "error"), "message");
  std::string detail = message.is_string() ? message.get<std::string>() : "HTTP " + http_status_text(res->status);
  std::string suffix;
  if (is_workflow_not_found(answer))
    suffix = " — if all workflows fail, check AzureWebJobsStorage in Connections → Blob (set to "
             "'UseDevelopmentStorage=true' for Azurite) and restart func";
  co_return Result(std::unexpect, detail + suffix);
}

template <class Item>
std::expected<std::vector<Item>, std::string> parse_value_list(Json body) {
  const Json& error = json_member(body, "error");
  if (auto code = string_at(json_member(error, "code"))) {
    std::string message = string_at(json_member(error, "message")).value_or(*code);
    if (*code == "WorkflowNotFound")
      return std::unexpected(fmt::format(
          "Workflow not found — if this happens for every workflow, AzureWebJobsStorage is likely pointing to Azure "
          "instead of Azurite. Open Connections → Blob, check AzureWebJobsStorage, set it to "
          "'UseDevelopmentStorage=true', save, and restart func. ({})",
          message));
    return std::unexpected(fmt::format("{}: {}", *code, message));
  }
  if (body.is_array()) return read_items<Item>(body);
  if (const Json& value = json_member(body, "value"); value.is_array()) return read_items<Item>(value);
  return std::unexpected(fmt::format("Unexpected response shape: {}", cut_bytes(json_compact(body), 300)));
}

template std::expected<std::vector<RunItem>, std::string> parse_value_list<RunItem>(Json);
template std::expected<std::vector<ActionItem>, std::string> parse_value_list<ActionItem>(Json);
template std::expected<std::vector<RepetitionItem>, std::string> parse_value_list<RepetitionItem>(Json);

rt::awaitable<std::expected<std::vector<RunItem>, std::string>> list_runs(std::string_view workflow) {
  using Result = std::expected<std::vector<RunItem>, std::string>;
  const std::string name(workflow);  // the caller's view may not outlive the first wait
  auto runs_url = url_for({"workflows", name, "runs"});
  auto answer = co_await get_list<RunItem>(std::move(runs_url), "the host's run list is");
  if (!answer) co_return Result(std::unexpect, answer.error());
  if (auto* items = std::get_if<std::vector<RunItem>>(&*answer)) co_return std::move(*items);
  Json* body = &std::get<Json>(*answer);
  if (is_workflow_not_found(*body)) {
    auto detail_url = url_for({"workflows", name});
    Json detail = (co_await get_json(std::move(detail_url))).value_or(Json());
    if (json_member(detail, "name").is_string() && json_member(detail, "error").is_null())
      co_return Result(std::unexpect,
                       fmt::format("Workflow is defined but its runtime state is missing — the Logic Apps runtime "
                                   "could not initialise its storage tables in Azurite. {}",
                                   AZURITE_RESET_HINT));
    co_return Result(std::unexpect,
                     "Workflow not in runtime registry — the Logic Apps runtime may not have finished starting, or a "
                     "connection prevented it from registering this workflow. Check func start output for errors, or "
                     "try restarting func.");
  }
  co_return parse_value_list<RunItem>(std::move(*body));
}

rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> list_run_actions(std::string_view workflow,
                                                                                    std::string_view run) {
  using Result = std::expected<std::vector<ActionItem>, std::string>;
  auto url = url_for({"workflows", workflow, "runs", run}, "/actions?$expand=outputLinks");
  auto answer = co_await get_list<ActionItem>(std::move(url), "the host's action list is");
  if (!answer) co_return Result(std::unexpect, answer.error());
  if (auto* items = std::get_if<std::vector<ActionItem>>(&*answer)) co_return std::move(*items);
  co_return parse_value_list<ActionItem>(std::move(std::get<Json>(*answer)));
}

rt::awaitable<Json> fetch_link_content(std::string url) {
  auto job = [req = get_request(std::move(url), kLinkContentLimit, kLinkContentBytes)] {
    auto res = HttpClient().send(req);
    if (!res)
      return Json(fmt::format("<fetch error: {}>", size_error(res.error(), "this content is", kLinkContentBytes)));
    std::string text = res->text();
    auto parsed = parse_json(text);
    if (parsed) return std::move(*parsed);
    return Json(std::move(text));
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

rt::awaitable<std::expected<Json, std::string>> get_action_io(std::string_view workflow, std::string_view run,
                                                              std::string_view action) {
  using Result = std::expected<Json, std::string>;
  auto url = url_for({"workflows", workflow, "runs", run, "actions", action});
  auto doc = co_await get_json(std::move(url));
  if (!doc) co_return Result(std::unexpect, doc.error());
  auto link_of = [&](const char* key) {
    return string_at(json_member(json_member(json_member(*doc, "properties"), key), "uri"));
  };
  // Both links are read before the first wait: the document changes afterwards.
  auto input_link = link_of("inputsLink");
  auto output_link = link_of("outputsLink");
  // (g++ 12 miscompiles an initializer list alive across a co_await, hence the array.)
  const std::array<std::pair<std::optional<std::string>*, const char*>, 2> links = {std::pair{&input_link, "inputs"},
                                                                                    std::pair{&output_link, "outputs"}};
  for (const auto& [link, key] : links) {
    if (!*link) continue;
    std::string link_url = **link;
    Json content = co_await fetch_link_content(std::move(link_url));
    auto props = doc->find("properties");
    if (props != doc->end() && props->is_object()) (*props)[key] = std::move(content);
  }
  co_return std::move(*doc);
}

}  // namespace corvane
