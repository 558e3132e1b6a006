#include <gtest/gtest.h>

#include "mock_support.h"
#include "services/mock/resolver.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::write_project;

TEST(ClassifySetting, Table) {
  struct Case {
    const char* name;
    const char* value;
    SettingKind kind;
  };
  const Case cases[] = {
      {"AzureWebJobsStorage", "UseDevelopmentStorage=true", SettingKind::other},
      {"AzureWebJobsStorage", "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=b",
       SettingKind::connectionString},
      {"Storage", "DefaultEndpointsProtocol=https;AccountName=a;EndpointSuffix=x", SettingKind::connectionString},
      {"ServiceBusConnection", "Endpoint=sb://x.servicebus.windows.net/;SharedAccessKeyName=a",
       SettingKind::connectionString},
      {"ClientSecret", "https://example.com", SettingKind::secret},
      {"DbPassword", "x", SettingKind::secret},
      {"ApiKey", "x", SettingKind::secret},
      {"KeyVaultUri", "https://vault.example.com", SettingKind::url},
      {"ApiKeyUrl", "plain", SettingKind::other},
      {"Orders_connectionUrl", "https://orders.example.com", SettingKind::other},
      {"OrdersUrl", "https://orders.example.com", SettingKind::url},
      // A name that mentions a token says nothing of the kind: the value does.
      {"TokenUrl", "https://login.example.com/oauth2/token", SettingKind::url},
      {"AuthTokenEndpointUrl", "https://auth.example.com/token", SettingKind::url},
      {"AccessToken", "eyJhbGciOi", SettingKind::other},
      {"TokenUrl", "http://127.0.0.1:7079/oauth2/token", SettingKind::other},
      {"A", "http://localhost:7071/api", SettingKind::other},
      {"A", "https://127.0.0.1/x", SettingKind::other},
      {"A", "http://0.0.0.0:80", SettingKind::other},
      {"A", "http://[::1]:8080/", SettingKind::other},
      {"A", "http://api.localhost/", SettingKind::other},
      {"A", "HTTP://LOCALHOST", SettingKind::other},
      {"A", "HTTPS://orders.example.com", SettingKind::other},
      {"A", "", SettingKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_setting(c.name, c.value), c.kind) << c.name << " = " << c.value;
}

TEST(LoadContractSettings, ValuesKindsAndParameterLinks) {
  TempDir dir;
  write_project(dir.path(),
                {{"local.settings.json", R"J({"Values":{"B":"https://b.example.com","Num":5,"ApiKey":7,"A":"x"}})J"},
                 {"parameters.json",
                  R"J({"baseUrl":{"type":"String","value":"@appsetting('B')"},
                                  "braced":{"value":"pre @{appsetting('A')} post"},
                                  "plain":{"value":"nothing"},"obj":{"value":{"x":1}}})J"}});
  auto s = load_contract_settings(dir.path());
  ASSERT_TRUE(s);
  std::vector<std::string> names;
  for (const auto& [n, v] : s->app_settings) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "ApiKey", "B", "Num"}));
  EXPECT_EQ(s->app_settings["Num"].raw_value, "");
  EXPECT_EQ(s->app_settings["Num"].resolved_value, std::optional<std::string>(""));
  EXPECT_EQ(s->app_settings["Num"].kind, SettingKind::other);
  EXPECT_EQ(s->app_settings["ApiKey"].kind, SettingKind::secret);
  EXPECT_EQ(s->app_settings["B"].kind, SettingKind::url);
  EXPECT_EQ(s->parameter_links, (std::map<std::string, std::string>{{"baseUrl", "B"}, {"braced", "A"}}));
}

TEST(LoadContractSettings, BrokenFilesTable) {
  struct Case {
    std::string settings;  // "" leaves the file out
    std::string parameters;
    bool ok;
  };
  const Case cases[] = {
      {"", "", false},
      {"{not json", "", false},
      {"\xEF\xBB\xBF{\"Values\":{}}", "", false},        // a byte-order mark
      {"{\"Values\":{\"a\":\"\xC3\x28\"}}", "", false},  // not UTF-8
      {R"J({"IsEncrypted":false})J", "{broken", true},
      {R"J({"Values":[1]})J", "\xEF\xBB\xBF{}", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.settings.empty()) testing::write_file(dir / "local.settings.json", c.settings);
    if (!c.parameters.empty()) testing::write_file(dir / "parameters.json", c.parameters);
    auto s = load_contract_settings(dir.path());
    EXPECT_EQ(s.has_value(), c.ok) << c.settings;
    if (!s) {
      EXPECT_EQ(s.error().text(), "local.settings.json missing — is this a Logic Apps workspace?");
    } else {
      EXPECT_TRUE(s->app_settings.empty());
      EXPECT_TRUE(s->parameter_links.empty());
    }
  }
}

TEST(ResolveReferences, Table) {
  ContractSettings s;
  auto add = [&](const std::string& n, const std::string& v) { s.app_settings[n] = {v, v, {}, SettingKind::url}; };
  add("BaseUrl", "https://orders.example.com/api");
  add("Inner", "@{appsetting('BaseUrl')}/x");
  add("Dyn", "@{parameters('baseUrl')}");
  add("Odd", "a@{b");
  s.app_settings["NoValue"] = {"", std::nullopt, {}, SettingKind::other};
  s.parameter_links["baseUrl"] = "BaseUrl";
  s.parameter_links["gone"] = "Missing";
  struct Case {
    const char* text;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"@{parameters('baseUrl')}/orders", "https://orders.example.com/api/orders"},
      {"@{appsetting('BaseUrl')}/a/@{appsetting('BaseUrl')}",
       "https://orders.example.com/api/a/https://orders.example.com/api"},
      {"https://fixed.example.com/x", "https://fixed.example.com/x"},
      {"@parameters('baseUrl')/x", "@parameters('baseUrl')/x"},
      {"@{parameters('nolink')}/x", std::nullopt},
      {"@{parameters('gone')}/x", std::nullopt},
      {"@{appsetting('Missing')}", std::nullopt},
      {"@{appsetting('NoValue')}", std::nullopt},
      {"@{appsetting('Inner')}",
       std::nullopt},  // an appsetting arriving by substitution of an appsetting: not rescanned
      {"@{appsetting('Dyn')}", std::nullopt},
      {"@{appsetting('Odd')}", std::nullopt},
      {"@{triggerBody()?['id']}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_setting_references(s, c.text), c.out) << c.text;

  // A parameter's value that brings an appsetting reference is resolved in the second pass.
  ContractSettings t = s;
  t.parameter_links["viaInner"] = "Inner";
  EXPECT_EQ(resolve_setting_references(t, "@{parameters('viaInner')}"),
            std::optional<std::string>("https://orders.example.com/api/x"));
  std::vector<std::string> used;
  resolve_setting_references(t, "@{parameters('viaInner')}", &used);
  EXPECT_EQ(used, (std::vector<std::string>{"Inner", "BaseUrl"}));
}

}  // namespace
}  // namespace corvane
