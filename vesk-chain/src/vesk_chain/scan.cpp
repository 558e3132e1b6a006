#include "vesk_chain/scan.h"

#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/fs.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The value at a path of member names; null when a member is missing or a step
// meets something that is not an object.
const Json* at_path(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* cur = &v;
  for (std::string_view key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::optional<std::string> text_at(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* j = at_path(v, path);
  if (j == nullptr || !j->is_string()) return std::nullopt;
  return j->get<std::string>();
}

// Nested actions live either directly in `v` (a scope's or loop's "actions")
// or in its "actions" member (a condition's "else").
void collect_nested(const Json& v, std::vector<LinkRecord>& sends, std::vector<LinkRecord>& invokes) {
  if (v.is_object()) {
    bool holds_actions = false;
    for (const auto& [key, member] : v.items()) {
      if (member.is_object() && member.contains("type")) {
        holds_actions = true;
        break;
      }
    }
    if (holds_actions) collect_workflow_actions(v, sends, invokes);
    if (auto it = v.find("actions"); it != v.end() && it->is_object()) collect_workflow_actions(*it, sends, invokes);
  }
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool has_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

void collect_workflow_actions(const Json& actions, std::vector<LinkRecord>& sends, std::vector<LinkRecord>& invokes) {
  if (!actions.is_object()) return;
  for (const auto& [name, action] : actions.items()) {
    if (!action.is_object()) continue;
    if (auto type = text_at(action, {"type"})) {
      if (*type == "Http") {
        const Json* headers = at_path(action, {"inputs", "headers"});
        if (headers != nullptr && headers->is_object() && headers->contains("aeg-sas-key")) {
          sends.emplace_back("eventgrid", "EventGrid");
        }
      } else if (*type == "ServiceProvider") {
        if (text_at(action, {"inputs", "serviceProviderConfiguration", "operationId"}) == "sendMessage") {
          auto entity = text_at(action, {"inputs", "parameters", "entityName"});
          // An entity computed by an expression names no queue we can know.
          if (entity && entity->find("@{") == std::string::npos && entity->find("triggerBody") == std::string::npos) {
            sends.emplace_back("queue", std::move(*entity));
          }
        }
      } else if (*type == "Workflow") {
        if (auto child = text_at(action, {"inputs", "host", "workflow", "id"})) invokes.emplace_back("invoke", *child);
      } else if (*type == "Function") {
        if (auto conn = text_at(action, {"inputs", "function", "connectionName"})) {
          invokes.emplace_back("function", fmt::format("func:{}", *conn));
        }
      }
    }
    // A switch's "cases" and "default" are not walked.
    if (auto it = action.find("actions"); it != action.end()) collect_nested(*it, sends, invokes);
    if (auto it = action.find("else"); it != action.end()) collect_nested(*it, sends, invokes);
  }
}

WorkflowInfo extract_triggers(const Json& definition) {
  WorkflowInfo info;
  if (const Json* triggers = at_path(definition, {"triggers"}); triggers != nullptr && triggers->is_object()) {
    for (const auto& [name, trigger] : triggers->items()) {
      auto type = text_at(trigger, {"type"});
      if (!type) continue;
      if (*type == "Request") {
        info.triggers.emplace_back("http", "POST");
      } else if (*type == "Recurrence") {
        info.triggers.emplace_back("recurrence", text_at(trigger, {"recurrence", "frequency"}).value_or("?"));
      } else if (*type == "ServiceProvider") {
        const std::string op =
            text_at(trigger, {"inputs", "serviceProviderConfiguration", "operationId"}).value_or(std::string());
        if (op.find("peekLockQueueMessages") != std::string::npos ||
            op.find("receiveQueueMessages") != std::string::npos) {
          if (auto queue = text_at(trigger, {"inputs", "parameters", "queueName"})) {
            info.triggers.emplace_back("queue", std::move(*queue));
          }
        }
        if (op == "whenABlobIsAddedOrModified") {
          info.triggers.emplace_back(
              "blob",
              fmt::format("{}:{}",
                          text_at(trigger, {"inputs", "serviceProviderConfiguration", "connectionName"}).value_or("?"),
                          text_at(trigger, {"inputs", "parameters", "path"}).value_or("?")));
        }
      } else if (*type == "EventGridTrigger") {
        info.triggers.emplace_back("eventgrid", "subscription");
      }
    }
  }
  if (const Json* actions = at_path(definition, {"actions"}); actions != nullptr && actions->is_object()) {
    collect_workflow_actions(*actions, info.sends, info.invokes);
  }
  return info;
}

std::vector<WorkflowInfo> scan_workflows(const fs::path& project_dir) {
  std::vector<WorkflowInfo> out;
  std::error_code ec;
  fs::directory_iterator it(project_dir, ec);
  if (ec) return out;
  // One level only: a workflow is a direct sub-folder, so links are never walked into.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path dir = it->path();
    const fs::path file = dir / "workflow.json";
    if (!is_folder(dir) || !has_entry(file)) continue;
    const std::string raw_name = dir.filename().string();
    std::string name = is_valid_utf8(raw_name) ? raw_name : "unknown";

    auto text = read_file(file);
    std::expected<Json, JsonError> parsed = std::unexpected(JsonError{});
    if (text) parsed = parse_json(*text);  // also refuses text that is not UTF-8
    if (!parsed) {
      fmt::print(stderr, "  ⚠ Could not parse {}\n", file.string());
      continue;
    }
    const Json& doc = *parsed;
    const Json* definition = &doc;
    if (doc.is_object()) {
      if (auto d = doc.find("definition"); d != doc.end()) definition = &*d;
    }
    WorkflowInfo info = extract_triggers(*definition);
    info.name = std::move(name);
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace corvane
