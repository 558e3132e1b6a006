/*
 * Tests the editor for a project's local.settings.json: its rows, the list of settings that are
 * referenced but missing, and the Azure fields that look values up through the az command line.
 * Editor sets up a temporary workspace with a fake az and a fake terminal, and mounts the view
 * over them. The view reads and writes files off the UI thread, so a test prepares its files,
 * mounts, acts, and then waits before it reads the file, the stored link or the status. Saved
 * files are mostly compared as exact text, which also fixes key order and indentation.
 */
#include "screens/settings_editor/settings_editor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.h"
#include "screens/screens_support.h"
#include "services/app/app_config.h"
#include "services/project/local_settings.h"
#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;

namespace {

constexpr const char* kTenant = "11111111-2222-3333-4444-555555555555";
constexpr const char* kSub = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// A workspace with its project in logic_apps/, a private config.json and the fake az.
struct Editor {
  FakeAz az;
  TempDir ws;
  TempDir terminal_dir;
  // Built from the fake's folder, so that member has to be declared first. The two fakes stand
  // ahead of the inherited path and are found before installed programs of the same name.
  ScopedEnv terminal_path{"PATH", peer("fake-terminal").string() + ":" + az.bin.string() + ":" + inherited_path()};
  ScopedEnv terminal_record{"FAKE_TERMINAL_RECORD", (terminal_dir / "terminal.jsonl").string()};
  std::filesystem::path project = ws.path() / "logic_apps";
  // Declared last and so destroyed first, while the folders and the PATH it works with are still
  // in place.
  std::unique_ptr<Mounted> m;

  // Without settings no file is written, and without a link none is stored. Both are in place
  // before mount(), since the view reads them when it starts.
  explicit Editor(const std::optional<std::string>& settings = std::nullopt,
                  const std::optional<WorkspaceLink>& link = std::nullopt) {
    std::filesystem::create_directories(project);
    if (settings) put(*settings);
    if (link) update_workspace_link(workspace(), [&](WorkspaceLink& l) { l = *link; });
  }
  ~Editor() {
    // A command line call still running would otherwise report to a view that is gone, or work in
    // a folder that is being removed.
    if (m) drain_child_processes(*m);
  }
  std::string workspace() const { return ws.path().string(); }
  void put(const std::string& text) const { write_file(project / "local.settings.json", text); }
  std::string file() const { return read_file(project / "local.settings.json"); }
  Mounted& mount() {
    m = Mounted::mount(SettingsEditor, SettingsEditorProps{workspace()});
    m->settle();
    // The files are read off the UI thread: the view is shown once both reads are in.
    settle_until(*m, [&] {
      return m->find_all(".settings-loading").empty() && m->find_all(".missing-settings-loading").empty();
    });
    return *m;
  }
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done); }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(selector)) out.push_back(e.text());
    return out;
  }
  El row(const std::string& name) {
    // Compares the beginning of the row's text, so the first match wins: "A" would also find a row
    // named "AzureWebJobsStorage".
    for (auto& r : m->find_all(".settings-row"))
      if (r.text().starts_with(name)) return r;
    throw std::runtime_error("no row " + name);
  }
  // The n-th row's control in document order.
  El control(const std::string& name, std::string_view selector) {
    // Pairs rows and controls by position. In the fixture "Retries" is the third row, index 2, and
    // so gets the third value field. This holds as long as the rows up to the wanted one have one
    // such control apiece.
    const auto rows = m->find_all(".settings-row");
    const auto controls = m->find_all(std::string(".settings-row ") + std::string(selector));
    std::size_t index = 0;
    for (const auto& r : rows) {
      // An unknown name runs to the end, so the index equals the number of rows, the check below
      // fails and at() throws.
      if (r.text().starts_with(name)) break;
      ++index;
    }
    // One control of this kind per row is what the tests below ask for.
    EXPECT_LT(index, controls.size()) << name;
    return controls.at(index);
  }
  // Save, Auto-stub and the Azure context's writes go to the blocking pool: done once the
  // view no longer says it is writing.
  void idle() {
    // A failed ASSERT leaves just this helper, not the test that called it; the test goes on with
    // the failure recorded.
    ASSERT_TRUE(wait([&] {
      // An element that is not on the page counts as finished. The Save button is idle when it
      // shows its normal label again, and the stub line when it no longer starts with the busy
      // sign.
      const auto save = m->find(".settings-header .btn-run");
      const auto stub = m->find(".missing-settings-status");
      return (!save || save->text() == "💾 Save") && !m->find(".settings-link-saving") &&
             (!stub || !stub->text().starts_with("⟳"));
    }));
  }
  std::optional<WorkspaceLink> link() {
    // Typing into an Azure field starts a write, so that write has to finish before the config is
    // read. The answer comes from the stored config and not from the view.
    idle();
    auto cfg = load_app_config();
    auto it = cfg.workspace_links.find(workspace());
    if (it == cfg.workspace_links.end()) return std::nullopt;
    return it->second;
  }
  // Joins class and text so that one comparison covers both the kind of message and its wording.
  // It is empty when no status is shown.
  std::string status() {
    auto s = m->find(".settings-status");
    return s ? s->class_attr() + ": " + s->text() : std::string();
  }
};

// Covers what Save has to cope with: four-space indentation, an empty value, a number among the
// texts, and a "Host" section that the editor does not show.
const char* kFixture = R"({
    "IsEncrypted": false,
    "Values": {
        "AzureWebJobsStorage": "UseDevelopmentStorage=true",
        "FUNCTIONS_WORKER_RUNTIME": "node",
        "WORKFLOWS_SUBSCRIPTION_ID": "",
        "Retries": 3
    },
    "Host": {
        "LocalHttpPort": 7071
    }
})";

TEST(SettingsEditor, GroupsFilterEditRemoveAddAndSave) {
  Editor e(kFixture);
  Mounted& m = e.mount();
  EXPECT_EQ(e.texts(".settings-group-label"), (std::vector<std::string>{"Storage", "Other", "Workflows Runtime"}));
  // Keys follow the order of the groups, which is why "Retries" in Other stands before the
  // Workflows Runtime key.
  EXPECT_EQ(e.texts(".settings-key"), (std::vector<std::string>{"AzureWebJobsStorage", "FUNCTIONS_WORKER_RUNTIME",
                                                                "Retries", "WORKFLOWS_SUBSCRIPTION_ID"}));
  EXPECT_EQ(e.row("WORKFLOWS_SUBSCRIPTION_ID").class_attr(), "settings-row settings-row-placeholder");
  EXPECT_EQ(e.row("AzureWebJobsStorage").class_attr(), "settings-row");
  // The value is the number 3, which is not text, so the field shows empty. The "?" tells a
  // missing attribute from an empty one.
  EXPECT_EQ(e.control("Retries", ".settings-val").attr("value").value_or("?"), "");
  EXPECT_EQ(e.status(), "");

  // The filter tests names, in any case, and never values.
  m.get("#settings-filter").input("STORAGE");
  EXPECT_EQ(e.texts(".settings-key"), (std::vector<std::string>{"AzureWebJobsStorage"}));
  m.get("#settings-filter").input("zzz");
  EXPECT_TRUE(m.find_all(".settings-group").empty());
  // The row for adding stays even when the filter hides every group.
  EXPECT_TRUE(m.find(".settings-add-row").has_value());
  // Clears the filter again, since the rows used below would not be found while it hides them.
  m.get("#settings-filter").input("");

  e.control("FUNCTIONS_WORKER_RUNTIME", ".settings-val").input("dotnet");
  e.control("Retries", ".btn-icon-del").click();
  EXPECT_EQ(e.texts(".settings-key").size(), 3u);
  // A blank name does nothing and keeps the inputs; an empty one disables the button.
  EXPECT_TRUE(m.get(".settings-add-row .btn-start").attr("disabled").has_value());
  m.get(".settings-add-key").input("   ");
  m.get(".settings-add-val").input("kept");
  m.get(".settings-add-row .btn-start").click();
  EXPECT_EQ(m.get(".settings-add-val").attr("value").value_or(""), "kept");
  // Name and value are trimmed: the file ends up with "X": "1".
  m.get(".settings-add-key").input(" X ");
  m.get(".settings-add-val").input(" 1 ");
  m.get(".settings-add-row .btn-start").click();
  EXPECT_EQ(m.get(".settings-add-key").attr("value").value_or("?"), "");
  EXPECT_EQ(m.get(".settings-add-val").attr("value").value_or("?"), "");
  // Adding an existing name replaces its value in place.
  m.get(".settings-add-key").input("AzureWebJobsStorage");
  m.get(".settings-add-val").input("UseDevelopmentStorage=true;x");
  m.get(".settings-add-row .btn-start").click();
  // X is listed with the Other group, ahead of the Workflows key, although the saved file has it
  // last.
  EXPECT_EQ(e.texts(".settings-key"), (std::vector<std::string>{"AzureWebJobsStorage", "FUNCTIONS_WORKER_RUNTIME", "X",
                                                                "WORKFLOWS_SUBSCRIPTION_ID"}));

  // The file comes back with two-space indentation. Removed "Retries" is gone, replaced and edited
  // values keep their places, X is appended, and "Host" is unchanged.
  m.get(".btn-run").click();
  e.idle();
  EXPECT_EQ(e.status(), "settings-status ok: Saved — restart func start to apply changes.");
  EXPECT_EQ(
      e.file(),
      "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"AzureWebJobsStorage\": \"UseDevelopmentStorage=true;x\",\n"
      "    \"FUNCTIONS_WORKER_RUNTIME\": \"dotnet\",\n    \"WORKFLOWS_SUBSCRIPTION_ID\": \"\",\n"
      "    \"X\": \"1\"\n  },\n  \"Host\": {\n    \"LocalHttpPort\": 7071\n  }\n}");
}

TEST(SettingsEditor, UneditedNonTextValuesAndLaterWritesSurviveSave) {
  // A number and a boolean that the fields cannot show as text. Only the one that is edited may
  // turn into a string.
  Editor e(R"({"IsEncrypted": false, "Values": {"Retries": 3, "Flag": true, "A": "1"}})");
  e.mount();
  e.control("Flag", ".settings-val").input("yes");
  // Another part of the program writes a stub after the editor loaded the file.
  ASSERT_TRUE(stub_missing_settings(e.workspace(), {"Later"}));
  // Save has to merge the edits into the file as it is now. Writing back what was loaded at the
  // start would lose "Later", and writing the shown text would turn the number 3 into an empty
  // string.
  e.m->get(".btn-run").click();
  e.idle();
  EXPECT_EQ(e.file(), "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"Retries\": 3,\n    \"Flag\": \"yes\",\n"
                      "    \"A\": \"1\",\n    \"Later\": \"\"\n  }\n}");
  // A second Save keeps the stub too.
  e.m->get(".btn-run").click();
  e.idle();
  // The first Save must not leave the editor believing that "Later" was removed, or this one would
  // delete it.
  EXPECT_NE(e.file().find("\"Later\""), std::string::npos);
}

TEST(SettingsEditor, EncryptedFileIsNotRewritten) {
  // Kept on one line, unlike the layout Save writes, so even a rewrite with the same content would
  // fail the comparison.
  const std::string text = R"({"IsEncrypted": true, "Values": {"A": "ZW5jcnlwdGVk"}})";
  Editor e(text);
  e.mount();
  e.m->get(".btn-run").click();
  e.idle();
  EXPECT_TRUE(e.status().starts_with("settings-status error: ")) << e.status();
  EXPECT_EQ(e.file(), text);
}

TEST(SettingsEditor, NoFileShowsNothingAndSaveCreatesIt) {
  Editor e;
  e.mount();
  EXPECT_TRUE(e.m->find_all(".settings-row").empty());
  // A missing file is a normal start and no error, unlike the unreadable one in the next test.
  EXPECT_EQ(e.status(), "");
  e.m->get(".settings-add-key").input("A");
  e.m->get(".settings-add-row .btn-start").click();
  e.m->get(".btn-run").click();
  e.idle();
  // Save supplies the outer structure itself, with IsEncrypted false, and a key added without a
  // value gets an empty text.
  EXPECT_EQ(e.file(), "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"A\": \"\"\n  }\n}");
}

TEST(SettingsEditor, UnreadableFileShowsTheError) {
  Editor e;
  std::filesystem::create_directories(e.project / "local.settings.json");  // a folder can't be read as text
  e.mount();
  // Just the beginning is compared, because the rest of the message depends on the system.
  EXPECT_TRUE(e.status().starts_with("settings-status error: Failed to read file: ")) << e.status();
}

TEST(SettingsEditor, SecretsAreMaskedByNameAndByValue) {
  Editor e(R"({"Values": {"serviceBus_connectionString": "Endpoint=sb://x/;SharedAccessKeyName=R;SharedAccessKey=k",
             "ServiceBus_Connection_Name": "plain", "Storage_Conn": "AccountName=a;AccountKey=abc"}})");
  e.mount();
  EXPECT_EQ(e.control("serviceBus_connectionString", ".settings-val").attr("type"), "password");
  EXPECT_EQ(e.control("Storage_Conn", ".settings-val").attr("type"), "password");
  // The name contains "Connection" and the row is still plain, so that word alone does not mask a
  // value.
  EXPECT_EQ(e.control("ServiceBus_Connection_Name", ".settings-val").attr("type"), "text");
  // Two of the three rows offer a fetch: the two that are masked.
  EXPECT_EQ(e.texts(".settings-row .btn-fetch"), (std::vector<std::string>{"↓ Azure", "↓ Azure"}));
  // Takes the first masked row, which is the one checked after the click.
  El eye = e.m->get(".settings-row .btn-icon[title=Show]");
  EXPECT_EQ(eye.text(), "👁");
  eye.click();
  EXPECT_EQ(e.control("serviceBus_connectionString", ".settings-val").attr("type"), "text");
  EXPECT_EQ(e.m->get(".settings-row .btn-icon[title=Hide]").text(), "🙈");
}

TEST(SettingsEditor, MissingReferencesAreListedStubbedAndKeptBySave) {
  Editor e(R"({"IsEncrypted": false, "Values": {"A": "1"}})");
  // The raw strings need a delimiter of their own, because the text contains )" right after the
  // reference and would end a plain raw string there.
  write_file(e.project / "a" / "workflow.json", R"~({"x": "@appsetting('K')"})~");
  write_file(e.project / "b" / "workflow.json", R"~({"x": "@{appsetting('K')}"})~");
  // Two folders down, and so not scanned: "Deep" is absent from the list below.
  write_file(e.project / "b" / "deep" / "workflow.json", R"~({"x": "@appsetting('Deep')"})~");
  // The inner double quotes make this invalid JSON, so the reference can be found only by
  // searching the text and not by parsing the file.
  write_file(e.project / "connections.json", R"~({"c": "@appsetting("S")"})~");
  Mounted& m = e.mount();
  EXPECT_EQ(m.get(".missing-settings-toggle").text(),
            "▾⚠ 2 app setting(s) referenced but missing from local.settings.json");
  EXPECT_EQ(e.texts(".missing-settings-key"), (std::vector<std::string>{"K", "S"}));
  // A key used by two workflows is listed once, with both folder names.
  EXPECT_EQ(e.texts(".missing-settings-by"), (std::vector<std::string>{"a, b", "connections.json"}));
  EXPECT_EQ(m.get(".missing-settings-by").attr("title"), "referenced by: a, b");

  m.get(".missing-settings-toggle").click();
  EXPECT_FALSE(m.find(".missing-settings-list").has_value());
  EXPECT_TRUE(m.find(".missing-settings-header").has_value());
  m.get(".missing-settings-toggle").click();

  // A failing stub shows its error and leaves the list.
  const std::string good = e.file();
  // Half a JSON object makes the stub write fail; the good text is put back before the second try.
  e.put("{");
  m.get(".missing-settings-actions .btn").click();
  e.idle();
  EXPECT_TRUE(m.get(".missing-settings-status").text().starts_with("⚠ ")) << m.html();
  e.put(good);

  m.get(".missing-settings-actions .btn").click();
  e.idle();
  // The rescan runs off the UI thread.
  ASSERT_TRUE(e.wait([&] { return m.find(".missing-settings-ok").has_value(); })) << m.html();
  EXPECT_EQ(m.get(".missing-settings-ok").text(), "✓ All @appsetting references resolve in local.settings.json.");
  // The stubs are editor rows at once, holding what the file got.
  const auto stubbed = parse_json(e.file()).value()["Values"];
  // The new rows appear without mounting the view again, and "K" shows the value that was written
  // to the file.
  EXPECT_EQ(e.texts(".settings-key"), (std::vector<std::string>{"A", "K", "S"})) << m.html();
  EXPECT_EQ(e.control("K", ".settings-val").attr("value").value_or("?"), stubbed["K"].get<std::string>());
  m.get(".btn-run").click();
  e.idle();
  auto values = parse_json(e.file()).value()["Values"];
  // A, K and S: saving from the editor keeps the stubs and adds nothing else.
  EXPECT_EQ(values.size(), 3u) << e.file();
  EXPECT_TRUE(values.contains("K") && values.contains("S")) << e.file();
}

TEST(SettingsEditor, StubMessageThenRefreshClearsIt) {
  Editor e(R"({"Values": {}})");
  write_file(e.project / "a" / "workflow.json", R"~({"x": "@appsetting('K1')", "y": "@appsetting('K2')"})~");
  Mounted& m = e.mount();
  // Written after the first scan, so the button knows of two keys and stubs two. The scan that
  // follows finds "Other", which is then the one key left in the list.
  write_file(e.project / "b" / "workflow.json", R"~({"x": "@appsetting('Other')"})~");
  m.get(".missing-settings-actions .btn").click();
  e.idle();
  EXPECT_EQ(m.get(".missing-settings-status").text(), "✓ Stubbed 2 key(s) — fill in the values then save.");
  // The rescan runs off the UI thread.
  ASSERT_TRUE(e.wait([&] { return e.texts(".missing-settings-key") == std::vector<std::string>{"Other"}; }))
      << m.html();
  // The second button is Refresh; it removes the message at once.
  m.find_all(".missing-settings-actions .btn").at(1).click();
  EXPECT_FALSE(m.find(".missing-settings-status").has_value());
}

TEST(SettingsEditor, UnlinkedSubscriptionTypedWholeIsStored) {
  Editor e;
  Mounted& m = e.mount();
  EXPECT_EQ(m.get("#settings-subscription").attr("value").value_or("?"), "");
  std::string typed;
  // Types one character at a time, since each one may start a store. A linked workspace disables
  // this field, as the auto-detect test shows, so a half-typed id must not count as a link and
  // lock the user out.
  for (char c : std::string(kSub)) {
    typed += c;
    m.get("#settings-subscription").input(typed);
    ASSERT_FALSE(m.get("#settings-subscription").attr("disabled").has_value()) << typed;
  }
  ASSERT_TRUE(e.link());
  EXPECT_EQ(e.link()->subscription_id, kSub);
  // A subscription alone is stored with an empty resource group.
  EXPECT_EQ(e.link()->resource_group, "");
  EXPECT_EQ(m.get(".settings-azure-cfg .btn-fetch").text(), "⊕ Browse");

  m.get("#settings-tenant").input(kTenant);
  m.get("#settings-sb-namespace").input("ns-one");
  EXPECT_EQ(e.link()->tenant_id, kTenant);
  EXPECT_EQ(e.link()->sb_namespace, "ns-one");
  // Emptying these two fields stores no value, not an empty text, as the checks after it show.
  m.get("#settings-tenant").input("");
  m.get("#settings-sb-namespace").input("");
  EXPECT_EQ(e.link()->tenant_id, std::nullopt);
  EXPECT_EQ(e.link()->sb_namespace, std::nullopt);
}

TEST(SettingsEditor, ExpiredLoginOpensTheLoginWindow) {
  Editor e;
  e.az.on({"account", "list", "--query", "[].{id:id,name:name}", "-o", "tsv"}, "", 1,
          "AADSTS700082: The refresh token has expired");
  Mounted& m = e.mount();
  // Set before the listing, because the login command has to carry this tenant.
  m.get("#settings-tenant").input(kTenant);
  m.get(".settings-azure-cfg .btn-fetch[title=List subscriptions]").click();
  ASSERT_TRUE(e.wait([&] { return m.find(".btn-warn").has_value(); }));
  EXPECT_EQ(e.status(), "settings-status error: Session expired — click 'az login'");
  EXPECT_EQ(m.get(".btn-warn").text(), "⚠ az login");
  m.get(".btn-warn").click();
  ASSERT_TRUE(e.wait([&] { return !m.find(".btn-warn").has_value(); }));
  EXPECT_EQ(e.status(), "settings-status ok: az login opened — complete the browser flow then click 🔄 Fetch.");
  // The terminal is a child process, and its record is complete only once that has ended.
  drain_child_processes(m);
  const std::string record = read_file(e.terminal_dir / "terminal.jsonl");
  // The record has one JSON object per line; the first line is the first launch.
  auto first = Json::parse(record.substr(0, record.find('\n')));
  auto args = first["args"].get<std::vector<std::string>>();
  // The arguments before "login" belong to how the terminal is started, so the comparison begins
  // there.
  auto at = std::find(args.begin(), args.end(), "login");
  ASSERT_NE(at, args.end()) << record;
  EXPECT_EQ(std::vector<std::string>(at, args.end()),
            (std::vector<std::string>{"login", "--tenant", kTenant, "--scope",
                                      "https://management.core.windows.net//.default"}));
}

TEST(SettingsEditor, SubscriptionChoicesAndEscape) {
  Editor e;
  // One subscription per line, id and name separated by a tab.
  e.az.on({"account", "list", "--query", "[].{id:id,name:name}", "-o", "tsv"},
          std::string("s1\tOne\n") + kSub + "\tTwo\ns3\tThree\n");
  e.az.on({"servicebus", "namespace", "list", "--subscription", "s1", "--query", "[].name", "-o", "tsv"},
          "ns-a\nns-b\n");
  Mounted& m = e.mount();
  // Entered before the list is opened, so the matching choice, the second one, is marked as
  // selected.
  m.get("#settings-subscription").input(kSub);
  m.get(".settings-azure-cfg .btn-fetch[title=List subscriptions]").click();
  ASSERT_TRUE(e.wait([&] { return m.find_all(".ns-option").size() == 3; }));
  EXPECT_EQ(m.get(".ns-option.selected").text(), std::string("Two") + kSub);
  // Takes the first choice, whose id is "s1". The namespace call prepared above answers for that
  // subscription, so the choice has to be stored before namespaces are listed.
  m.get(".ns-option").click();
  EXPECT_TRUE(m.find_all(".ns-option").empty());
  EXPECT_EQ(m.get("#settings-subscription").attr("value"), "s1");
  EXPECT_EQ(e.link()->subscription_id, "s1");

  m.get(".settings-azure-cfg .btn-fetch[title=List subscriptions]").click();
  ASSERT_TRUE(e.wait([&] { return m.find_all(".ns-option").size() == 3; }));
  m.get(".btn-fetch[title=List namespaces in subscription]").click();
  // Three subscriptions and two namespaces: opening the second list leaves the first one open.
  ASSERT_TRUE(e.wait([&] { return m.find_all(".ns-option").size() == 5; }));
  // Fired once at the surrounding element, and both lists close.
  m.get(".settings-azure-cfg").fire("keydown", ui::Event{.type = "keydown", .key = "Escape"});
  EXPECT_TRUE(m.find_all(".ns-option").empty());
}

TEST(SettingsEditor, AutoDetectRetriesWithTheLogicAppGroup) {
  WorkspaceLink link;
  link.subscription_id = "old";
  link.resource_group = "rg-app-dev";
  Editor e(std::nullopt, link);
  // The stored group is not found, which makes the search go on with a second name: "rg-app-dev"
  // becomes "logic-app-dev".
  e.az.on({"group", "show", "--name", "rg-app-dev", "--query", "id", "-o", "tsv"}, "", 3,
          "ResourceGroupNotFound: Resource group 'rg-app-dev' could not be found.");
  e.az.on({"group", "show", "--name", "logic-app-dev", "--query", "id", "-o", "tsv"},
          std::string("/subscriptions/") + kSub + "/resourceGroups/logic-app-dev");
  Mounted& m = e.mount();
  EXPECT_TRUE(m.get("#settings-subscription").attr("disabled").has_value());
  EXPECT_EQ(m.get(".settings-link-badge").text(), "🔗 rg-app-dev");
  m.get(".btn-magic").click();
  ASSERT_TRUE(e.wait([&] { return e.status().find("Found") != std::string::npos; }));
  EXPECT_EQ(e.status(), "settings-status ok: ✅ Found subscription");
  // The id is cut out of the resource path, from between "/subscriptions/" and "/resourceGroups/".
  EXPECT_EQ(m.get("#settings-subscription").attr("value"), kSub);
  EXPECT_EQ(e.link()->subscription_id, kSub);
  // The second name served just for the lookup; the stored group stays as it was, while "old" is
  // replaced as the subscription.
  EXPECT_EQ(e.link()->resource_group, "rg-app-dev");
}

TEST(SettingsEditor, FetchedConnectionFillsTheMaskedRowOnly) {
  const std::string text = R"({"IsEncrypted": false, "Values": {"serviceBus_connectionString": ""}})";
  Editor e(text);
  const std::string conn =
      "Endpoint=sb://ns-one.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=s3cr3t";
  // The lookup takes two calls: this one finds the group the namespace is in, and the next uses
  // that group to read the connection string.
  e.az.on({"resource", "list", "--name", "ns-one", "--resource-type", "Microsoft.ServiceBus/namespaces", "--query",
           "[0].resourceGroup", "-o", "tsv"},
          "rg-one");
  e.az.on({"servicebus", "namespace", "authorization-rule", "keys", "list", "--resource-group", "rg-one",
           "--namespace-name", "ns-one", "--name", "RootManageSharedAccessKey", "--query", "primaryConnectionString",
           "-o", "tsv"},
          conn);
  Mounted& m = e.mount();
  // No namespace yet: refused before any CLI call.
  e.control("serviceBus_connectionString", ".btn-fetch").click();
  ASSERT_TRUE(e.wait([&] { return !e.status().empty(); }));
  EXPECT_EQ(e.status(), "settings-status error: Service Bus namespace is not set — fill in the Namespace field above");
  EXPECT_TRUE(e.az.calls().empty());

  m.get("#settings-sb-namespace").input("ns-one");
  e.control("serviceBus_connectionString", ".btn-fetch").click();
  ASSERT_TRUE(e.wait([&] { return e.status().find("fetched") != std::string::npos; }));
  EXPECT_EQ(e.status(), "settings-status ok: serviceBus_connectionString fetched — click Save");
  El field = e.control("serviceBus_connectionString", ".settings-val");
  // The fetched value is in the field but stays masked.
  EXPECT_EQ(field.attr("type"), "password");
  EXPECT_EQ(field.attr("value"), conn);
  // Fetching fills the row and nothing more; the file changes only with Save.
  EXPECT_EQ(e.file(), text);
  // First and last occurrence at the same place means there is exactly one, since the field check
  // above has shown that there is at least one.
  EXPECT_EQ(m.html().find("s3cr3t"), m.html().rfind("s3cr3t"));  // only in the field's value
}

}  // namespace
