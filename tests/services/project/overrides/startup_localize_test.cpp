/*
 * Checks what happens to a project's settings when its workspace is opened: connections that use
 * managed identity are matched to local ones, unset settings they refer to are filled, and cloud
 * values are redirected to emulators or the mock host. Most tests write a project into a temp
 * folder, run stub_settings_and_rewrite on the workspace above it, then compare both the returned
 * report and the files left on disk. Replaced values must be kept in the project's cache before
 * the settings file changes. Others cover unreadable files, recovery of a patched
 * connections.json, and removal of leftover temp copies.
 */
#include "services/project/startup_localize.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/json.h"
#include "app/startup.h"
#include "services/project/connections_patch.h"
#include "services/project/local_defaults.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using Names = std::vector<std::string>;

namespace {

// Tests pass dir, the workspace, to the function under test, which has to find logic_apps inside
// it by itself. The values() helper reads the file from disk on each call, so it shows what was
// really written; it needs a settings file that exists and parses.
struct LocalizeProject {
  TempDir dir;
  fs::path project = dir / "logic_apps";
  LocalizeProject() { fs::create_directories(project); }
  void put(const std::string& rel, const std::string& text) const { write_file(project / rel, text); }
  Json values() const { return parse_json(read_file(project / "local.settings.json")).value()["Values"]; }
};

// Three cases in one document: a managed-identity blob connection that has a local replacement, a
// managed-identity event hub that has none, and a connection whose settings are referenced once as
// a plain expression and once inside "@{...}". Tests also compare this text byte for byte with the
// file on disk.
constexpr const char* kConnections = R"json({
  "serviceProviderConnections": {
    "blobMsi": {
      "parameterSetName": "ManagedServiceIdentity",
      "parameterValues": {"blobStorageEndpoint": "@appsetting('blobMsi_blobStorageEndpoint')"},
      "serviceProvider": {"id": "/serviceProviders/AzureBlob"}
    },
    "eventHubMsi": {
      "parameterSetName": "ManagedServiceIdentity",
      "parameterValues": {"fullyQualifiedNamespace": "@appsetting('eventHub_fullyQualifiedNamespace')"},
      "serviceProvider": {"id": "/serviceProviders/eventHub"}
    },
    "custom": {
      "parameterSetName": "connectionString",
      "parameterValues": {"connectionString": "@appsetting('Custom_thing')", "other": "@{appsetting('Orders_sqlConnection')}"},
      "serviceProvider": {"id": "/serviceProviders/custom"}
    }
  }
})json";

}  // namespace

TEST(StubSettingsAndRewrite, SwitchesStubsAndLeavesConnectionsJsonAlone) {
  LocalizeProject p;
  p.put("connections.json", kConnections);
  p.put("local.settings.json", R"({"IsEncrypted": false, "Values": {"Orders_sqlConnection": ""}})");

  const LocalizeReport report = stub_settings_and_rewrite(p.dir.path());

  EXPECT_EQ(report.switched, (Names{"blobMsi"}));
  EXPECT_EQ(report.unresolved_msi, (Names{"eventHubMsi"}));
  // The patched blob connection reads AzureWebJobsStorage; the fixed template reference counts;
  // Custom_thing has no local default and stays unset.
  EXPECT_EQ(report.filled, (Names{"AzureWebJobsStorage", "Orders_sqlConnection"}));
  EXPECT_TRUE(report.redirected.empty());
  EXPECT_TRUE(report.errors.empty());
  // The switch is worked out in memory, where it decides which settings are needed. The file must
  // stay as the user wrote it.
  EXPECT_EQ(read_file(p.project / "connections.json"), kConnections);
  const Json values = p.values();
  EXPECT_EQ(values["AzureWebJobsStorage"], "UseDevelopmentStorage=true");
  // This setting was present but empty, which counts as unset, so it is filled just like the
  // missing storage setting.
  EXPECT_EQ(values["Orders_sqlConnection"], local_sql_connection("master"));
  EXPECT_FALSE(values.contains("Custom_thing"));
}

TEST(StubSettingsAndRewrite, FilledSettingIsNotStubbedAgain) {
  LocalizeProject p;
  p.put("connections.json", kConnections);
  p.put("local.settings.json",
        R"({"Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true", "Orders_sqlConnection": "x"}})");
  // The raw text is compared and not the parsed values, so even a rewrite that only changed the
  // spacing would fail the test.
  const std::string before = read_file(p.project / "local.settings.json");
  const LocalizeReport report = stub_settings_and_rewrite(p.dir.path());
  EXPECT_TRUE(report.filled.empty());
  EXPECT_EQ(read_file(p.project / "local.settings.json"), before);
}

TEST(StubSettingsAndRewrite, RedirectsCloudValuesOnly) {
  LocalizeProject p;
  // One setting for each case. Sql_connectionString writes its host partly in capitals and must
  // still be recognised. Both and Store each contain several cloud endpoints, so they show which
  // kind wins. The entries from Plain_url down must stay as they are: plain http, a local host, a
  // managed-API address, a connection URL and a number.
  p.put("local.settings.json", R"({
  "IsEncrypted": false,
  "Values": {
    "Sql_connectionString": "Server=tcp:x.DATABASE.windows.net,1433;Initial Catalog=db",
    "Sql_databaseName": "Orders",
    "Other_connectionString": "Server=tcp:y.database.windows.net",
    "Both": "Endpoint=sb://x.servicebus.windows.net/;BlobEndpoint=https://y.blob.core.windows.net",
    "Store": "DefaultEndpointsProtocol=https;AccountName=a;EndpointSuffix=core.windows.net;BlobEndpoint=https://a.blob.core.windows.net",
    "Cosmos": "AccountEndpoint=https://c.documents.azure.com:443/",
    "Partner_url": "https://partner.example/api",
    "Vault": "https://kv.vault.azure.net/",
    "Plain_url": "http://partner.example/api",
    "Local_url": "https://localhost:5001/api",
    "Hub": "https://a1.common.logic-westeurope.azure-apihub.net/apim/crm/1/",
    "Crm_connectionUrl": "https://x.servicebus.windows.net",
    "Number": 5
  }
})");
  const LocalizeReport report = stub_settings_and_rewrite(p.dir.path());
  // The names come back sorted, not in file order: Both is fourth in the file and first here.
  EXPECT_EQ(report.redirected, (Names{"Both", "Cosmos", "Other_connectionString", "Partner_url", "Sql_connectionString",
                                      "Store", "Vault"}));
  EXPECT_TRUE(report.errors.empty());
  EXPECT_TRUE(report.switched.empty());
  const Json values = p.values();
  // The database name comes from the neighbouring Sql_databaseName, "Orders", and not from Initial
  // Catalog=db inside the string. Other_connectionString has no such neighbour and gets master.
  EXPECT_EQ(values["Sql_connectionString"], local_sql_connection("Orders"));
  EXPECT_EQ(values["Other_connectionString"], local_sql_connection("master"));
  // The value names a service bus and a blob endpoint; the service bus decides, and the whole
  // string is replaced.
  EXPECT_EQ(values["Both"], kSbEmulatorConnectionString);
  EXPECT_EQ(values["Store"], "UseDevelopmentStorage=true");
  EXPECT_EQ(values["Cosmos"], cosmos_emulator_connection());
  // The mock base takes the place of the scheme and host; the base path stays.
  EXPECT_EQ(values["Partner_url"], "http://127.0.0.1:7079/api");
  EXPECT_EQ(values["Vault"], "http://127.0.0.1:7079/");
  EXPECT_EQ(values["Plain_url"], "http://partner.example/api");
  EXPECT_EQ(values["Local_url"], "https://localhost:5001/api");
  EXPECT_EQ(values["Hub"], "https://a1.common.logic-westeurope.azure-apihub.net/apim/crm/1/");
  // Going by its https address alone this would be sent to the mock as Partner_url was, but it is
  // left untouched.
  EXPECT_EQ(values["Crm_connectionUrl"], "https://x.servicebus.windows.net");
  EXPECT_EQ(values["Number"], 5);
}

TEST(StubSettingsAndRewrite, NothingToDoGivesFiveEmptyListsAndNoWrite) {
  LocalizeProject p;
  const std::string settings = R"({"Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})";
  p.put("local.settings.json", settings);
  p.put("connections.json", R"({"serviceProviderConnections": {}})");
  // Equality with a default-built report stands in for checking the lists one by one. The storage
  // setting already has its local value and there are no connections, so neither filling nor
  // redirecting applies.
  EXPECT_EQ(stub_settings_and_rewrite(p.dir.path()), LocalizeReport{});
  EXPECT_EQ(read_file(p.project / "local.settings.json"), settings);

  // A workspace without any project folder gives the same empty report, not an error.
  TempDir empty;
  EXPECT_EQ(stub_settings_and_rewrite(empty.path()), LocalizeReport{});
}

TEST(StubSettingsAndRewrite, StubbingWithoutSettingsFileIsAnError) {
  LocalizeProject p;
  p.put("connections.json", kConnections);
  const LocalizeReport report = stub_settings_and_rewrite(p.dir.path());
  // The switch depends on connections.json alone, so it is reported even though the settings it
  // needs can't be stored. Nothing is listed as filled, and no settings file is created to hold
  // the stubs.
  EXPECT_EQ(report.switched, (Names{"blobMsi"}));
  EXPECT_TRUE(report.filled.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_TRUE(report.errors[0].starts_with("stub settings: ")) << report.errors[0];
  EXPECT_FALSE(fs::exists(p.project / "local.settings.json"));
}

// Files nested past the reader's depth (or not JSON at all) are named with what was left
// out and what to do; readable ones give no line.
TEST(StubSettingsAndRewrite, NamesTheConnectionsAndWorkflowFilesItCouldNotRead) {
  LocalizeProject p;
  // The brackets balance, so this is well-formed JSON whose only trouble is its depth. The
  // broken-flow file below fails for the other reason: it ends in the middle of a value.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  p.put("connections.json", deep);
  p.put("deep-flow/workflow.json", "{\"definition\": " + std::string(10000, '[') + std::string(10000, ']') + "}");
  p.put("broken-flow/workflow.json", "{\"definition\": ");
  p.put("good-flow/workflow.json", R"({"definition": {"triggers": {}}})");
  // A folder without a workflow.json is not a workflow and must not add a line, nor must
  // good-flow; that leaves three.
  fs::create_directories(p.project / "no-workflow");
  p.put("local.settings.json", R"({"IsEncrypted": false, "Values": {}})");
  const LocalizeReport report = stub_settings_and_rewrite(p.dir.path());
  // The count must hold before the lines are indexed. connections.json comes first, then the
  // workflows by folder name, so broken-flow precedes deep-flow although it was written later.
  ASSERT_EQ(report.unreadable.size(), 3u) << ::testing::PrintToString(report.unreadable);
  // The expected text stops after "column " so that the exact place where the reader gives up is
  // not fixed by the test.
  EXPECT_TRUE(report.unreadable[0].starts_with((p.project / "connections.json").string() +
                                               " could not be read (line 1, column "))
      << report.unreadable[0];
  EXPECT_TRUE(
      report.unreadable[0].ends_with("): its connections were neither checked nor switched to local, and the "
                                     "Functions host cannot load them — fix the file, then open the folder again"))
      << report.unreadable[0];
  EXPECT_TRUE(
      report.unreadable[1].starts_with((p.project / "broken-flow" / "workflow.json").string() + " could not be read ("))
      << report.unreadable[1];
  EXPECT_TRUE(
      report.unreadable[2].starts_with((p.project / "deep-flow" / "workflow.json").string() + " could not be read ("))
      << report.unreadable[2];
  EXPECT_TRUE(
      report.unreadable[2].ends_with("): the workflow is left out of the start-up checks, and the Functions host "
                                     "will not load it — fix the file, then open the folder again"))
      << report.unreadable[2];
}

// A workflow folder named with bytes that are not UTF-8 is named too, before what its
// workflow.json says; a folder whose file reads well still gets the line for its name.
TEST(StubSettingsAndRewrite, NamesTheWorkflowFoldersWhoseNamesAreNotUtf8) {
  LocalizeProject p;
  p.put("local.settings.json", R"({"IsEncrypted": false, "Values": {}})");
  // Both the folder name and the file's content are bad here: e9 on its own is not UTF-8, so this
  // folder yields two lines. In these literals the character after a hex escape must not be a hex
  // digit, or the compiler would read it as part of the escape.
  p.put("Bad\xff\xfeName/workflow.json", "{\"definition\": {\"description\": \"caf\xe9\"}}");
  // The byte c3 opens a two-byte character, but the N after it can't complete one. In the next
  // folder a9 does complete it, so that name is valid and gives no line.
  p.put("Good\xc3Name/workflow.json", R"({"definition": {"triggers": {}}})");
  p.put("caf\xc3\xa9-flow/workflow.json", R"({"definition": {"triggers": {}}})");
  const LocalizeReport report = stub_settings_and_rewrite(p.dir.path());
  const std::string named = " is named with bytes that are not UTF-8 text (shown as �) — rename the folder, then "
                            "open the folder again";
  ASSERT_EQ(report.unreadable.size(), 3u) << ::testing::PrintToString(report.unreadable);
  // The report carries the folder's raw bytes, which is why the path can be compared directly; the
  // replacement character appears only in the fixed wording.
  EXPECT_EQ(report.unreadable[0], (p.project / "Bad\xff\xfeName").string() + named);
  EXPECT_TRUE(report.unreadable[1].starts_with((p.project / "Bad\xff\xfeName" / "workflow.json").string() +
                                               " could not be read ("))
      << report.unreadable[1];
  EXPECT_EQ(report.unreadable[2], (p.project / "Good\xc3Name").string() + named);
}

// A rewrite that could not happen is not reported as done: the line names the settings
// still pointing at the cloud, the file, why and what to make writable.
TEST(StubSettingsAndRewrite, FailedRewriteSaysWhichSettingsStayOnTheCloud) {
  // The folders and the settings file have to be in place before full() is called, because writes
  // after that point are meant to fail.
  corvane::testing::FullFolder disk;
  const fs::path project = disk / "logic_apps";
  fs::create_directories(project / ".vesk-cache");
  const std::string settings = R"({"Values": {"Partner_url": "https://partner.example/api"}})";
  write_file(project / "local.settings.json", settings);
  disk.full();
  const LocalizeReport report = stub_settings_and_rewrite(disk.path());
  EXPECT_TRUE(report.redirected.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_TRUE(report.errors[0].starts_with("rewrite settings: 1 setting(s) of " +
                                           (project / "local.settings.json").string() +
                                           " still point at the cloud (Partner_url): their cloud values could not be "
                                           "kept aside first, so the file was not changed ("))
      << report.errors[0];
  EXPECT_TRUE(
      report.errors[0].ends_with("); make " + (project / ".vesk-cache").string() +
                                 " writable and open the folder again, or point them at local services yourself"))
      << report.errors[0];
  // The order of steps is what protects the value: the copy is made first and the settings file
  // changes only if that worked. With the copy failed, the file must be identical to what was
  // written, and kept_in names no file.
  EXPECT_EQ(read_file(project / "local.settings.json"), settings);
  EXPECT_EQ(report.kept_in, "");
}

// Opening a workspace twice, with the user putting a cloud value back in between: every
// value it ever replaced can be read back from the project's cache.
TEST(StubSettingsAndRewrite, ReplacedCloudValuesAreKeptEachTime) {
  LocalizeProject p;
  const std::string bus = "Endpoint=sb://prod.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=FIRST";
  const std::string store =
      "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=S3CR3T;EndpointSuffix=core.windows.net";
  p.put("local.settings.json", Json{{"Values", {{"Bus_connectionString", bus}, {"Store", store}}}}.dump());
  const LocalizeReport first = stub_settings_and_rewrite(p.dir.path());
  EXPECT_EQ(first.redirected, (Names{"Bus_connectionString", "Store"}));
  const fs::path kept = p.project / ".vesk-cache" / "replaced-settings.json";
  EXPECT_EQ(first.kept_in, kept.string());
  // The kept values include account keys, so only the owner may read or write the file.
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A single star makes git ignore the whole cache folder, this file included, so the kept keys
  // don't end up in a commit.
  EXPECT_EQ(read_file(p.project / ".vesk-cache" / ".gitignore"), "*\n");

  // The user pastes another cloud key in; the next open replaces it again.
  Json doc = parse_json(read_file(p.project / "local.settings.json")).value();
  const std::string second_bus =
      "Endpoint=sb://prod.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=SECOND";
  doc["Values"]["Bus_connectionString"] = second_bus;
  p.put("local.settings.json", doc.dump());
  const LocalizeReport second = stub_settings_and_rewrite(p.dir.path());
  // Store already holds its local value from the first opening, so only the setting that was
  // changed back is replaced again.
  EXPECT_EQ(second.redirected, (Names{"Bus_connectionString"}));

  // The second opening must add to the list and not overwrite it: two entries from the first run
  // plus one from the second.
  const Json entries = parse_json(read_file(kept)).value();
  ASSERT_TRUE(entries.is_array());
  std::vector<std::string> values;
  for (const auto& e : entries) {
    values.push_back(e["setting"].get<std::string>() + "=" + e["value"].get<std::string>());
    EXPECT_TRUE(parse_rfc3339(e["replaced_at"].get<std::string>())) << e.dump();
  }
  // Only the first two entries are sorted, since they come from the same opening and their order
  // doesn't matter. The third has to stay last, which shows that later replacements are added at
  // the end; sorting everything would put SECOND before Store and hide that.
  std::sort(values.begin(), values.begin() + 2);
  EXPECT_EQ(values, (Names{"Bus_connectionString=" + bus, "Store=" + store, "Bus_connectionString=" + second_bus}));
}

// The match is case-sensitive and needs a string, so b, with its small m, and c, with a number,
// are left out. A null document, or an array where the object belongs, gives an empty set.
TEST(MsiConnectionsOf, OnlyExactStringParameterSetName) {
  const Json doc = parse_json(R"({"serviceProviderConnections": {
    "a": {"parameterSetName": "ManagedServiceIdentity"},
    "b": {"parameterSetName": "managedServiceIdentity"},
    "c": {"parameterSetName": 1},
    "d": {}
  }})")
                       .value();
  EXPECT_EQ(msi_connections_of(doc), (std::set<std::string>{"a"}));
  EXPECT_TRUE(msi_connections_of(Json()).empty());
  EXPECT_TRUE(msi_connections_of(Json{{"serviceProviderConnections", Json::array()}}).empty());
}

TEST(SettingIsUnset, MissingEmptyOrNotStringCountsAsUnset) {
  LocalizeProject p;
  // No settings file exists yet, and that counts as unset. The last check does the same for a file
  // that is not JSON: A had a value a moment before, but it can no longer be read.
  EXPECT_TRUE(setting_is_unset(p.project, "A"));
  p.put("local.settings.json", R"({"Values": {"A": "x", "B": "", "C": 3}})");
  EXPECT_FALSE(setting_is_unset(p.project, "A"));
  EXPECT_TRUE(setting_is_unset(p.project, "B"));
  EXPECT_TRUE(setting_is_unset(p.project, "C"));
  EXPECT_TRUE(setting_is_unset(p.project, "D"));
  p.put("local.settings.json", "not json");
  EXPECT_TRUE(setting_is_unset(p.project, "A"));
}

TEST(StubSettingsAndRewrite, CorpusProjectKeepsConnectionsAndManagedApiUrls) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  TempDir dir;
  const fs::path project = dir / "logic_apps";
  // Works on a copy, because opening the workspace rewrites local.settings.json and the shared
  // samples must stay unchanged.
  fs::copy(corvane::testing::corpus("logicappunit-samples"), project, fs::copy_options::recursive);
  const std::string connections = read_file(project / "connections.json");

  const LocalizeReport report = stub_settings_and_rewrite(dir.path());

  EXPECT_TRUE(report.switched.empty());
  EXPECT_TRUE(report.unresolved_msi.empty());
  EXPECT_TRUE(report.filled.empty());  // every referenced setting has a value
  EXPECT_TRUE(report.errors.empty());
  // The partner services on https are sent to the mock; managed-API runtime URLs stay.
  EXPECT_EQ(report.redirected, (Names{"ServiceOne-Url", "ServiceTwo-Url", "ServiceTwo-Verison2Url"}));
  EXPECT_EQ(read_file(project / "connections.json"), connections);
  const Json values = parse_json(read_file(project / "local.settings.json")).value()["Values"];
  EXPECT_EQ(values["ServiceOne-Url"], "http://127.0.0.1:7079/api/v1");
  EXPECT_EQ(
      values["Outlook-ConnectionRuntimeUrl"],
      "https://7606763fdc09952f.10.common.logic-uksouth.azure-apihub.net/apim/outlook/79a0bc680716416e90e17323b581695d/");

  // A second opening finds nothing left to do.
  EXPECT_EQ(stub_settings_and_rewrite(dir.path()), LocalizeReport{});
}

TEST(StubSettingsAndRewrite, OpeningAfterACrashPutsBackWhatAnEarlierStartPatched) {
  LocalizeProject p;
  p.put("connections.json", kConnections);
  p.put("local.settings.json", R"({"IsEncrypted": false, "Values": {}})");
  // A start patched the file, then the program ended without its stop.
  const std::string patched = R"({"serviceProviderConnections": {}})";
  // The call receives the original text as well as the patched one, which makes it possible to put
  // the file back later. The test then opens the workspace without undoing the patch, as after a
  // crash.
  ASSERT_TRUE(write_connections_for_local(p.project, kConnections, patched));
  ASSERT_EQ(read_file(p.project / "connections.json"), patched);

  const LocalizeReport report = stub_settings_and_rewrite(p.dir.path());
  EXPECT_TRUE(report.restored_connections);
  EXPECT_EQ(read_file(p.project / "connections.json"), kConnections);
  const auto notices = take_startup_notices();
  // Looks for one notice that mentions the file, so the exact wording and any further notices
  // don't matter.
  EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                          [](const std::string& n) { return n.find("connections.json") != std::string::npos; }));

  // Opened again: nothing left to put back.
  EXPECT_FALSE(stub_settings_and_rewrite(p.dir.path()).restored_connections);
}

// Copies that saves cut short by a kill left wherever the program writes in a workspace
// go when it is opened; a copy a writer still holds, other files, and folders the program
// does not write stay.
TEST(WorkspaceTempFiles, AbandonedCopiesGoFromEveryFolderTheProgramWrites) {
  TempDir dir;
  const fs::path ws = dir / "ws";
  const fs::path project = ws / "logic_apps";
  write_file(project / "host.json", "{}");
  write_file(project / "orders" / "workflow.json", "{}");
  // The notes folder has no workflow.json, unlike orders, so it is not among the folders the
  // program writes. This difference decides the fate of the temp files placed in the two.
  write_file(project / "notes" / "readme.md", "not a workflow folder");
  // The names follow one pattern: a dot, the target file's name, then .tmp- and a number. Between
  // them they cover the workspace root, the project, its cache, a workflow folder, the scenarios
  // folder down to two levels below it, and the message templates.
  const std::vector<fs::path> abandoned = {
      ws / ".connections.local.json.tmp-11",
      project / ".local.settings.json.tmp-12",
      project / ".vesk-cache" / ".local.settings.json.original.tmp-13",
      project / "orders" / ".workflow.json.tmp-14",
      ws / ".corvane" / "scenarios" / ".smoke.json.tmp-15",
      ws / ".corvane" / "scenarios" / "billing" / "nightly" / ".run.json.tmp-16",
      ws / ".corvane" / "message-templates" / ".order.json.tmp-17",
  };
  for (const auto& p : abandoned) write_file(p, "secret");
  const std::vector<fs::path> kept = {
      project / "notes" / ".readme.md.tmp-18",  // a folder the program never writes
      project / "orders" / "workflow.json",
      ws / ".corvane" / "scenarios" / ".held.json.tmp-19",
  };
  // The workflow file already exists and is left alone; only the two temp copies are created here.
  for (const auto& p : kept)
    if (!fs::exists(p)) write_file(p, "x");
  // A flock lock belongs to this one opening of the file, so it also blocks a second opening
  // within the same process. That lets the test play the other writer by itself. The descriptor
  // must stay open until the checks are over, because closing it releases the lock.
  const int held = ::open((ws / ".corvane" / "scenarios" / ".held.json.tmp-19").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The order in which folders are visited is not part of the contract, so both lists are sorted
  // before they are compared.
  auto removed = remove_abandoned_workspace_temp_files(ws);
  std::sort(removed.begin(), removed.end());
  auto want = abandoned;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  for (const auto& p : abandoned) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  ::close(held);
}
