#include "handlers/funchost/func_readiness.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>

#include "core/fs.h"
#include "core/json.h"
#include "core/project_dir.h"
#include "core/utf8.h"
#include "runtime/blocking.h"
#include "runtime/timer.h"
#include "services/storage/azurite_health.h"
#include "services/project/workspace_scans.h"
#include "services/workflows/answer_faults.h"
#include "services/workflows/latest_runs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMissingShown = 5;
constexpr std::uint16_t kFuncHostPort = 7071;

void collect_refs(const Json& v, const std::set<std::string>& managed, std::set<std::string>& out) {
  if (v.is_object()) {
    const Json& ref = json_member(v, "referenceName");
    if (ref.is_string() && managed.contains(ref.get<std::string>())) out.insert(ref.get<std::string>());
    for (const auto& [k, member] : v.items()) collect_refs(member, managed, out);
  } else if (v.is_array()) {
    for (const auto& e : v) collect_refs(e, managed, out);
  }
}

// False when the host port's listener is known to be another program's process, not the
// child this watch is for (its own host failed to bind, and another answers): that
// host's workflows are not this window's. Said once.
rt::awaitable<bool> answered_by_own_host(const FuncWatchRequest& request, bool& warned) {
  if (!request.slot || management_api_base() != MANAGEMENT_API_BASE) co_return true;
  auto check = [slot = request.slot, generation = request.generation] {
    return port_served_by_child(*slot, generation, kFuncHostPort);
  };
  auto checked = co_await rt::run_blocking(std::move(check));
  // A check that could not finish blames no other process.
  const bool own = !checked || *checked;
  if (!own && !warned && managed_process_current(*request.slot, request.generation)) {
    warned = true;
    std::string who = "another process";
    auto find = [] { return find_port_owner(kFuncHostPort); };
    auto found = co_await rt::run_blocking(std::move(find));
    if (auto owner = found ? std::move(*found) : std::nullopt)
      who = fmt::format("process {} ({})", owner->pid,
                        owner->command_line.empty() ? "command line unreadable" : owner->command_line);
    push_log(request.logs,
             fmt::format("⚠ Port {} is answered by {}, not by this window's func start — its workflows are not shown.",
                         kFuncHostPort, who),
             LogLevel::Warning);
  }
  co_return own;
}

}  // namespace

bool is_single_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::vector<std::pair<std::string, std::string>> find_broken_workflow_files(const fs::path& workspace_root) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(resolve_project_dir(workspace_root), ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path candidate = it->path() / "workflow.json";
    std::error_code sec;
    const auto type = fs::status(candidate, sec).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) continue;
    const std::string name = decode_utf8_lossy(it->path().filename().string());
    auto text = read_file(candidate);
    if (!text) {
      out.emplace_back(name, fmt::format("cannot read: {}", text.error()));
      continue;
    }
    if (!is_valid_utf8(*text)) {
      out.emplace_back(name, "cannot read: stream did not contain valid UTF-8");
      continue;
    }
    if (auto doc = parse_json(*text); !doc)
      out.emplace_back(name, fmt::format("JSON error at line {}: {}", doc.error().line, doc.error().reason));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::set<std::string> read_managed_api_connection_names(const fs::path& project_dir) {
  std::set<std::string> names;
  const Json doc = read_json_or_null(project_dir / "connections.json");
  if (doc.is_null()) return names;
  const Json& managed = json_member(doc, "managedApiConnections");
  if (!managed.is_object()) return names;
  for (const auto& [k, v] : managed.items()) names.insert(k);
  return names;
}

std::vector<std::string> workflow_managed_api_refs(const fs::path& project_dir, const std::string& workflow,
                                                   const std::set<std::string>& managed) {
  if (managed.empty() || !is_single_folder_name(workflow)) return {};
  const Json doc = read_json_or_null(project_dir / workflow / "workflow.json");
  if (doc.is_null()) return {};
  std::set<std::string> found;
  collect_refs(doc, managed, found);
  return {found.begin(), found.end()};
}

std::set<std::string> read_azurite_flow_names(const fs::path& azurite_dir) {
  std::set<std::string> names;
  const Json doc = read_json_or_null(azurite_dir / "__azurite_db_table__.json");
  if (doc.is_null()) return names;
  const Json& collections = json_member(doc, "collections");
  if (!collections.is_array()) return names;
  for (const auto& c : collections) {
    const Json& data = json_member(c, "data");
    if (!data.is_array()) continue;
    for (const auto& row : data) {
      const Json& flow = json_member(json_member(row, "properties"), "FlowName");
      if (flow.is_string()) names.insert(flow.get<std::string>());
    }
  }
  return names;
}

std::optional<MissingRuntimeState> workflows_missing_runtime_state(const fs::path& azurite_dir,
                                                                   const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  const auto flows = read_azurite_flow_names(azurite_dir);
  if (flows.empty()) return std::nullopt;
  MissingRuntimeState state;
  state.registered = names.size();
  for (const auto& n : names)
    if (!flows.contains(n)) state.missing.push_back(n);
  if (state.missing.empty()) return std::nullopt;
  return state;
}

rt::awaitable<void> watch_func_readiness(FuncWatchRequest request) {
  const auto& logs = request.logs;
  const long long polls =
      std::max<long long>(1, request.timing.budget / std::max(request.timing.pause, std::chrono::milliseconds(1)));
  // A host that accepts and never answers makes every poll last the request's limit, so
  // the budget is also kept by the clock: no poll starts after it is spent.
  const auto deadline = std::chrono::steady_clock::now() + request.timing.budget;
  auto superseded = [&] { return request.slot && !managed_process_current(*request.slot, request.generation); };
  std::optional<std::vector<WorkflowItem>> listed;
  bool foreign_warned = false;
  std::set<std::string_view> unreadable_said;  // kinds of unreadable answers already logged
  auto problem = [&](std::optional<std::string> text) {
    if (request.workflows_problem.peek() != text) request.workflows_problem.set(std::move(text));
  };
  problem(std::nullopt);
  for (long long i = 0; i < polls && !listed; ++i) {
    if (superseded()) co_return;
    auto answer = co_await list_workflows();
    if (answer && !co_await answered_by_own_host(request, foreign_warned))
      answer = std::unexpected(std::string("foreign host"));
    if (answer) {
      listed = std::move(*answer);
      break;
    }
    if (superseded()) co_return;
    if (is_answer_too_large(answer.error())) {
      // Asking again brings the same answer: said once, and the wait ends here.
      push_log(logs, fmt::format("❌ {} Corvane shows no workflows from this host.", answer.error()), LogLevel::Error);
      problem(fmt::format("❌ {}", answer.error()));
      co_return;
    }
    if (auto kind = unreadable_answer_kind(answer.error())) {
      // The host answers, but not with a list the program can read: said once per kind,
      // and shown in place of the list while the polls go on.
      auto text = fmt::format("⚠ The Functions host's workflow list is {}: {}", *kind, answer.error());
      if (unreadable_said.insert(*kind).second) push_log(logs, text, LogLevel::Warning);
      problem(std::move(text));
    } else if (answer.error().find("timed out") != std::string::npos)
      problem(fmt::format("⚠ The Functions host accepts connections but has not answered within {} s — still trying "
                          "for up to {} s.",
                          std::chrono::duration_cast<std::chrono::seconds>(kManagementRequestLimit).count(),
                          std::chrono::duration_cast<std::chrono::seconds>(request.timing.budget).count()));
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (!co_await rt::sleep_for(request.timing.pause)) co_return;  // the owner went away
  }

  if (superseded()) co_return;
  if (!listed) {
    problem(fmt::format("❌ The Functions host did not list its workflows within {} s — see the console for its output, "
                        "then stop and start func.",
                        std::chrono::duration_cast<std::chrono::seconds>(request.timing.budget).count()));
    push_log(logs, "Host did not become ready — scanning for broken workflow.json files…", LogLevel::Warning);
    auto scan = [root = request.workspace_root] { return find_broken_workflow_files(root); };
    // Here and below, a scan that failed finds nothing.
    auto scanned = co_await rt::run_blocking(std::move(scan));
    const auto broken = std::move(scanned).value_or(std::vector<std::pair<std::string, std::string>>{});
    if (broken.empty()) {
      push_log(logs, "No JSON errors found in workflow files. Check func start output above for errors.",
               LogLevel::Warning);
    } else {
      for (const auto& [name, message] : broken)
        push_log(logs, fmt::format("❌ {}/workflow.json — {}", name, message), LogLevel::Error);
    }
    co_return;
  }

  std::vector<WorkflowItem> registered = std::move(*listed);
  std::unordered_set<std::string> registered_names;
  for (const auto& w : registered) registered_names.insert(w.name);

  auto scan = [root = request.workspace_root] { return scan_workflow_triggers(root); };
  auto scanned = co_await rt::run_blocking(std::move(scan));
  const auto local = std::move(scanned).value_or(std::vector<WorkflowItem>{});

  std::unordered_map<std::string, std::string> provider_ids;
  for (const auto& l : local)
    if (l.service_provider_id) provider_ids.emplace(l.name, *l.service_provider_id);
  for (auto& w : registered)
    if (!w.service_provider_id)
      if (auto it = provider_ids.find(w.name); it != provider_ids.end()) w.service_provider_id = it->second;

  std::vector<std::string> unregistered;
  for (const auto& l : local)
    if (!registered_names.contains(l.name)) unregistered.push_back(l.name);

  push_log(logs,
           fmt::format("Loaded {} workflow(s){}", registered.size(),
                       unregistered.empty()
                           ? std::string()
                           : fmt::format(" — ⚠ {} local workflow(s) not registered", unregistered.size())),
           unregistered.empty() ? LogLevel::Success : LogLevel::Warning);
  for (const auto& name : unregistered)
    push_log(logs,
             fmt::format("⚠ '{}' not registered by func — a connection likely failed to initialise. Open Connections "
                         "and check for missing or unreachable endpoints, then restart func.",
                         name),
             LogLevel::Warning);

  // The project's files and the storage emulator's table store are read on the blocking
  // pool: both grow with the user's data.
  std::vector<std::string> names;
  for (const auto& w : registered) names.push_back(w.name);
  struct FileFacts {
    std::vector<std::vector<std::string>> refs;  // for each registered workflow, empty when healthy
    std::optional<MissingRuntimeState> missing;
  };
  auto read_facts = [project = request.project_dir, names, registered_copy = registered] {
    FileFacts facts;
    const auto managed = read_managed_api_connection_names(project);
    for (const auto& w : registered_copy)
      facts.refs.push_back(w.healthy ? std::vector<std::string>{}
                                     : workflow_managed_api_refs(project, w.name, managed));
    facts.missing = workflows_missing_runtime_state(azurite_data_dir(), names);
    return facts;
  };
  auto read = co_await rt::run_blocking(std::move(read_facts));
  const FileFacts facts = std::move(read).value_or(FileFacts{});
  for (std::size_t i = 0; i < registered.size(); ++i) {
    const auto& w = registered[i];
    if (w.healthy) continue;
    const auto refs = i < facts.refs.size() ? facts.refs[i] : std::vector<std::string>{};
    if (!refs.empty()) {
      push_log(logs,
               fmt::format("'{}' unhealthy offline — uses managed API connection(s): {}. No local emulator exists for "
                           "these; expected outside Azure.",
                           w.name, fmt::join(refs, ", ")),
               LogLevel::Info);
    } else {
      // The advice follows the reported error: a definition the host refused is fixed in
      // workflow.json, not in the connections.
      const char* advice = is_definition_health_error(w.error)
                               ? "Open its workflow.json and fix what the error names, then restart func."
                               : "Open Connections and check endpoints, then restart func.";
      push_log(logs,
               fmt::format("⚠ '{}' loaded but unhealthy: {} — {}", w.name, w.error.value_or(kUnhealthyDefaultReason),
                           advice),
               LogLevel::Warning);
    }
  }

  if (const auto& missing = facts.missing) {
    push_log(
        logs,
        fmt::format("⚠ {} of {} workflow(s) are registered but have no runtime state in Azurite — they cannot run. {}",
                    missing->missing.size(), missing->registered, AZURITE_RESET_HINT),
        LogLevel::Error);
    const std::size_t rest = missing->missing.size() > kMissingShown ? missing->missing.size() - kMissingShown : 0;
    push_log(logs,
             fmt::format("   not provisioned: {}{}",
                         fmt::join(missing->missing.begin(),
                                   missing->missing.begin() + std::min(missing->missing.size(), kMissingShown), ", "),
                         rest ? fmt::format(", … (+{} more)", rest) : std::string()),
             LogLevel::Error);
  }

  problem(std::nullopt);
  request.workflows.set(std::move(registered));
  co_await fetch_latest_run(std::move(names), request.flush_cutoffs, request.workflows_with_runs);
}

}  // namespace corvane
