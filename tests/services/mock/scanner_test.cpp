#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/crypto.h"
#include "core/datetime.h"
#include "mock_support.h"
#include "services/mock/scanner.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::write_project;

std::string workflow(const std::string& actions) {
  return R"J({"definition":{"triggers":{},"actions":)J" + actions + "}}";
}

const MockEndpoint* find(const MockContract& c, const std::string& method, const std::string& tmpl) {
  for (const auto& e : c.endpoints)
    if (e.method == method && e.url_template == tmpl) return &e;
  return nullptr;
}

TEST(Scanner, IdIsSha256OfMethodAndTemplate) {
  auto id = mock_endpoint_id("POST", "https://x/y");
  EXPECT_EQ(id, sha256_hex("POST https://x/y").substr(0, 16));
  EXPECT_NE(id, mock_endpoint_id("GET", "https://x/y"));
}

TEST(Scanner, WalksNestedActionsMergesAndSorts) {
  TempDir dir;
  const std::string nested = R"J({
    "Scope":{"type":"Scope","actions":{"InScope":{"type":"Http","inputs":{"uri":"https://a.example.com/scope"}}}},
    "Loop":{"type":"Foreach","actions":{"InLoop":{"type":"HTTP","inputs":{"uri":"https://a.example.com/loop","method":"post"}}}},
    "If":{"type":"If","actions":{"Yes":{"type":"http","inputs":{"uri":"https://a.example.com/yes"}}},
          "else":{"actions":{"No":{"type":"Http","inputs":{"uri":"https://a.example.com/no"}}}}},
    "Switch":{"type":"Switch","cases":{"c1":{"actions":{"Case":{"type":"Http","inputs":{"uri":"https://a.example.com/case"}}}}},
              "default":{"actions":{"Def":{"type":"Http","inputs":{"uri":"https://a.example.com/def"}}}}},
    "Hook":{"type":"HttpWebhook","inputs":{"uri":"https://a.example.com/hook"}},
    "Api":{"type":"ApiConnection","inputs":{"uri":"https://a.example.com/api"}},
    "NoUri":{"type":"Http","inputs":{"uri":5}},
    "NoInputs":{"type":"Http"},
    "Again":{"type":"Http","inputs":{"uri":"https://a.example.com/loop","method":"POST"}}
  })J";
  write_project(
      dir.path(),
      {{"local.settings.json", R"J({"Values":{}})J"},
       {"b-flow/workflow.json", workflow(nested)},
       {"a-flow/workflow.json",
        workflow(R"J({"First":{"type":"Http","inputs":{"uri":"https://a.example.com/loop","method":"POST"}}})J")},
       {".hidden/workflow.json",
        workflow(R"J({"H":{"type":"Http","inputs":{"uri":"https://a.example.com/hidden"}}})J")}});
  auto c = scan_workflow_endpoints({{}, dir.path(), *load_contract_settings(dir.path())});
  ASSERT_TRUE(c) << c.error().text();
  std::vector<std::string> templates;
  for (const auto& e : c->endpoints) templates.push_back(e.url_template);
  EXPECT_EQ(templates, (std::vector<std::string>{"https://a.example.com/case", "https://a.example.com/def",
                                                 "https://a.example.com/loop", "https://a.example.com/no",
                                                 "https://a.example.com/scope", "https://a.example.com/yes"}));
  const auto* loop = find(*c, "POST", "https://a.example.com/loop");
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->discovered_in,
            (std::vector<MockActionRef>{{"a-flow", "First"}, {"b-flow", "InLoop"}, {"b-flow", "Again"}}));
  // One warning per hard-coded HTTP action, merged ones included.
  EXPECT_EQ(c->warnings.size(), 8u);
  EXPECT_EQ(c->warnings[0].message, "Hardcoded URL: https://a.example.com/loop");
  EXPECT_EQ(c->warnings[0].level, MockWarningLevel::Warn);
  EXPECT_EQ(c->warnings[0].workflow, std::optional<std::string>("a-flow"));
}

TEST(Scanner, ActionDetailsTable) {
  TempDir dir;
  const std::string actions = R"J({
    "Call_API":{"type":"Http","inputs":{"uri":"@{parameters('base')}/orders","method":"GET",
       "headers":{"b":"x","A":1,"a":{"k":true}},"body":{"id":1},
       "authentication":{"type":"ActiveDirectoryOAuth","audience":"aud","tenant":7}}},
    "Parse_Call":{"type":"ParseJson","inputs":{"content":"@body('Call')","schema":{"type":"string"}}},
    "Parse":{"type":"ParseJson","inputs":{"content":"@body('Call_API')","schema":{"type":"object","properties":{"n":{"type":"integer"}}}}},
    "Call":{"type":"Http","inputs":{"uri":"@{appsetting('Missing')}/submitted","authentication":{"type":"Raw"}}},
    "Queue":{"type":"Http","inputs":{"uri":"@appsetting('Base')/jobs/queue","method":"PUT","authentication":{"type":"Basic"}}},
    "Async":{"type":"Http","inputs":{"uri":"@{appsetting('Base')}/x/ExecuteAsync","authentication":{"type":"Digest"}}},
    "Queues":{"type":"Http","inputs":{"uri":"@{appsetting('Base')}/queues","body":null,"authentication":{"type":""}}},
    "Nested":{"type":"Scope","actions":{
      "Inner":{"type":"Http","inputs":{"uri":"@{appsetting('Base')}/inner"}},
      "NoSchema":{"type":"ParseJson","inputs":{"content":"@body('Outer')"}}}},
    "Outer":{"type":"Http","inputs":{"uri":"@{appsetting('Base')}/outer"}},
    "ParseInner":{"type":"ParseJson","inputs":{"content":"@body('Inner')","schema":{"type":"string"}}},
    "ParseOuterEmpty":{"type":"ParseJson","inputs":{"content":"@body('Outer')"}},
    "ParseOuterLate":{"type":"ParseJson","inputs":{"content":"@body('Outer')","schema":{"type":"string"}}}
  })J";
  write_project(dir.path(), {{"local.settings.json", R"J({"Values":{"Base":"https://base.example.com/v1"}})J"},
                             {"parameters.json", R"J({"base":{"value":"@appsetting('Base')"}})J"},
                             {"flow/workflow.json", workflow(actions)}});
  auto c = scan_workflow_endpoints({{}, dir.path(), *load_contract_settings(dir.path())});
  ASSERT_TRUE(c);
  const auto* api = find(*c, "GET", "@{parameters('base')}/orders");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->url_resolved, std::optional<std::string>("https://base.example.com/v1/orders"));
  EXPECT_EQ(api->base_setting, std::optional<std::string>("Base"));
  EXPECT_EQ(api->auth, MockAuth(MockAuthActiveDirectoryOAuth{"aud", ""}));
  EXPECT_EQ(api->request.headers,
            (std::map<std::string, std::string>{{"A", "1"}, {"a", R"J({"k":true})J"}, {"b", "x"}}));
  EXPECT_EQ(api->request.body_schema->dump(), R"J({"type":"object","properties":{"id":{"type":"number"}}})J");
  EXPECT_EQ(api->response.example.dump(), R"J({"n":0})J");
  EXPECT_EQ(api->response.status_code, 200);

  const auto* call = find(*c, "GET", "@{appsetting('Missing')}/submitted");
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->url_resolved);
  EXPECT_EQ(call->auth, MockAuth(MockAuthBearerToken{}));
  // Parse_Call reads body('Call'); Parse, which reads body('Call_API'), is not taken for Call.
  ASSERT_TRUE(call->response.schema);
  EXPECT_EQ(call->response.example, Json(""));
  EXPECT_EQ(call->response.status_code, 202);

  struct Case {
    const char* method;
    const char* tmpl;
    std::uint16_t status;
    MockAuth auth;
    bool has_schema;
    bool has_body_schema;
  };
  const Case cases[] = {
      {"PUT", "@appsetting('Base')/jobs/queue", 202, MockAuthBasic{}, false, false},
      {"GET", "@{appsetting('Base')}/x/ExecuteAsync", 202, MockAuthUnknown{"Digest"}, false, false},
      {"GET", "@{appsetting('Base')}/queues", 200, MockAuthNone{}, false, true},
      {"GET", "@{appsetting('Base')}/inner", 200, MockAuthNone{}, false, false},  // ParseInner is in another object
      {"GET", "@{appsetting('Base')}/outer", 200, MockAuthNone{}, false, false},  // the first match has no schema
  };
  for (const auto& k : cases) {
    const auto* e = find(*c, k.method, k.tmpl);
    ASSERT_TRUE(e) << k.tmpl;
    EXPECT_EQ(e->response.status_code, k.status) << k.tmpl;
    EXPECT_EQ(e->auth, k.auth) << k.tmpl;
    EXPECT_EQ(e->response.schema.has_value(), k.has_schema) << k.tmpl;
    EXPECT_EQ(e->request.body_schema.has_value(), k.has_body_schema) << k.tmpl;
    if (!k.has_schema) {
      EXPECT_EQ(e->response.example, Json::object()) << k.tmpl;
    }
  }
  const auto* queue = find(*c, "PUT", "@appsetting('Base')/jobs/queue");
  EXPECT_EQ(queue->url_resolved, std::optional<std::string>("@appsetting('Base')/jobs/queue"));  // unbraced stays
  // Only the unresolvable template warns, at info level.
  ASSERT_EQ(c->warnings.size(), 1u);
  EXPECT_EQ(c->warnings[0].level, MockWarningLevel::Info);
  EXPECT_EQ(c->warnings[0].action, std::optional<std::string>("Call"));
  EXPECT_EQ(c->warnings[0].message,
            "Could not resolve URL template (app setting 'Missing' is not in local.settings.json): "
            "@{appsetting('Missing')}/submitted");
  EXPECT_EQ(c->app_settings["Base"].references, (std::vector<std::string>{"flow"}));
}

TEST(Scanner, ReferencesParseErrorsAndFailures) {
  TempDir dir;
  write_project(
      dir.path(),
      {{"local.settings.json", R"J({"Values":{"A":"x","B":"y"}})J"},
       {"one/workflow.json",
        R"J({"definition":{"triggers":{"t":{"inputs":"@appsetting('A') @{appsetting('A')} @appsetting('Nope')"}}}})J"},
       {"two/workflow.json", "\xEF\xBB\xBF{\"definition\":{}}"},
       {"three/workflow.json", R"J({"definition":{"actions":[1]}, "x":"@appsetting('A')"})J"},
       {"four/notes.txt", "no workflow here"}});
  auto c = scan_workflow_endpoints({{}, dir.path(), *load_contract_settings(dir.path())});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->endpoints.empty());
  EXPECT_EQ(c->app_settings["A"].references, (std::vector<std::string>{"one", "three"}));
  EXPECT_TRUE(c->app_settings["B"].references.empty());
  ASSERT_EQ(c->warnings.size(), 1u);
  EXPECT_EQ(c->warnings[0].level, MockWarningLevel::Error);
  EXPECT_EQ(c->warnings[0].workflow, std::optional<std::string>("two"));
  EXPECT_FALSE(c->warnings[0].action);
  EXPECT_TRUE(c->warnings[0].message.starts_with("Failed to parse workflow.json: parse error at line 1"));

  testing::write_file(dir / "five/workflow.json", "{\"x\":\"\xC3\x28\"}");
  auto bad = scan_workflow_endpoints({{}, dir.path(), *load_contract_settings(dir.path())});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::holds_alternative<WorkspaceError::Io>(bad.error().kind));

  TempDir hidden_only;
  write_project(hidden_only.path(), {{"local.settings.json", "{}"}, {".x/workflow.json", "{}"}});
  auto none = build_mock_contract(hidden_only.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no workflow.json files found under the workspace");
  EXPECT_FALSE(std::filesystem::exists(hidden_only / ".vesk-cache/mock-contract.json"));
}

// The calls a loop makes with the item's field resolve; a setting whose value names
// itself is reported in one warning however many calls use it.
TEST(Scanner, RuntimeSegmentsResolveAndASelfReferenceWarnsOnce) {
  TempDir dir;
  const std::string actions = R"J({
    "For_each_line":{"type":"Foreach","actions":{
      "Get_price":{"type":"Http","inputs":{"uri":"@{appsetting('PricingApi_Url')}/prices/@{items('For_each_line')?['sku']}"}}}},
    "Loop_a":{"type":"Http","inputs":{"uri":"@{appsetting('Loop')}/a"}},
    "Loop_b":{"type":"Http","inputs":{"uri":"@{appsetting('Loop')}/b"}}
  })J";
  write_project(dir.path(), {{"local.settings.json",
                              R"J({"Values":{"PricingApi_Url":"http://127.0.0.1:7079/api/v2",
                                  "Loop":"@{appsetting('Loop')}@{appsetting('Loop')}"}})J"},
                             {"flow/workflow.json", workflow(actions)}});
  auto c = scan_workflow_endpoints({{}, dir.path(), *load_contract_settings(dir.path())});
  ASSERT_TRUE(c);
  const auto* price = find(*c, "GET", "@{appsetting('PricingApi_Url')}/prices/@{items('For_each_line')?['sku']}");
  ASSERT_TRUE(price);
  EXPECT_EQ(price->url_resolved,
            std::optional<std::string>("http://127.0.0.1:7079/api/v2/prices/@{items('For_each_line')?['sku']}"));
  ASSERT_EQ(c->warnings.size(), 1u);
  EXPECT_EQ(c->warnings[0].level, MockWarningLevel::Warn);
  EXPECT_EQ(
      c->warnings[0].message,
      "Could not resolve URL template (app setting 'Loop' refers to itself (Loop → Loop)): @{appsetting('Loop')}/a");
}

TEST(ContractFile, KeysInsideUrlsAndConnectionStringsStayOutOfTheFile) {
  TempDir dir;
  const std::string account_key = "QUNDT1VOVEtFWQ==";
  const std::string sas_key = "U0FTS0VZVkFMVUU=";
  write_project(
      dir.path(),
      {{"local.settings.json",
        R"J({"Values":{"Storage":"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=)J" + account_key +
            R"J(;EndpointSuffix=core.windows.net",
         "Bus":"Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=)J" +
            sas_key + R"J(",
         "Sql":"Server=db;User Id=sa;Password=Pa55word-v4lue;",
         "Fn":"https://fn.example.com/api/run?code=FUNCC0DEVALUE&x=1",
         "Blob":"https://acct.blob.core.windows.net/c/b?sv=2024&sig=S1GNATUREVALUE",
         "GraphToken":"eyJ0b2tlbiB2YWx1ZQ",
         "Apim":"https://apim.example.com/orders?subscription-key=SUBSCR1PTIONKEY",
         "Maps":"https://maps.example.com/v1?api-key=AP1KEYVALUE&key=PLA1NKEYVALUE&access_token=ACCESST0KEN&token=T0KENVALUE"}})J"},
       {"flow/workflow.json",
        workflow(
            R"J({"Call":{"type":"Http","inputs":{"uri":"@{appsetting('Fn')}","headers":{"x-sig":"sig=HEADERSIGVALUE"}}},
                     "Lit":{"type":"Http","inputs":{"uri":"https://other.example.com/x?code=LITERALC0DE"}},
                     "Sub":{"type":"Http","inputs":{"uri":"https://apim.example.com/y?subscription-key=LITERALSUBKEY&key=LITERALKEY"}},
                     "Geo":{"type":"Http","inputs":{"uri":"@{appsetting('Maps')}&q=x"}},
                     "Tok":{"type":"Http","inputs":{"uri":"https://t.example.com/@{appsetting('GraphToken')}"}}})J")}});
  auto built = build_mock_contract(dir.path());
  ASSERT_TRUE(built) << built.error().text();
  const auto& path = built->second;
  const auto text = testing::read_file(path);
  for (const std::string& secret :
       {account_key, sas_key, std::string("Pa55word-v4lue"), std::string("FUNCC0DEVALUE"),
        std::string("S1GNATUREVALUE"), std::string("HEADERSIGVALUE"), std::string("LITERALC0DE"),
        std::string("eyJ0b2tlbiB2YWx1ZQ"), std::string("SUBSCR1PTIONKEY"), std::string("AP1KEYVALUE"),
        std::string("PLA1NKEYVALUE"), std::string("ACCESST0KEN"), std::string("T0KENVALUE"),
        std::string("LITERALSUBKEY"), std::string("LITERALKEY")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " is in the file";
  }
  auto doc = Json::parse(text);
  EXPECT_EQ(doc["app_settings"]["Fn"]["raw_value"], "https://fn.example.com/api/run?code=***&x=1");
  EXPECT_EQ(doc["app_settings"]["Storage"]["raw_value"],
            "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=***;EndpointSuffix=core.windows.net");
  EXPECT_EQ(doc["app_settings"]["Maps"]["raw_value"],
            "https://maps.example.com/v1?api-key=***&key=***&access_token=***&token=***");
  EXPECT_EQ(doc["app_settings"]["Apim"]["raw_value"], "https://apim.example.com/orders?subscription-key=***");
  // A token-named setting keeps its value out of the file; its kind is its value's.
  EXPECT_EQ(doc["app_settings"]["GraphToken"]["kind"], "other");
  EXPECT_EQ(doc["app_settings"]["GraphToken"]["raw_value"], "");
  EXPECT_EQ(doc["app_settings"]["GraphToken"]["resolved_value"], nullptr);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The contract in memory keeps what the router needs.
  EXPECT_EQ(built->first.app_settings["Fn"].raw_value, "https://fn.example.com/api/run?code=FUNCC0DEVALUE&x=1");
  // A file an earlier version left readable to all is narrowed by the next scan.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  ASSERT_TRUE(build_mock_contract(dir.path()));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ContractFile, TokenNamedUrlSettingsAreUrlsWithTheirValuesLeftOut) {
  TempDir dir;
  write_project(
      dir.path(),
      {{"local.settings.json",
        R"J({"Values":{"TokenUrl":"https://login.example.com/t3nant-x/oauth2/token",
                                 "AuthTokenEndpointUrl":"https://auth.example.com/t0kenpath"}})J"},
       {"flow/workflow.json",
        workflow(R"J({"Get":{"type":"Http","inputs":{"method":"POST","uri":"@{appsetting('TokenUrl')}/v2"}}})J")}});
  auto built = build_mock_contract(dir.path());
  ASSERT_TRUE(built) << built.error().text();
  const auto text = testing::read_file(built->second);
  EXPECT_EQ(text.find("t3nant-x"), std::string::npos);
  EXPECT_EQ(text.find("t0kenpath"), std::string::npos);
  auto doc = Json::parse(text);
  for (const char* name : {"TokenUrl", "AuthTokenEndpointUrl"}) {
    EXPECT_EQ(doc["app_settings"][name]["kind"], "url") << name;
    EXPECT_EQ(doc["app_settings"][name]["raw_value"], "") << name;
    EXPECT_EQ(doc["app_settings"][name]["resolved_value"], nullptr) << name;
  }
  EXPECT_EQ(doc["endpoints"][0]["url_resolved"], nullptr);
  // In memory the route still has the value to strip.
  EXPECT_EQ(built->first.endpoints.at(0).url_resolved,
            std::optional<std::string>("https://login.example.com/t3nant-x/oauth2/token/v2"));
}

TEST(ContractFile, LayoutNullsSecretsAndOrder) {
  TempDir dir;
  write_project(
      dir.path(),
      {{"local.settings.json",
        R"J({"Values":{"b":"1","ClientSecret":"s3cr3t-value","ApiKey":"k3y-value","Api":"https://api.example.com/v1","Z":"é/ü"}})J"},
       {"flow/workflow.json",
        workflow(R"J({"Get":{"type":"Http","inputs":{"uri":"@{appsetting('Api')}/find?key=@{appsetting('ApiKey')}",
                                "headers":{"z":"1","Y":"2"}}},
                               "Plain":{"type":"Http","inputs":{"uri":"@{appsetting('Api')}/plain"}},
                               "Secret":{"type":"Http","inputs":{"uri":"@{appsetting('ClientSecret')}"}}})J")}});
  auto built = build_mock_contract(dir.path());
  ASSERT_TRUE(built) << built.error().text();
  auto& [contract, path] = *built;
  EXPECT_EQ(path, dir / ".vesk-cache/mock-contract.json");
  EXPECT_EQ(testing::read_file(dir / ".vesk-cache/.gitignore"), "*\n");
  auto text = testing::read_file(path);
  EXPECT_EQ(text.find("s3cr3t-value"), std::string::npos);
  EXPECT_EQ(text.find("k3y-value"), std::string::npos);
  EXPECT_NE(text.find("é/ü"), std::string::npos);  // UTF-8 and "/" unescaped
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 24), "{\n  \"version\": \"1.0.0\",\n");
  auto doc = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["app_settings"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Api", "ApiKey", "ClientSecret", "Z", "b"}));
  EXPECT_EQ(doc["app_settings"]["ClientSecret"]["raw_value"], "");
  EXPECT_TRUE(doc["app_settings"]["ClientSecret"]["resolved_value"].is_null());
  EXPECT_EQ(doc["app_settings"]["ClientSecret"]["kind"], "secret");
  EXPECT_EQ(doc["app_settings"]["ClientSecret"]["references"], Json::parse(R"J(["flow"])J"));
  EXPECT_EQ(doc["app_settings"]["Api"]["resolved_value"], "https://api.example.com/v1");
  // The contract in memory keeps the secret.
  EXPECT_EQ(contract.app_settings["ClientSecret"].raw_value, "s3cr3t-value");
  for (const auto& e : doc["endpoints"]) {
    std::vector<std::string> members;
    for (const auto& [k, v] : e.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "method", "url_template", "url_resolved", "auth",
                                                 "discovered_in", "request", "response", "side_effects"}));
    EXPECT_EQ(e["side_effects"], Json::array());
    EXPECT_EQ(e["response"]["branches"], Json::array());
    EXPECT_TRUE(e["response"]["schema"].is_null());
    EXPECT_EQ(e["auth"], "none");
    const auto tmpl = e["url_template"].get<std::string>();
    if (tmpl.find("plain") != std::string::npos) {
      EXPECT_EQ(e["url_resolved"], "https://api.example.com/v1/plain");
    } else {
      EXPECT_TRUE(e["url_resolved"].is_null()) << tmpl;  // resolved with a secret's value
    }
  }
  EXPECT_NE(text.find("\"headers\": {\n          \"Y\": \"2\",\n          \"z\": \"1\"\n        }"), std::string::npos);
  EXPECT_NE(text.find("\"warnings\": []"), std::string::npos);
  EXPECT_NE(text.find("\"side_effects\": []"), std::string::npos);
  auto at = parse_rfc3339(doc["generated_at"].get<std::string>());
  EXPECT_TRUE(at);
  EXPECT_TRUE(doc["generated_at"].get<std::string>().ends_with("+00:00"));

  // Built again: the same file but for the time.
  auto again = build_mock_contract(dir.path());
  ASSERT_TRUE(again);
  auto doc2 = Json::parse(testing::read_file(path));
  doc.erase("generated_at");
  doc2.erase("generated_at");
  EXPECT_EQ(doc, doc2);
}

TEST(ContractFile, EmptyListsNullsAndWriteFailures) {
  TempDir dir;
  write_project(dir.path(), {{"local.settings.json", R"J({"IsEncrypted":false})J"},
                             {"flow/workflow.json",
                              workflow(R"J({"P":{"type":"Http","inputs":{"uri":"@{parameters('x')}/a"}}})J")}});
  auto built = build_mock_contract(dir.path());
  ASSERT_TRUE(built);
  auto doc = Json::parse(testing::read_file(built->second));
  EXPECT_EQ(doc["app_settings"], Json::object());
  EXPECT_TRUE(doc["endpoints"][0]["url_resolved"].is_null());
  EXPECT_TRUE(doc["endpoints"][0]["request"]["body_schema"].is_null());
  EXPECT_TRUE(doc["warnings"][0]["action"] == "P");

  // A .gitignore that can't be written doesn't stop the contract.
  std::filesystem::remove(dir / ".vesk-cache/.gitignore");
  std::filesystem::create_directories(dir / ".vesk-cache/.gitignore/sub");
  EXPECT_TRUE(build_mock_contract(dir.path()));

  // A cache folder that can't be made fails the build although the scan succeeded.
  TempDir blocked;
  write_project(blocked.path(),
                {{"local.settings.json", "{}"}, {"flow/workflow.json", workflow("{}")}, {".vesk-cache", "a file"}});
  auto failed = build_mock_contract(blocked.path());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("I/O error: "));

  TempDir empty;
  write_project(empty.path(), {{"local.settings.json", "{}"}, {"flow/workflow.json", "{}"}});
  auto no_endpoints = build_mock_contract(empty.path());
  ASSERT_TRUE(no_endpoints);
  auto text = testing::read_file(no_endpoints->second);
  EXPECT_NE(text.find("\"endpoints\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"app_settings\": {},"), std::string::npos);
}

}  // namespace
}  // namespace corvane
