#include "services/mock/scanner.h"

#include <re2/re2.h>

#include <algorithm>
#include <system_error>

#include "core/crypto.h"
#include "core/datetime.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "services/mock/schema_infer.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

WorkspaceError io_error(const std::string& text) { return WorkspaceError{WorkspaceError::Io{text}}; }

MockAuth auth_of(const Json& inputs) {
  const Json* auth = json_find(inputs, "authentication");
  const std::string* type = auth ? json_find_text(*auth, "type") : nullptr;
  if (!type || type->empty()) return MockAuthNone{};
  if (*type == "Raw" || *type == "Bearer") return MockAuthBearerToken{};
  if (*type == "Basic") return MockAuthBasic{};
  if (*type == "ActiveDirectoryOAuth") {
    const std::string* audience = json_find_text(*auth, "audience");
    const std::string* tenant = json_find_text(*auth, "tenant");
    return MockAuthActiveDirectoryOAuth{audience ? *audience : "", tenant ? *tenant : ""};
  }
  return MockAuthUnknown{*type};
}

std::uint16_t status_for(const std::string& url_template) {
  auto lower = to_lower_ascii(url_template);
  if (lower.find("/executeasync") != std::string::npos || lower.find("/submit") != std::string::npos ||
      lower.ends_with("/queue"))
    return 202;
  return 200;
}

void add_references(ContractScan& scan, const std::string& workflow, std::string_view text) {
  static const RE2 re(R"(@\{?appsetting\('([^']+)'\)\}?)");
  re2::StringPiece input(text.data(), text.size());
  std::string name;
  while (RE2::FindAndConsume(&input, re, &name)) {
    auto it = scan.settings.app_settings.find(name);
    if (it == scan.settings.app_settings.end()) continue;
    auto& refs = it->second.references;
    if (std::find(refs.begin(), refs.end(), workflow) == refs.end()) refs.push_back(workflow);
  }
}

}  // namespace

Json infer_schema_from_value(const Json& v) {
  Json s = Json::object();
  switch (v.type()) {
    case Json::value_t::null: s["type"] = "null"; break;
    case Json::value_t::boolean: s["type"] = "boolean"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: s["type"] = "number"; break;
    case Json::value_t::string: s["type"] = "string"; break;
    case Json::value_t::array:
      s["type"] = "array";
      s["items"] = v.empty() ? Json::object() : infer_schema_from_value(v.front());
      break;
    case Json::value_t::object: {
      s["type"] = "object";
      Json props = Json::object();
      for (const auto& [k, m] : v.items()) props[k] = infer_schema_from_value(m);
      s["properties"] = std::move(props);
      break;
    }
    default: s["type"] = "null"; break;
  }
  return s;
}

std::string mock_endpoint_id(const std::string& method, const std::string& url_template) {
  return hex_encode(sha256(method + " " + url_template).substr(0, 8));
}

std::optional<MockEndpoint> endpoint_from_http_action(ContractScan& scan, const std::string& workflow,
                                                      const std::string& action_name, const Json& action,
                                                      const Json& siblings) {
  const Json* inputs = json_find(action, "inputs");
  const std::string* uri = inputs ? json_find_text(*inputs, "uri") : nullptr;
  if (!uri) return std::nullopt;
  MockEndpoint e;
  e.url_template = *uri;
  const std::string* method = json_find_text(*inputs, "method");
  e.method = method ? *method : "GET";
  std::transform(e.method.begin(), e.method.end(), e.method.begin(), [](unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
  });
  auto resolved = resolve_url_template(scan.settings, e.url_template, &e.settings_used);
  std::optional<UnresolvedUrl> unresolved;
  if (resolved) {
    e.url_resolved = std::move(*resolved);
  } else {
    unresolved = std::move(resolved.error());
    e.settings_used.clear();
  }
  if (auto lead = leading_setting_reference(scan.settings, e.url_template)) e.base_setting = lead->first;
  e.auth = auth_of(*inputs);
  if (const Json* body = json_find(*inputs, "body")) e.request.body_schema = infer_schema_from_value(*body);
  if (const Json* headers = json_find(*inputs, "headers"); headers && headers->is_object()) {
    for (const auto& [k, v] : headers->items())
      e.request.headers[k] = v.is_string() ? v.get<std::string>() : json_compact(v);
  }
  const std::string probe = "body('" + action_name + "')";
  if (siblings.is_object()) {
    for (const auto& [name, other] : siblings.items()) {
      (void)name;
      const std::string* type = json_find_text(other, "type");
      if (!type || *type != "ParseJson") continue;
      const Json* pin = json_find(other, "inputs");
      const std::string* content = pin ? json_find_text(*pin, "content") : nullptr;
      if (!content || content->find(probe) == std::string::npos) continue;
      if (const Json* schema = json_find(*pin, "schema")) e.response.schema = *schema;
      break;
    }
  }
  e.response.example = e.response.schema ? mock_example_from_schema(*e.response.schema) : Json::object();
  e.response.status_code = status_for(e.url_template);
  const auto& t = e.url_template;
  bool has_marker = t.find("@{parameters(") != std::string::npos || t.find("@parameters(") != std::string::npos ||
                    t.find("@{appsetting(") != std::string::npos || t.find("@appsetting(") != std::string::npos;
  if (!has_marker) scan.warnings.push_back({MockWarningLevel::Warn, workflow, action_name, "Hardcoded URL: " + t});
  else if (unresolved) {
    // A setting whose value can't be expanded is named once, not at every call using it.
    const std::string head = format("Could not resolve URL template ({}): ", unresolved->reason);
    const bool repeat =
        unresolved->setting && std::any_of(scan.warnings.begin(), scan.warnings.end(),
                                           [&](const MockWarning& w) { return w.message.starts_with(head); });
    if (!repeat)
      scan.warnings.push_back(
          {unresolved->setting ? MockWarningLevel::Warn : MockWarningLevel::Info, workflow, action_name, head + t});
  }
  e.id = mock_endpoint_id(e.method, e.url_template);
  e.discovered_in.push_back({workflow, action_name});
  return e;
}

void scan_action_list(ContractScan& scan, const std::string& workflow, const Json& actions,
                      std::vector<MockEndpoint>& found) {
  if (!actions.is_object()) return;
  for (const auto& [name, action] : actions.items()) {
    const std::string* type = json_find_text(action, "type");
    if (type && type->size() == 4 && iequals_ascii(*type, "http")) {
      if (auto e = endpoint_from_http_action(scan, workflow, name, action, actions)) found.push_back(std::move(*e));
    }
    if (const Json* nested = json_find(action, "actions")) scan_action_list(scan, workflow, *nested, found);
    if (const Json* els = json_find(action, "else"))
      if (const Json* nested = json_find(*els, "actions")) scan_action_list(scan, workflow, *nested, found);
    if (const Json* cases = json_find(action, "cases"); cases && cases->is_object()) {
      for (const auto& [case_name, c] : cases->items()) {
        (void)case_name;
        if (const Json* nested = json_find(c, "actions")) scan_action_list(scan, workflow, *nested, found);
      }
    }
    if (const Json* def = json_find(action, "default"))
      if (const Json* nested = json_find(*def, "actions")) scan_action_list(scan, workflow, *nested, found);
  }
}

std::expected<MockContract, WorkspaceError> scan_workflow_endpoints(ContractScan scan) {
  std::vector<std::pair<std::string, fs::path>> workflows;
  std::error_code ec;
  fs::directory_iterator it(scan.project_dir, ec);
  if (ec) return std::unexpected(io_error(ec.message()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec.message()));
    const auto& entry = *it;
    auto name = decode_utf8_lossy(entry.path().filename().string());
    if (name.starts_with(".")) continue;
    std::error_code dir_ec;
    if (!entry.is_directory(dir_ec)) {
      if (dir_ec) return std::unexpected(io_error(dir_ec.message()));
      continue;
    }
    auto file = entry.path() / "workflow.json";
    std::error_code file_ec;
    if (fs::is_regular_file(file, file_ec)) workflows.emplace_back(name, file);
  }
  if (ec) return std::unexpected(io_error(ec.message()));
  std::sort(workflows.begin(), workflows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (workflows.empty()) return std::unexpected(WorkspaceError{WorkspaceError::NoWorkflows{}});

  std::vector<MockEndpoint> found;
  for (const auto& [name, file] : workflows) {
    auto text = read_file(file);
    if (!text) return std::unexpected(io_error(text.error()));
    if (!is_valid_utf8(*text)) return std::unexpected(io_error("stream did not contain valid UTF-8"));
    auto doc = parse_json(*text);
    if (!doc) {
      scan.warnings.push_back(
          {MockWarningLevel::Error, name, std::nullopt, "Failed to parse workflow.json: " + doc.error().message});
      continue;
    }
    if (const Json* def = json_find(*doc, "definition"))
      if (const Json* actions = json_find(*def, "actions")) scan_action_list(scan, name, *actions, found);
    add_references(scan, name, *text);
  }

  std::vector<MockEndpoint> merged;
  for (auto& e : found) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const MockEndpoint& m) { return m.id == e.id; });
    if (same == merged.end()) {
      merged.push_back(std::move(e));
      continue;
    }
    for (const auto& ref : e.discovered_in)
      if (std::find(same->discovered_in.begin(), same->discovered_in.end(), ref) == same->discovered_in.end())
        same->discovered_in.push_back(ref);
  }
  std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& a, const auto& b) { return a.url_template < b.url_template; });

  MockContract c;
  c.generated_at = format_rfc3339_utc(std::chrono::system_clock::now());
  c.workspace = scan.project_dir.string();
  c.app_settings = std::move(scan.settings.app_settings);
  c.endpoints = std::move(merged);
  c.warnings = std::move(scan.warnings);
  return c;
}

std::expected<std::pair<MockContract, fs::path>, WorkspaceError> build_mock_contract(const fs::path& project_dir) {
  auto settings = load_contract_settings(project_dir);
  if (!settings) return std::unexpected(settings.error());
  ContractScan scan{{}, project_dir, std::move(*settings)};
  auto contract = scan_workflow_endpoints(std::move(scan));
  if (!contract) return std::unexpected(contract.error());
  auto path = write_mock_contract(*contract, project_dir);
  if (!path) return std::unexpected(path.error());
  return std::pair{std::move(*contract), std::move(*path)};
}

}  // namespace corvane
