#include <gtest/gtest.h>

#include <functional>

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
  add("Pricing", "https://pricing.example.com/v2");
  add("Inner", "@{appsetting('BaseUrl')}/x");
  add("Dyn", "@{parameters('baseUrl')}");
  add("Odd", "a@{b");
  add("Self", "@{appsetting('Self')}/again");
  add("PingA", "@{appsetting('PingB')}");
  add("PingB", "@{appsetting('PingA')}");
  s.app_settings["NoValue"] = {"", std::nullopt, {}, SettingKind::other};
  s.parameter_links["baseUrl"] = "BaseUrl";
  s.parameter_links["gone"] = "Missing";
  s.parameter_values["lit"] = "https://lit.example.com/root";
  s.parameter_values["viaSetting"] = "@appsetting('Pricing')";
  struct Case {
    const char* text;
    std::expected<std::string, std::string> out;  // the resolved text, or the reason
  };
  auto no = [](const char* reason) { return std::unexpected(std::string(reason)); };
  const Case cases[] = {
      {"@{parameters('baseUrl')}/orders", "https://orders.example.com/api/orders"},
      {"@{appsetting('BaseUrl')}/a/@{appsetting('BaseUrl')}",
       "https://orders.example.com/api/a/https://orders.example.com/api"},
      {"https://fixed.example.com/x", "https://fixed.example.com/x"},
      // Not one whole expression: the text stays as written.
      {"@parameters('baseUrl')/x", "@parameters('baseUrl')/x"},
      // What only the run knows stays an expression, one path segment of the route.
      {"@{appsetting('Pricing')}/prices/@{items('For_each_line')?['sku']}",
       "https://pricing.example.com/v2/prices/@{items('For_each_line')?['sku']}"},
      {"@{triggerBody()?['id']}", "@{triggerBody()?['id']}"},
      {"@{variables('host')}/x", "@{variables('host')}/x"},
      {"@{concat(appsetting('BaseUrl'), '/orders/', variables('id'))}",
       "https://orders.example.com/api/orders/@{variables('id')}"},
      {"@concat(parameters('baseUrl'), '/v1?q=it''s')", "https://orders.example.com/api/v1?q=it's"},
      {"@appsetting('BaseUrl')", "https://orders.example.com/api"},
      {"@{ appsetting( 'BaseUrl' ) }/s", "https://orders.example.com/api/s"},
      {"@{encodeUriComponent(body('Get')?['a}b'])}/z", "@{encodeUriComponent(body('Get')?['a}b'])}/z"},
      // Parameters with a text value, one of them naming a setting.
      {"@{parameters('lit')}/a", "https://lit.example.com/root/a"},
      {"@{parameters('viaSetting')}/a", "https://pricing.example.com/v2/a"},
      // References inside a setting's value are followed.
      {"@{appsetting('Inner')}", "https://orders.example.com/api/x"},
      {"@{appsetting('Dyn')}", "https://orders.example.com/api"},
      // What can't be resolved says what is missing.
      {"@{parameters('nolink')}/x", no("parameter 'nolink' has no text value in parameters.json")},
      {"@{parameters('gone')}/x", no("app setting 'Missing' is not in local.settings.json")},
      {"@{appsetting('Missing')}", no("app setting 'Missing' is not in local.settings.json")},
      {"@{appsetting('NoValue')}", no("app setting 'NoValue' has no text value")},
      {"@{appsetting('Odd')}", no("an \"@{\" expression is not closed: @{b")},
      {"@{appsetting('BaseUrl')}/@{items('x')", no("an \"@{\" expression is not closed: @{items('x')")},
      {"@{appsetting('Self')}", no("app setting 'Self' refers to itself (Self → Self)")},
      {"@{appsetting('PingA')}/x", no("app setting 'PingA' refers to itself (PingA → PingB → PingA)")},
  };
  for (const auto& c : cases) {
    auto r = resolve_url_template(s, c.text);
    if (c.out) {
      ASSERT_TRUE(r) << c.text << " → " << r.error().reason;
      EXPECT_EQ(*r, *c.out) << c.text;
      EXPECT_EQ(resolve_setting_references(s, c.text), std::optional<std::string>(*c.out)) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text << " → " << *r;
      EXPECT_EQ(r.error().reason, c.out.error()) << c.text;
      EXPECT_FALSE(resolve_setting_references(s, c.text)) << c.text;
    }
  }

  std::vector<std::string> used;
  resolve_url_template(s, "@{appsetting('Inner')}/@{appsetting('BaseUrl')}", &used);
  EXPECT_EQ(used, (std::vector<std::string>{"Inner", "BaseUrl"}));
  // The fault of a setting's own value names that setting.
  EXPECT_EQ(resolve_url_template(s, "@{appsetting('Self')}").error().setting, std::optional<std::string>("Self"));
  EXPECT_EQ(resolve_url_template(s, "@{appsetting('Missing')}").error().setting, std::nullopt);
}

// Values that refer to settings which refer to settings: each setting is expanded once,
// the depth and the grown size are bounded, and a value naming its own setting stops at
// once however often and however deeply it does.
TEST(ResolveReferences, ExpansionLimits) {
  auto ref = [](const std::string& n) { return "@{appsetting('" + n + "')}"; };
  struct Case {
    const char* what;
    std::function<void(ContractSettings&)> fill;
    std::string top;
    std::string reason;  // empty: resolves
    std::size_t size = 0;
  };
  auto chain = [&](std::size_t levels, std::string base) {
    return [=](ContractSettings& s) {
      s.app_settings["S0"] = {base, base, {}, SettingKind::url};
      for (std::size_t i = 1; i <= levels; ++i) {
        auto v = ref("S" + std::to_string(i - 1)) + ref("S" + std::to_string(i - 1));
        s.app_settings["S" + std::to_string(i)] = {v, v, {}, SettingKind::other};
      }
    };
  };
  // A value that names its own setting twice, wrapped in itself 24 times: cut off at once.
  auto self_nested = [&](ContractSettings& s) {
    std::string e = "appsetting('Loop')";
    for (int i = 0; i < 24; ++i) e = "concat(appsetting('Loop'), " + e + ", appsetting('Loop'))";
    const std::string v = "@{" + e + "}";
    s.app_settings["Loop"] = {v, v, {}, SettingKind::url};
  };
  const Case cases[] = {
      {"each setting expanded once", chain(6, "ab"), "S6", "", std::size_t{2} << 6},
      {"deeper than the limit", chain(24, "ab"), "S24",
       "app setting 'S16' is reached through more than 8 nested references"},
      {"grown past the size limit", chain(7, std::string(1024, 'x')), "S7",
       "app setting 'S7' expands to more than 64 KiB"},
      {"its own setting, doubled and nested", self_nested, "Loop", "app setting 'Loop' refers to itself (Loop → Loop)"},
  };
  for (const auto& c : cases) {
    ContractSettings s;
    c.fill(s);
    auto r = resolve_url_template(s, ref(c.top));
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().reason;
      EXPECT_EQ(r->size(), c.size) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().reason, c.reason) << c.what;
      EXPECT_TRUE(r.error().setting) << c.what;
    }
  }
}

}  // namespace
}  // namespace corvane
