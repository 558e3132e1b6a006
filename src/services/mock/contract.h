#pragma once
// The mock contract: the project's app settings with their kinds, the outbound HTTP
// calls of its workflows and the scan's warnings, and the file copy the developer reads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "common/utils.h"

namespace corvane {

enum class SettingKind { url, connectionString, other, secret };
const char* setting_kind_text(SettingKind kind);

struct MockAppSetting {
  std::string raw_value;
  std::optional<std::string> resolved_value;
  std::vector<std::string> references;
  SettingKind kind = SettingKind::other;
  bool operator==(const MockAppSetting&) const = default;
};

struct MockActionRef {
  std::string workflow;
  std::string action;
  bool operator==(const MockActionRef&) const = default;
};

struct MockRequest {
  std::optional<Json> body_schema;
  std::map<std::string, std::string> headers;  // byte order of the names
};

struct MockResponseBranch {
  std::string name;
  std::string condition;
  Json example;
};

struct MockResponse {
  std::optional<Json> schema;
  Json example = Json::object();
  std::uint16_t status_code = 200;
  std::vector<MockResponseBranch> branches;
};

struct MockSideEffectSendServiceBus {
  std::string queue;
  Json body;
};
struct MockSideEffectHttpCallback {
  std::string url;
  std::string method;
  Json body;
};
using MockSideEffect = std::variant<MockSideEffectSendServiceBus, MockSideEffectHttpCallback>;

struct MockSideEffectEntry {
  MockSideEffect kind;
  std::uint32_t delay_seconds = 0;
};

struct MockAuthNone {
  bool operator==(const MockAuthNone&) const = default;
};
struct MockAuthActiveDirectoryOAuth {
  std::string audience;
  std::string tenant;
  bool operator==(const MockAuthActiveDirectoryOAuth&) const = default;
};
struct MockAuthBearerToken {
  bool operator==(const MockAuthBearerToken&) const = default;
};
struct MockAuthApiKeyHeader {
  std::string header_name;
  bool operator==(const MockAuthApiKeyHeader&) const = default;
};
struct MockAuthBasic {
  bool operator==(const MockAuthBasic&) const = default;
};
struct MockAuthUnknown {
  std::string type;
  bool operator==(const MockAuthUnknown&) const = default;
};
using MockAuth = std::variant<MockAuthNone, MockAuthActiveDirectoryOAuth, MockAuthBearerToken, MockAuthApiKeyHeader,
                              MockAuthBasic, MockAuthUnknown>;

struct MockEndpoint {
  std::string id;
  std::string method;
  std::string url_template;
  std::optional<std::string> url_resolved;
  MockAuth auth;
  std::vector<MockActionRef> discovered_in;
  MockRequest request;
  MockResponse response;
  std::vector<MockSideEffectEntry> side_effects;

  // Kept in memory only, never written to the file:
  // the app setting whose value the URL starts with (through a leading appsetting or
  // linked parameters reference), which the router strips as the setting's base address;
  std::optional<std::string> base_setting;
  // and every app setting whose value went into `url_resolved`.
  std::vector<std::string> settings_used;
};

struct MockWarning {
  MockWarningLevel level = MockWarningLevel::Info;
  std::optional<std::string> workflow;
  std::optional<std::string> action;
  std::string message;
};

struct MockContract {
  std::string version = "1.0.0";
  std::string generated_at;
  std::string workspace;
  std::map<std::string, MockAppSetting> app_settings;  // byte order of the names
  std::vector<MockEndpoint> endpoints;
  std::vector<MockWarning> warnings;
};

// The contract as the file holds it: every member written, absent values as null, and no
// value of a secret-kind setting or of a setting named like a token (its raw value empty,
// its resolved value null, and a resolved URL that took such a value written as null).
Json mock_contract_file_json(const MockContract& contract);

// `text` with the values of keys, signatures, passwords and tokens in connection
// strings and URL queries ("AccountKey=", "SharedAccessKey=", "key=", "api-key=",
// "subscription-key=", "sig=", "code=", "token=", "access_token=", "Password=", …)
// replaced by "***".
std::string mock_contract_redacted(std::string_view text);

// Writes <project>/.vesk-cache/mock-contract.json (and a `.gitignore` of "*\n" beside it)
// and returns the file's path.
std::expected<std::filesystem::path, WorkspaceError> write_mock_contract(const MockContract& contract,
                                                                         const std::filesystem::path& project_dir);

// "info", "warn", "error": the contract's spelling of a warning level.
const char* mock_warning_level_key(MockWarningLevel level);

}  // namespace corvane
