/*
 * Carries one confirmed run from its request to the live follow. run_workflow_task asks
 * trigger_way for a path and moves the request into one coroutine, which owns it from then on:
 * blob_watch, fire_run, fire_http or send_to_queue. Each of these either reaches follow or reports
 * why it stopped and calls end_without_follow, so a new early exit has to do the same. The three
 * paths that fire something record a scenario step once the trigger or send has succeeded and
 * before following; blob_watch fires nothing and records nothing. Project files are read in jobs
 * off the UI thread, under kFileLimit.
 */
#include "handlers/workflows/trigger_dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "core/fs.h"
#include "core/http.h"
#include "core/json.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "handlers/port_probe.h"
#include "services/project/connection_diag.h"
#include "services/project/run_readiness.h"
#include "services/scenario/executor_await.h"
#include "services/scenario/recorder.h"
#include "services/storage/azurite_client.h"
#include "services/workflows/workflows.h"
#include "runtime/blocking.h"
#include "runtime/http_async.h"
#include "ui/blocking_within.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The emulator's port answers at once when it listens.
constexpr auto kSbProbeLimit = 400ms;
// A POST to a local callback: the workflow answers when its response action runs, or
// with 202 at once.
constexpr auto kCallbackPostLimit = std::chrono::milliseconds(120'000);
// How long the run waits for a project file it reads (a named pipe or a hung mount in a
// file's place never answers).
constexpr auto kFileLimit = std::chrono::seconds(15);

// At most `max` bytes of `s`, cut back to a character boundary.
std::string cut_bytes(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[end] is the first byte to be dropped. If it is a UTF-8 continuation byte (10xxxxxx), the cut
  // would split a character, so the end moves back to that character's lead byte. With max 500 and
  // a three-byte character at 499 to 501, s[500] is a continuation byte and 499 bytes are kept.
  // The ellipsis comes on top of `max`.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end) + "…";
}

// The exit for a request that will not be followed. The workflow and requested_at together name
// the request, the same pair that follow passes on.
void end_without_follow(const RunRequest& req) { req.handles.store.end_follow(req.workflow, req.requested_at); }

// Takes the request by reference, so the caller's frame has to keep it alive: callers hold their
// RunRequest by value and await this before they return.
rt::awaitable<void> follow(const RunRequest& req) {
  co_await live_poll_run(req.handles.follow_handles(), req.workflow, req.requested_at, req.has_blob,
                         req.via_service_bus, req.handles.options.follow);
}

// The first phrase is matched in any letter case, the second only as spelled here.
bool names_unknown_workflow(std::string_view error) {
  return to_lower_unicode(error).find("could not be found") != std::string::npos ||
         error.find("WorkflowNotFound") != std::string_view::npos;
}

// The hint lines after a trigger error that names an unknown workflow: empty connection
// settings of the workflow first, then `hints`.
void log_hints(const ConsoleLog& logs, const std::vector<EmptyConnectionSetting>& empty,
               const std::vector<std::string>& hints) {
  for (const auto& e : empty)
    push_log(logs,
             fmt::format("  hint: '{}' has empty '{}' in local.settings.json — set it and restart func", e.connection,
                         e.setting),
             LogLevel::Warning);
  for (const auto& line : hints) push_log(logs, line, LogLevel::Warning);
}

// Other errors end here at once, without a status request or a read of the settings. The job
// captures copies, so it holds no reference into this coroutine while it runs on another thread.
rt::awaitable<void> failure_hints(const RunRequest& req, const std::string& error) {
  if (!names_unknown_workflow(error)) co_return;
  auto hints = co_await get_workflow_status(req.workflow);
  // The settings are read off the UI thread; when they can't be, the host's hints still show.
  auto job = [workspace = req.workspace, workflow = req.workflow] {
    return find_empty_connection_settings(workspace, workflow);
  };
  auto empty = co_await ui::run_blocking_within(std::move(job), kFileLimit);
  const std::vector<EmptyConnectionSetting> none;
  log_hints(req.handles.logs, empty ? *empty : none, hints);
}

// The error line is pushed before the hints are awaited, so it shows at once and the hints land
// below it. The text is taken by value because it is used again after the line is logged and
// across a suspension.
rt::awaitable<void> trigger_error(const RunRequest& req, std::string error) {
  push_log(req.handles.logs, fmt::format("Trigger error: {}", error), LogLevel::Error);
  co_await failure_hints(req, error);
  end_without_follow(req);
}

// Such blobs don't count as files: blob_watch reports a container that holds nothing else as
// empty.
bool is_placeholder_blob(const BlobEntry& b) { return b.name.ends_with(".keep"); }

// Reduces a trigger path to its first segment: "/orders/in/{name}" gives "orders", and a path
// without a slash is taken whole. A first segment that starts with "@" is an expression whose
// value is not known here, so it gives none, as does a blank path.
std::optional<std::string> container_of_path(std::string_view path) {
  std::string_view p = trim(path);
  while (p.starts_with('/')) p.remove_prefix(1);
  p = p.substr(0, p.find('/'));
  if (p.empty() || p.starts_with('@')) return std::nullopt;
  return std::string(p);
}

// Walks the whole tree, going into each member's value whatever its key, so actions nested inside
// conditions or loops are found at any depth. The set folds repeated names into one.
void collect_container_names(const Json& v, std::set<std::string>& out) {
  if (v.is_array()) {
    for (const auto& e : v) collect_container_names(e, out);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "containerName" && it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (!s.empty() && !s.starts_with('@')) out.insert(s);
      }
      collect_container_names(it.value(), out);
    }
  }
}

// A test of shape alone, for strings that may mean anything: 3 to 63 characters of lower-case
// ASCII letters, digits and hyphens. "orders-in" passes; "Orders" and "my file" don't.
bool looks_like_container_name(const std::string& s) {
  if (s.size() < 3 || s.size() > 63) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Checks before it watches, in this order: the container can be listed, it holds a real file, and
// the containers named by the workflow exist. Each check that fails ends the request with its own
// console line, rather than leaving a watch for a run that can't come.
rt::awaitable<void> blob_watch(RunRequest req) {
  auto list_job = [container = req.blob_container] { return list_blobs(container); };
  auto listed_on_pool = co_await rt::run_blocking(std::move(list_job));
  // Folds a failure of the pool job and a failure of the listing itself into one result, so a
  // single test below covers both.
  auto listed = rt::flatten(std::move(listed_on_pool));
  if (!listed) {
    // The emulator being down is not an empty container: say what went wrong.
    push_log(req.handles.logs,
             fmt::format("❌ Could not list container '{}': {}", req.blob_container, redact_secrets(listed.error())),
             LogLevel::Error);
    co_return end_without_follow(req);
  }
  std::size_t files = 0;
  for (const auto& b : *listed)
    if (!is_placeholder_blob(b)) ++files;
  if (files == 0) {
    push_log(req.handles.logs, fmt::format("❌ Container '{}' is empty — upload a file first.", req.blob_container),
             LogLevel::Error);
    co_return end_without_follow(req);
  }
  // The job resolves the project folder as well as reading the file, since both may touch the
  // disk.
  auto read_job = [workspace = req.workspace, workflow = req.workflow] {
    return read_file(resolve_project_dir(workspace) / workflow / "workflow.json");
  };
  auto read = co_await ui::run_blocking_within(std::move(read_job), kFileLimit);
  // Without the workflow's file, the containers it names go unchecked.
  if (read && *read) {
    // `read` has two layers: the outer one fails when the job fails or runs out of time, the inner
    // one when the file can't be read. Both must hold before the text is used.
    const auto referenced = referenced_blob_containers(**read);
    auto containers_job = [] { return list_containers(); };
    auto listed_containers = co_await rt::run_blocking(std::move(containers_job));
    auto existing = rt::flatten(std::move(listed_containers));
    if (!existing) {
      push_log(req.handles.logs,
               fmt::format("❌ Could not list the storage containers: {}", redact_secrets(existing.error())),
               LogLevel::Error);
      co_return end_without_follow(req);
    }
    // The loop doesn't stop at the first missing container: each gets its own line, so the user
    // can create them all before trying again.
    bool missing = false;
    for (const auto& name : referenced) {
      if (std::find(existing->begin(), existing->end(), name) != existing->end()) continue;
      push_log(req.handles.logs,
               fmt::format(
                   "❌ Container '{}' does not exist in Azurite — create it first (DB panel → Blobs → + Create).", name),
               LogLevel::Error);
      missing = true;
    }
    if (missing) co_return end_without_follow(req);
  }
  push_log(req.handles.logs,
           fmt::format("👁 Watching '{}' ({} file(s)) — polling for a run…", req.blob_container, files),
           LogLevel::Info);
  co_await follow(req);
}

// The body goes to the trigger as confirmed. A refused trigger returns before the recording, so a
// scenario holds only runs that were accepted.
rt::awaitable<void> fire_run(RunRequest req) {
  auto fired = co_await run_trigger(req.workflow, req.trigger_name, req.body);
  if (!fired) co_return co_await trigger_error(req, fired.error());
  record_run_workflow_step(req.handles.recorder, req.workflow, req.trigger_name, req.body);
  push_log(req.handles.logs, fmt::format("Run triggered ({})", req.trigger_kind), LogLevel::Success);
  co_await follow(req);
}

// Works in two requests: the host is asked for the trigger's callback URL, then the body is posted
// to it. The full URL is used only for the post; the console gets the redacted form.
rt::awaitable<void> fire_http(RunRequest req) {
  auto url = co_await get_trigger_callback_url(req.workflow, req.trigger_name);
  if (!url) {
    // Logged here rather than through trigger_error because the line has its own wording; the
    // hints and the end of the request are the same.
    push_log(req.handles.logs, fmt::format("Callback URL error: {}", url.error()), LogLevel::Error);
    co_await failure_hints(req, url.error());
    co_return end_without_follow(req);
  }
  push_log(req.handles.logs, fmt::format("$ curl -X POST \"{}\"", redact_callback_url(*url)), LogLevel::Info);

  HttpRequest post;
  post.method = "POST";
  post.url = *url;
  post.timeout = kCallbackPostLimit;
  // A blank body is posted as JSON null. A body that parses is sent in compact form, so `{ "a": 1
  // }` goes out as `{"a":1}`. The recorder below still gets the text as confirmed.
  if (trim(req.body).empty()) {
    post.headers.add("Content-Type", "application/json");
    post.body = "null";
  } else if (auto parsed = parse_json(req.body)) {
    post.headers.add("Content-Type", "application/json");
    post.body = json_compact(*parsed);
  } else {
    // Not JSON: the workflow gets the text as it was written, labelled as text.
    post.headers.add("Content-Type", "text/plain; charset=utf-8");
    post.body = req.body;
  }
  auto res = co_await send_async(management_http_client(), std::move(post));
  if (!res) co_return co_await trigger_error(req, res.error());
  // An answer can arrive and still be a refusal: `res` covers transport failures, this test the
  // HTTP status. Anything below 400 counts as started, including a 202 that comes before the
  // workflow is done.
  if (res->status >= 400) {
    std::string body(trim(res->text()));
    // Secrets are replaced before the text is cut to 500 bytes; the other way round, a cut through
    // a secret could leave a piece that redaction no longer recognises. A 404 with a blank body
    // reads "HTTP 404".
    std::string error = body.empty() ? fmt::format("HTTP {}", res->status)
                                     : fmt::format("HTTP {}: {}", res->status, cut_bytes(redact_secrets(body), 500));
    co_return co_await trigger_error(req, std::move(error));
  }
  // The id is used only for the console line. The follow is given the workflow and requested_at
  // instead, so "unknown" here doesn't stop it.
  const std::string run_id = run_id_from_header(res->headers.get("x-ms-workflow-run-id"));
  record_run_workflow_step(req.handles.recorder, req.workflow, req.trigger_name, req.body);
  push_log(req.handles.logs, fmt::format("Run started: {}", run_id), LogLevel::Success);
  co_await follow(req);
}

// The namespace found by the scan serves the console line and the check before sending; the
// message itself goes to "localhost" on the configured port.
rt::awaitable<void> send_to_queue(RunRequest req) {
  const std::string queue = req.sb_queue;
  // The project scan and its settings are read off the UI thread; unread, they count as
  // no namespace and no emulator connection.
  auto scan_job = [workspace = req.workspace, workflow = req.workflow] {
    const auto binding = sb_trigger_binding_for(workspace, workflow);
    return std::pair{binding ? binding->first : std::string(), is_sb_emulator_connection(workspace)};
  };
  auto scanned = co_await ui::run_blocking_within(std::move(scan_job), kFileLimit);
  if (!scanned)
    push_log(req.handles.logs, fmt::format("⚠ The project's files could not be read: {}.", scanned.error()),
             LogLevel::Warning);
  const std::string ns = scanned ? scanned->first : std::string();
  const bool emulator_connection = scanned && scanned->second;
  push_log(req.handles.logs, fmt::format("📨 Sending message to {}/{}…", ns, queue), LogLevel::Info);
  // A probe that doesn't finish within kSbProbeLimit counts as a closed port.
  auto probed = co_await await_within(probe_port(req.handles.options.sb_port), kSbProbeLimit);
  const bool open = probed.value_or(false);
  // Gives up only when all three signs are against it: no answer on the port, a namespace that
  // isn't local and no emulator connection in the settings. With the port closed but the namespace
  // "localhost", the send is still tried and its own error is reported.
  if (!open && !is_local_sb_namespace(ns) && !emulator_connection) {
    push_log(req.handles.logs, "❌ Send failed: SB Emulator is not running — start it from the toolbar first.",
             LogLevel::Error);
    co_return end_without_follow(req);
  }
  auto sent =
      co_await send_queue_message("localhost", queue, req.body, "application/json", req.handles.options.sb_port);
  if (!sent) {
    std::string error = sent.error();
    // Both spellings are needed because the search is case-sensitive: "Connection refused" doesn't
    // contain "connect". Other errors are shown without the question about the emulator.
    if (error.find("Connection refused") != std::string::npos || error.find("connect") != std::string::npos)
      error = fmt::format("{} — is the SB Emulator running? (start it from the toolbar)", error);
    push_log(req.handles.logs, fmt::format("❌ Send failed: {}", error), LogLevel::Error);
    co_return end_without_follow(req);
  }
  record_step(req.handles.recorder, SendMessage{.queue = queue, .body = req.body, .content_type = "application/json"});
  push_log(req.handles.logs, "✅ Message sent — waiting for workflow run…", LogLevel::Success);
  co_await follow(req);
}

}  // namespace

// Sections that are absent or of another type add nothing. A trigger path "in/{name}", an action's
// containerName "out" and a parameter default "archive" give {archive, in, out}. The shape test
// applies to parameter defaults alone, which is why the two-letter "in" is kept.
std::set<std::string> referenced_blob_containers(std::string_view workflow_json) {
  std::set<std::string> out;
  auto doc = parse_json(workflow_json);
  if (!doc) return out;
  const Json& definition = json_member(*doc, "definition");
  if (const Json& triggers = json_member(definition, "triggers"); triggers.is_object()) {
    for (const auto& t : triggers) {
      const Json& path = json_member_at(t, {"inputs", "parameters", "path"});
      if (path.is_string())
        if (auto c = container_of_path(path.get_ref<const std::string&>())) out.insert(std::move(*c));
    }
  }
  collect_container_names(json_member(definition, "actions"), out);
  if (const Json& params = json_member(definition, "parameters"); params.is_object()) {
    for (const auto& p : params) {
      const Json& d = json_member(p, "defaultValue");
      if (d.is_string() && looks_like_container_name(d.get_ref<const std::string&>())) out.insert(d.get<std::string>());
    }
  }
  return out;
}

// Reads the disk on the calling thread, so send_to_queue calls it inside its job. An unreadable
// file, text that isn't JSON or a missing "Values" object all give false.
bool is_sb_emulator_connection(const fs::path& workspace) {
  auto text = read_file(resolve_project_dir(workspace) / "local.settings.json");
  if (!text) return false;
  auto doc = parse_json(*text);
  if (!doc) return false;
  const Json& values = json_member(*doc, "Values");
  if (!values.is_object()) return false;
  for (const auto& v : values)
    if (v.is_string() && v.get_ref<const std::string&>().find("UseDevelopmentEmulator=true") != std::string::npos)
      return true;
  return false;
}

// The error_code overload reports a text that isn't an address without throwing. A literal IPv4 or
// IPv6 address passes, a host name other than "localhost" doesn't, and neither does
// "localhost:5672", as the port is not split off.
bool is_local_sb_namespace(std::string_view ns) {
  const std::string t(trim(ns));
  if (t == "localhost" || t.starts_with("127.")) return true;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(t, ec);
  return !ec && !t.empty();
}

// No error is expected of the recorded step because callers record only after the trigger
// succeeded.
void record_run_workflow_step(const ui::Signal<RecorderState>& recorder, const std::string& workflow,
                              const std::string& trigger, const std::string& body) {
  record_step(recorder, RunWorkflow{.workflow = workflow,
                                    .trigger = trigger,
                                    .body = body,
                                    .capture = std::nullopt,
                                    .expect_trigger_error = false});
}

// Rebuilds the query item by item in its order: "?v=1&Sig=abc&sp=r#f" becomes
// "?v=1&Sig=***&sp=r#f". Keys are compared in lower case but printed as written. The result, or a
// URL without a query, also goes through redact_secrets.
std::string redact_callback_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  const auto q = url.find('?');
  if (q == std::string_view::npos) return redact_secrets(url);
  out.append(url.substr(0, q + 1));
  std::string_view query = url.substr(q + 1);
  std::string_view fragment;
  // The fragment is set aside first; otherwise it would count as part of the last item's value and
  // vanish with it when that value is masked.
  if (auto h = query.find('#'); h != std::string_view::npos) {
    fragment = query.substr(h);
    query = query.substr(0, h);
  }
  bool first = true;
  for (auto item : split(query, "&")) {
    if (!first) out += '&';
    first = false;
    const auto eq = item.find('=');
    const std::string key = to_lower_ascii(item.substr(0, eq));
    if (eq != std::string_view::npos && (key == "sig" || key == "code")) {
      out.append(item.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(item);
    }
  }
  out.append(fragment);
  return redact_secrets(out);
}

// The value comes from a response and goes into a console line, so one with line breaks, escape
// characters or non-ASCII bytes is refused whole rather than cleaned. An empty value passes and
// comes back empty.
std::string run_id_from_header(const std::optional<std::string_view>& value) {
  if (!value) return "unknown";
  const bool visible = std::all_of(value->begin(), value->end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
  return visible ? std::string(*value) : "unknown";
}

// The first match wins, so the flags may overlap: a blob container with a schedule gives
// BlobWatch. has_queue matters only once the other three are false.
TriggerWay trigger_way(bool has_blob, bool is_schedule, bool is_http, bool has_queue) {
  if (has_blob) return TriggerWay::BlobWatch;
  if (is_schedule) return TriggerWay::RunOperation;
  if (is_http) return TriggerWay::HttpPost;
  if (!has_queue) return TriggerWay::NoQueue;
  return TriggerWay::ServiceBus;
}

// The way is worked out before any branch moves `req`, and each branch moves it at most once.
// NoQueue keeps it, as it still needs the handles for its console line and to end the request.
rt::awaitable<void> run_workflow_task(RunRequest req) {
  switch (trigger_way(req.has_blob, req.is_schedule, req.is_http, !req.sb_queue.empty())) {
    case TriggerWay::BlobWatch: co_return co_await blob_watch(std::move(req));
    case TriggerWay::RunOperation: co_return co_await fire_run(std::move(req));
    case TriggerWay::HttpPost: co_return co_await fire_http(std::move(req));
    case TriggerWay::NoQueue:
      // Only a service-provider trigger can be waiting for a queue; any other kind has
      // nothing here to fire it with, and the line says so rather than blame a queue.
      if (to_lower_ascii(req.trigger_kind) == "serviceprovider")
        push_log(req.handles.logs,
                 "This workflow is triggered by Service Bus — cannot resolve the queue name. Check "
                 "ServiceBus_*QueueName in local.settings.json.",
                 LogLevel::Warning);
      else
        push_log(req.handles.logs,
                 fmt::format("⚠ The trigger kind '{}' has no blob container, schedule, request or input queue to fire.",
                             req.trigger_kind),
                 LogLevel::Warning);
      co_return end_without_follow(req);
    case TriggerWay::ServiceBus: break;
  }
  co_await send_to_queue(std::move(req));
}

}  // namespace corvane
