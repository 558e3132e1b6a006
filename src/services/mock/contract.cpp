#include "services/mock/contract.h"

#include <system_error>

#include "core/fs.h"
#include "core/project_cache.h"
#include "core/text.h"

namespace corvane {
namespace fs = std::filesystem;

const char* setting_kind_text(SettingKind kind) {
  switch (kind) {
    case SettingKind::url: return "url";
    case SettingKind::connectionString: return "connectionString";
    case SettingKind::other: return "other";
    case SettingKind::secret: return "secret";
  }
  return "other";
}

const char* mock_warning_level_key(MockWarningLevel level) {
  switch (level) {
    case MockWarningLevel::Info: return "info";
    case MockWarningLevel::Warn: return "warn";
    case MockWarningLevel::Error: return "error";
  }
  return "info";
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool ends_value(char c) { return c == ';' || c == '&' || c == '#' || c == '"' || c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::string mock_contract_redacted(std::string_view text) {
  // Connection-string parts and query parameters that carry a key, signature or password.
  static constexpr std::string_view kSecretNames[] = {
      "accountkey=", "sharedaccesskey=",  "password=",      "pwd=",    "sig=",     "code=",
      "token=",      "access_token=",     "client_secret=", "apikey=", "api_key=", "api-key=",
      "key=",        "subscription-key=", "secret="};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool at_boundary = i == 0 || text[i - 1] == ';' || text[i - 1] == '?' || text[i - 1] == '&' ||
                             text[i - 1] == ' ' || text[i - 1] == '"';
    std::size_t name_len = 0;
    if (at_boundary) {
      for (std::string_view name : kSecretNames) {
        if (starts_with_nocase(text.substr(i), name)) {
          name_len = name.size();
          break;
        }
      }
    }
    if (name_len == 0) {
      out += text[i++];
      continue;
    }
    out.append(text.substr(i, name_len));
    std::size_t end = i + name_len;
    while (end < text.size() && !ends_value(text[end])) ++end;
    if (end > i + name_len) out += "***";
    i = end;
  }
  return out;
}

namespace {

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json opt_redacted(const std::optional<std::string>& v) { return v ? Json(mock_contract_redacted(*v)) : Json(nullptr); }

Json auth_json(const MockAuth& auth) {
  struct V {
    Json operator()(const MockAuthNone&) const { return "none"; }
    Json operator()(const MockAuthActiveDirectoryOAuth& a) const {
      Json inner = Json::object();
      inner["audience"] = a.audience;
      inner["tenant"] = a.tenant;
      Json j = Json::object();
      j["activeDirectoryOAuth"] = std::move(inner);
      return j;
    }
    Json operator()(const MockAuthBearerToken&) const { return "bearerToken"; }
    Json operator()(const MockAuthApiKeyHeader& a) const {
      Json inner = Json::object();
      inner["header_name"] = a.header_name;
      Json j = Json::object();
      j["apiKeyHeader"] = std::move(inner);
      return j;
    }
    Json operator()(const MockAuthBasic&) const { return "basic"; }
    Json operator()(const MockAuthUnknown& a) const {
      Json j = Json::object();
      j["unknown"] = a.type;
      return j;
    }
  };
  return std::visit(V{}, auth);
}

Json side_effect_json(const MockSideEffectEntry& e) {
  Json kind = Json::object();
  if (const auto* sb = std::get_if<MockSideEffectSendServiceBus>(&e.kind)) {
    Json inner = Json::object();
    inner["queue"] = sb->queue;
    inner["body"] = sb->body;
    kind["sendServiceBus"] = std::move(inner);
  } else {
    const auto& cb = std::get<MockSideEffectHttpCallback>(e.kind);
    Json inner = Json::object();
    inner["url"] = mock_contract_redacted(cb.url);
    inner["method"] = cb.method;
    inner["body"] = cb.body;
    kind["httpCallback"] = std::move(inner);
  }
  Json j = Json::object();
  j["kind"] = std::move(kind);
  j["delay_seconds"] = e.delay_seconds;
  return j;
}

// A secret's value, or the value of a setting named like a token (a token URL may carry
// the token itself), never goes into the file; the kind stays what the value's shape says.
bool value_kept_out(const std::string& name, const MockAppSetting& s) {
  return s.kind == SettingKind::secret || contains(to_lower_ascii(name), "token");
}

bool uses_secret(const MockContract& c, const MockEndpoint& e) {
  for (const auto& name : e.settings_used) {
    auto it = c.app_settings.find(name);
    if (it != c.app_settings.end() && value_kept_out(name, it->second)) return true;
  }
  return false;
}

Json endpoint_json(const MockContract& c, const MockEndpoint& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["method"] = e.method;
  j["url_template"] = mock_contract_redacted(e.url_template);
  j["url_resolved"] = uses_secret(c, e) ? Json(nullptr) : opt_redacted(e.url_resolved);
  j["auth"] = auth_json(e.auth);
  Json refs = Json::array();
  for (const auto& r : e.discovered_in) {
    Json rj = Json::object();
    rj["workflow"] = r.workflow;
    rj["action"] = r.action;
    refs.push_back(std::move(rj));
  }
  j["discovered_in"] = std::move(refs);
  Json req = Json::object();
  req["body_schema"] = opt(e.request.body_schema);
  Json headers = Json::object();
  for (const auto& [k, v] : e.request.headers) headers[k] = mock_contract_redacted(v);
  req["headers"] = std::move(headers);
  j["request"] = std::move(req);
  Json resp = Json::object();
  resp["schema"] = opt(e.response.schema);
  resp["example"] = e.response.example;
  resp["status_code"] = e.response.status_code;
  Json branches = Json::array();
  for (const auto& b : e.response.branches) {
    Json bj = Json::object();
    bj["name"] = b.name;
    bj["condition"] = b.condition;
    bj["example"] = b.example;
    branches.push_back(std::move(bj));
  }
  resp["branches"] = std::move(branches);
  j["response"] = std::move(resp);
  Json effects = Json::array();
  for (const auto& s : e.side_effects) effects.push_back(side_effect_json(s));
  j["side_effects"] = std::move(effects);
  return j;
}

}  // namespace

Json mock_contract_file_json(const MockContract& c) {
  Json j = Json::object();
  j["version"] = c.version;
  j["generated_at"] = c.generated_at;
  j["workspace"] = c.workspace;
  Json settings = Json::object();
  for (const auto& [name, s] : c.app_settings) {
    bool secret = value_kept_out(name, s);
    Json sj = Json::object();
    sj["raw_value"] = secret ? std::string() : mock_contract_redacted(s.raw_value);
    sj["resolved_value"] = secret ? Json(nullptr) : opt_redacted(s.resolved_value);
    sj["references"] = s.references;
    sj["kind"] = setting_kind_text(s.kind);
    settings[name] = std::move(sj);
  }
  j["app_settings"] = std::move(settings);
  Json endpoints = Json::array();
  for (const auto& e : c.endpoints) endpoints.push_back(endpoint_json(c, e));
  j["endpoints"] = std::move(endpoints);
  Json warnings = Json::array();
  for (const auto& w : c.warnings) {
    Json wj = Json::object();
    wj["level"] = mock_warning_level_key(w.level);
    wj["workflow"] = opt(w.workflow);
    wj["action"] = opt(w.action);
    wj["message"] = mock_contract_redacted(w.message);
    warnings.push_back(std::move(wj));
  }
  j["warnings"] = std::move(warnings);
  return j;
}

std::expected<fs::path, WorkspaceError> write_mock_contract(const MockContract& contract, const fs::path& project_dir) {
  auto cache = project_dir / kProjectCacheDir;
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(WorkspaceError{WorkspaceError::Io{ec.message()}});
  // The cache is the program's own; a failed ignore file must not stop the contract.
  (void)write_file_atomic(cache / ".gitignore", "*\n");
  std::string text;
  try {
    text = json_pretty(mock_contract_file_json(contract));
  } catch (const std::exception& e) {
    return std::unexpected(WorkspaceError{WorkspaceError::JsonError{e.what()}});
  }
  auto path = cache / "mock-contract.json";
  // Only the user reads it: narrowed before the write, which keeps the file's mode.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (auto w = write_file_atomic(path, text, fs::perms::owner_read | fs::perms::owner_write); !w)
    return std::unexpected(WorkspaceError{WorkspaceError::Io{w.error()}});
  return path;
}

}  // namespace corvane
