#include "screens/env_compare/env_compare_panel.h"

#include <gtest/gtest.h>

#include "screens/env_compare/app_config_panel.h"
#include "platform/dialogs.h"
#include "screens/screens_support.h"
#include "services/app/app_config.h"
#include "services/azure_cli/app_config_stores.h"
#include "services/azure_cli/devops_link.h"
#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;

namespace {

const std::string kStorage =
    "DefaultEndpointsProtocol=https;AccountName=stdev;AccountKey=c2VjcmV0LWtleS12YWx1ZQ==;EndpointSuffix=core.windows.net";
const std::string kLongValue = "https://orders-dev.example.com/api/v1/hooks/incoming/order-created";

Args settings_args() {
  return {"webapp", "config", "appsettings",      "list",   "--subscription", "sub-1",
          "--name", "la-dev", "--resource-group", "rg-dev", "--query",        "[].{name:name,value:value}",
          "-o",     "json"};
}

// The workspace linked to its site, the fake az, the panel.
struct Panel {
  FakeAz az;
  TempDir ws;
  ui::Signal<SettingValues> values{SettingValues{
      {"AzureWebJobsStorage", "UseDevelopmentStorage=true"}, {"OrderHook", kLongValue}, {"Region", "westeurope"}}};
  std::unique_ptr<Mounted> m;

  Panel() {
    update_workspace_link(ws.path().string(), [](WorkspaceLink& l) {
      l.subscription_id = "sub-1";
      l.resource_group = "rg-dev";
      l.logic_app_name = "la-dev";
    });
  }
  ~Panel() {
    if (m) drain_child_processes(*m);
  }
  Mounted& mount() {
    m = Mounted::mount(EnvComparePanel, EnvComparePanelProps{ws.path().string(), values});
    m->settle();
    return *m;
  }
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done, std::chrono::minutes(1)); }
  // The Azure chip's button, then the loaded table.
  void load_azure() {
    m->get(".env-chip-fixed .btn-fetch").click();
    ASSERT_TRUE(wait([&] { return m->find_all(".env-th-val").size() == 2; }));
  }
  // The cells of the row of `key`: key, Local, then the compared columns.
  std::vector<El> row_cells(const std::string& key) {
    // Rows are sorted: find the row by its key cell's title.
    auto keys = m->find_all("tr.env-compare-row .env-col-key span");
    auto vals = m->find_all("tr.env-compare-row td");
    if (keys.empty()) throw std::runtime_error("no rows");
    const std::size_t per_row = vals.size() / keys.size();
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i].attr("title") == key) return {vals.begin() + i * per_row, vals.begin() + (i + 1) * per_row};
    throw std::runtime_error("no row " + key);
  }
};

}  // namespace

TEST(EnvCompareTable, RowKeysAreByteSortedAndOnce) {
  const SettingValues local = {{"key", "1"}, {"Key2", "2"}};
  const SettingValues azure = {{"Key", "x"}, {"key", "y"}};
  const std::vector<CompareColumn> cols = {{"dev", SettingValues{{"Key", "z"}, {"Zed", ""}}}, {"gone", std::nullopt}};
  EXPECT_EQ(collect_row_keys(local, &azure, cols), (std::vector<std::string>{"Key", "Key2", "Zed", "key"}));
  EXPECT_EQ(collect_row_keys(local, nullptr, {}), (std::vector<std::string>{"Key2", "key"}));
}

TEST(EnvCompareTable, ColumnsTakeTheFirstFetchedGroupOfTheirName) {
  const std::vector<VariableGroup> groups = {{"dev", {{"a", "1"}}}, {"dev", {{"a", "2"}}}};
  const auto cols = build_compare_columns({"prod", "dev"}, groups);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0], (CompareColumn{"prod", std::nullopt}));
  EXPECT_EQ(cols[1], (CompareColumn{"dev", SettingValues{{"a", "1"}}}));
}

TEST(EnvCompareTable, DifferenceFilterOverCheckedColumns) {
  const SettingValues local = {{"A", "1"}, {"B", "1"}};
  const SettingValues azure = {{"A", "1"}, {"B", "2"}};
  // A group named like the Azure column has a check box of its own.
  const std::vector<CompareColumn> cols = {{"azure", SettingValues{{"A", "9"}, {"B", "2"}}}, {"gone", std::nullopt}};
  const std::string L(kLocalColumnId), Z(kAzureColumnId), G = group_column_id("azure"), X = group_column_id("gone");
  struct Case {
    std::set<std::string> checked;
    bool a, b;
  };
  const Case cases[] = {
      {{}, false, false},      // nothing checked: no row
      {{L}, false, false},     // Local alone: nothing to compare with
      {{L, Z}, false, true},   // Azure differs on B only
      {{L, G}, true, true},    // the group differs on both
      {{L, X}, false, false},  // a column without values is left out
      {{Z, G}, true, false},   // without Local: Azure against the group
      {{Z}, false, false},     // a single collected value
      {{Z, X}, true, true},    // a column without values counts as empty
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row_passes_filter("A", "", true, c.checked, local, &azure, cols), c.a) << c.checked.size();
    EXPECT_EQ(row_passes_filter("B", "", true, c.checked, local, &azure, cols), c.b) << c.checked.size();
  }
  // Not in force: every row; the key filter is a lower-cased substring test.
  EXPECT_TRUE(row_passes_filter("A", "", false, {}, local, &azure, cols));
  EXPECT_TRUE(row_passes_filter("ServiceBusConnection", "conn", false, {}, local, nullptr, {}));
  EXPECT_FALSE(row_passes_filter("AzureWebJobsStorage", "conn", false, {}, local, nullptr, {}));
  EXPECT_TRUE(row_has_diff("B", local, &azure, {}));
  EXPECT_FALSE(row_has_diff("A", local, &azure, {}));
  // Local lacks it, Azure has it empty: no difference.
  const SettingValues empty_c = {{"C", ""}};
  EXPECT_FALSE(row_has_diff("C", local, &empty_c, {}));
}

TEST(EnvCompareTable, SecretRowsByNameOrByValue) {
  const SettingValues local = {{"Plain", "x"}, {"Storage", "UseDevelopmentStorage=true"}};
  const SettingValues azure = {{"Storage", kStorage}};
  EXPECT_TRUE(is_secret_row("ClientSecret", local, nullptr, {}));
  EXPECT_TRUE(is_secret_row("Storage", local, &azure, {}));
  EXPECT_FALSE(is_secret_row("Storage", local, nullptr, {}));
  EXPECT_FALSE(is_secret_row("Plain", local, &azure, {}));
}

TEST(EnvComparePanel, AValueCellCopiesTheWholeValueAndIsMarkedForAMoment) {
  auto clip = std::make_shared<platform::MemoryClipboard>();
  platform::set_clipboard(clip);
  {
    Panel p;
    p.az.on(settings_args(), R"([{"name": "OrderHook", "value": ")" + kLongValue + R"(x"},
                                 {"name": "AzureWebJobsStorage", "value": ")" +
                                 kStorage + R"("},
                                 {"name": "Region", "value": "westeurope"}])");
    auto& m = p.mount();
    p.load_azure();
    EXPECT_EQ(m.get(".env-chip-fixed .btn-fetch").text(), "⟳");

    // The Local cell of a long value: cut on screen, whole on the clipboard and in the overlay.
    El local = p.row_cells("OrderHook").at(1);
    EXPECT_EQ(local.text(), kLongValue.substr(0, 45) + "…");
    local.click();
    ASSERT_TRUE(p.wait([&] { return clip->text() == kLongValue; }));
    EXPECT_EQ(m.get(".env-detail-value").text(), kLongValue);
    EXPECT_EQ(m.get(".env-detail-col").text(), "Local");
    EXPECT_EQ(p.row_cells("OrderHook").at(1).class_attr(), "env-col-val env-cell-copied");
    m.advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(p.row_cells("OrderHook").at(1).class_attr(), "env-col-val env-cell-copied");
    m.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(p.row_cells("OrderHook").at(1).class_attr(), "env-col-val env-cell-copyable");

    // Escape closes the overlay.
    m.get(".env-detail-overlay").fire("keydown", ui::Event{.type = "keydown", .key = "Escape"});
    EXPECT_FALSE(m.find(".env-detail-overlay"));

    // A masked secret (an account key in the value) copies nothing and titles nothing.
    clip->set_text("before");
    auto secret = p.row_cells("AzureWebJobsStorage");
    EXPECT_EQ(m.get("tr.has-diff .env-secret-tog").attr("title"), "Reveal");
    EXPECT_EQ(secret.at(1).text(), "•••");
    EXPECT_EQ(secret.at(1).attr("title"), "Reveal to copy");
    EXPECT_EQ(secret.at(2).text(), "≠ •••");
    EXPECT_EQ(secret.at(2).class_attr(), "env-col-val");
    secret.at(2).click();
    secret = p.row_cells("AzureWebJobsStorage");
    secret.at(1).click();
    m.settle();
    EXPECT_FALSE(m.find(".env-detail-overlay"));
    EXPECT_FALSE(m.find(".env-cell-copied"));
    EXPECT_EQ(clip->text(), "before");
    EXPECT_EQ(m.html().find("AccountKey"), std::string::npos);

    // Revealed, the same cell shows, titles and copies the value.
    m.get(".env-secret-tog").click();
    EXPECT_EQ(m.get(".env-secret-tog").text(), "🙈");
    El azure = p.row_cells("AzureWebJobsStorage").at(2);
    EXPECT_EQ(azure.attr("title"), "Click to copy");
    EXPECT_EQ(azure.text(), "≠ " + kStorage.substr(0, 38) + "…");
    azure.click();
    ASSERT_TRUE(p.wait([&] { return clip->text() == kStorage; }));
    EXPECT_EQ(m.get(".env-detail-col").text(), "☁ la-dev");
    // Equal values show ≡; Azure's longer value is cut at 38 characters.
    EXPECT_EQ(p.row_cells("Region").at(2).text(), "≡");
    EXPECT_EQ(p.row_cells("OrderHook").at(2).text(), "≠ " + kLongValue.substr(0, 38) + "…");
  }
  platform::set_clipboard(nullptr);
}

TEST(EnvComparePanel, AnExpiredSignInMarksTheAzureChip) {
  Panel p;
  p.az.on(settings_args(), "", 1, "AADSTS700082: The refresh token has expired");
  auto& m = p.mount();
  m.get(".env-chip-fixed .btn-fetch").click();
  ASSERT_TRUE(p.wait([&] { return m.find(".env-chip-fixed .env-source-err").has_value(); }));
  EXPECT_EQ(m.get(".env-chip-fixed .env-source-err").attr("title"),
            "Azure session expired — click ⟳ in the header to re-authenticate, then ↓ again.");
  EXPECT_EQ(m.get(".env-chip-fixed .btn-fetch").text(), "↓");
  EXPECT_EQ(m.find_all(".env-th-val").size(), 1u);
}

namespace {

const std::string kStore1 = "https://store1" + std::string(APP_CONFIG_DOMAIN_SUFFIX);
const std::string kStore2 = "https://store2" + std::string(APP_CONFIG_DOMAIN_SUFFIX);

Args kv_args(const std::string& endpoint, const std::optional<std::string>& label) {
  // Every page, and the CLI's "\0" for the keys without a label.
  return {"appconfig", "kv",    "list",  "--endpoint", endpoint, "--auth-mode", "login",   "--fields",
          "key",       "value", "label", "--all",      "-o",     "json",        "--label", label.value_or("\\0")};
}

struct AppCfg {
  FakeAz az;
  ui::Signal<SettingValues> values{SettingValues{
      {"Cfg", "@Microsoft.AppConfiguration(Endpoint=" + kStore1 + "/; Key=K; Label=dev)"},
      {"AppConfig__Endpoint", kStore1},
      {"Other", "@Microsoft.AppConfiguration(Endpoint=" + kStore2 + ")"},
  }};
  std::unique_ptr<Mounted> m;
  ~AppCfg() {
    if (m) drain_child_processes(*m);
  }
  Mounted& mount() {
    m = Mounted::mount(AppConfigPanel, AppConfigPanelProps{values});
    m->settle();
    return *m;
  }
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done, std::chrono::minutes(1)); }
  void add(const std::string& label) {
    m->get(".appcfg-label-input").input(label);
    m->get(".appcfg-add-row .btn").click();
  }
  std::vector<std::string> texts(std::string_view sel) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(sel)) out.push_back(e.text());
    return out;
  }
  std::vector<std::string> classes(std::string_view sel) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(sel)) out.push_back(e.class_attr());
    return out;
  }
  bool loaded() {
    for (auto& s : m->find_all(".appcfg-label-status"))
      if (s.text() == "⟳") return false;
    return true;
  }
};

}  // namespace

TEST(AppConfigPanel, LabelsOfOneStoreSideBySide) {
  AppCfg a;
  a.az.on(kv_args(kStore1, "dev"), R"([{"key": "Api:Url", "value": "https://dev", "label": "dev"},
                                        {"key": "Shared", "value": "same", "label": "dev"},
                                        {"key": "Api:Url", "value": "https://dev2", "label": "dev"},
                                        {"key": "Conn", "value": "Server=x;Password=hunter2", "label": "dev"}])");
  a.az.on(kv_args(kStore1, "prod"), R"([{"key": "Shared", "value": "same"}, {"key": "Api:Url", "value": "https://prod"},
                                         {"key": "Null", "value": null}, {"key": "OnlyProd", "value": "p"}])");
  a.az.on(kv_args(kStore1, "qa"), "", 1, "ERROR: AADSTS700082 expired");
  auto& m = a.mount();
  EXPECT_EQ(a.texts(".appcfg-store-name"), (std::vector<std::string>{"🗂 store1", "🗂 store2"}));
  EXPECT_EQ(m.get(".appcfg-store.active .appcfg-store-endpoint").text(), kStore1);
  EXPECT_EQ(a.texts(".appcfg-store.active .appcfg-ref"),
            (std::vector<std::string>{"↳ Cfg / Key=K / Label=dev", "↳ AppConfig__Endpoint"}));

  a.add(" dev ");
  EXPECT_EQ(m.get(".appcfg-label-input").attr("value").value_or(""), "");
  a.add("prod");
  a.add("qa");
  ASSERT_TRUE(a.wait([&] { return a.loaded(); }));
  EXPECT_EQ(a.texts(".appcfg-label-name"), (std::vector<std::string>{"dev", "prod", "qa"}));
  EXPECT_EQ(a.texts(".appcfg-label-status"), (std::vector<std::string>{"•", "•", "✕"}));
  EXPECT_EQ(m.get(".appcfg-label-err").attr("title"), "NotLoggedIn");
  EXPECT_EQ(a.texts(".appcfg-td-key"), (std::vector<std::string>{"Api:Url", "Shared", "Conn👁", "OnlyProd"}));
  EXPECT_EQ(a.texts("tr td.appcfg-td"), (std::vector<std::string>{"https://dev2", "https://prod", "—", "same", "same",
                                                                  "—", "•••", "—", "—", "—", "p", "—"}));
  EXPECT_EQ(
      a.classes("tr td.appcfg-td"),
      (std::vector<std::string>{"appcfg-td", "appcfg-td appcfg-td-diff", "appcfg-td appcfg-td-missing", "appcfg-td",
                                "appcfg-td", "appcfg-td appcfg-td-missing", "appcfg-td", "appcfg-td appcfg-td-missing",
                                "appcfg-td appcfg-td-missing", "appcfg-td appcfg-td-missing",
                                "appcfg-td appcfg-td-diff", "appcfg-td appcfg-td-missing"}));
  EXPECT_EQ(m.html().find("hunter2"), std::string::npos);
  m.get(".env-secret-tog").click();
  EXPECT_NE(m.html().find("hunter2"), std::string::npos);

  // Differences only keeps the rows whose values are not all equal.
  m.get(".appcfg-only-diff input").fire("change", ui::Event{.type = "change", .checked = true});
  EXPECT_EQ(a.texts(".appcfg-td-key").size(), 4u);
  m.find_all(".appcfg-label-remove").at(2).click();
  EXPECT_EQ(a.texts(".appcfg-td-key"), (std::vector<std::string>{"Api:Url", "Conn🙈", "OnlyProd"}));
}

TEST(AppConfigPanel, ALateLoadForAnotherStoreIsDropped) {
  AppCfg a;
  a.az.add_rule(
      Json{{"args", kv_args(kStore1, "dev")}, {"stdout", R"([{"key": "K", "value": "from-store1"}])"}, {"sleep", 1.5}});
  a.az.on(kv_args(kStore2, "dev"), R"([{"key": "K", "value": "from-store2"}])");
  auto& m = a.mount();
  a.add("dev");
  m.find_all(".appcfg-store").at(1).click();
  a.add("dev");
  ASSERT_TRUE(a.wait([&] { return a.loaded() && m.find("td.appcfg-td").has_value(); }));
  // Both answers are in: the store-one answer went out last and changed nothing.
  ASSERT_TRUE(a.wait([&] { return a.az.calls().size() == 2; }));
  drain_child_processes(m);
  EXPECT_EQ(a.texts("td.appcfg-td"), (std::vector<std::string>{"from-store2"}));
}

TEST(EnvComparePanel, GroupColumnsComeFromTheListAndAnUnfetchedOneLeavesTheTable) {
  Panel p;
  const std::string url = "https://" + std::string(DEVOPS_HOST) + "/org/proj";
  p.az.on({"rest", "--method", "GET", "--url", url + "/_apis/distributedtask/variablegroups?api-version=7.1-preview.2",
           "--resource", "499b84ac-1321-427f-aa17-267ca6975798"},
          R"({"value": [{"name": "azure", "variables": {"Region": {"value": "northeurope"}}},
                        {"name": "dev", "variables": {"Region": {"value": "westeurope"}}}]})");
  auto& m = p.mount();
  EXPECT_TRUE(m.get(".env-ado-row .btn-fetch").attr("disabled").has_value());
  m.get(".env-ado-input").input(url);
  m.get(".env-ado-row .btn-fetch").click();
  ASSERT_TRUE(p.wait([&] { return m.find_all(".env-vg-option").size() == 2; }));
  m.find_all(".env-vg-option").at(0).click();
  EXPECT_FALSE(m.find(".env-vg-dropdown"));
  // The group named azure has a check box of its own; Differences only compares it.
  EXPECT_EQ(m.find_all(".env-th-val").size(), 2u);
  EXPECT_TRUE(m.find_all(".env-th-val input").at(1).attr("checked").has_value());
  EXPECT_EQ(p.row_cells("Region").at(2).text(), "≠ northeurope");
  m.get(".env-diff-toggle input").fire("change");
  EXPECT_EQ(m.find_all("tr.env-compare-row").size(), 3u);
  m.find_all(".env-th-val input").at(1).fire("change");
  EXPECT_EQ(m.find_all("tr.env-compare-row").size(), 0u);
  EXPECT_EQ(m.get(".env-compare-empty").text(), "No differences found — all values match local settings.");
  // The table is gone; Differences only off brings it back, the group still unchecked.
  m.get(".env-diff-toggle input").fire("change");
  EXPECT_FALSE(m.find_all(".env-th-val input").at(1).attr("checked").has_value());

  // Typing in the project field drops the fetched groups: the column leaves header and rows.
  m.get(".env-ado-input").input(url + "x");
  EXPECT_EQ(m.find_all(".env-th-val").size(), 1u);
  EXPECT_EQ(p.row_cells("Region").size(), 2u);
  EXPECT_EQ(m.find_all(".env-chip").at(0).text(), "azure×");
  m.find_all(".env-chip .btn-icon").at(0).click();
  EXPECT_EQ(m.get(".env-col-chips span").text(), "No environment selected — click ⊕ Browse Groups to add one.");
}
