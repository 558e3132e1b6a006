/*
 * Checks the scans that read a workspace's workflow.json files, settings and source files,
 * together with the helpers they are built on. Most tests write a small project into a temporary
 * folder, run one or more scans over it and compare the complete result. Several scans run over
 * the same files, so the tests also pin down where they differ, such as in sort order or in which
 * workflows they leave out. Broken or absent input is expected to give fewer or empty results, not
 * an error.
 */
#include "services/project/workflow_facts.h"
#include "services/project/workspace_scans.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>

#include "services/project/blob_trigger_binding.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ::corvane::testing::fixture;
using ::corvane::testing::TempDir;
using ::corvane::testing::write_file;

using K = ConnectorKind;

// Fixes the last three fields to the values that all the expected entries share. Entries are
// compared whole, so a scan that sets one of these differently fails the test too.
WorkflowItem entry(std::string name, std::string trigger, std::string type, std::optional<std::string> provider) {
  return WorkflowItem{
      std::move(name), std::move(trigger), std::move(type), std::move(provider), std::nullopt, true, false};
}

// The triggers are pasted in as raw text, which keeps their order and lets a test pass in broken
// JSON or invalid bytes.
std::string workflow_with_triggers(const std::string& triggers) {
  return R"({"definition":{"triggers":)" + triggers + R"(,"actions":{}}})";
}

TEST(WorkspaceScans, FixtureWorkspaceTriggers) {
  const fs::path ws = fixture("scans-workspace");
  // A workflow without triggers is still listed, as "manual" with type "Unknown".
  EXPECT_THAT(
      scan_workflow_triggers(ws),
      ElementsAre(entry("blob-intake", "When_a_blob_is_added", "ServiceProvider", "/serviceProviders/AzureBlob"),
                  entry("http-hook", "manual", "Request", std::nullopt),
                  entry("no-triggers", "manual", "Unknown", std::nullopt),
                  entry("sb-orders", "When_messages_arrive", "ServiceProvider", "/serviceProviders/serviceBus")));
  // Only workflows whose trigger names a service provider get an entry, so http-hook and
  // no-triggers are absent here.
  EXPECT_THAT(map_workflow_trigger_providers(ws),
              UnorderedElementsAre(Pair("blob-intake", "/serviceProviders/AzureBlob"),
                                   Pair("sb-orders", "/serviceProviders/serviceBus")));
}

TEST(WorkspaceScans, FixtureWorkspaceChipsAndContainers) {
  const fs::path ws = fixture("scans-workspace");
  // The invalid workflow and the cache folder are in none of the scans.
  EXPECT_THAT(collect_workflow_connector_chips(ws),
              UnorderedElementsAre(Pair("blob-intake", ElementsAre(K::Blob, K::Sql, K::Http)),
                                   Pair("http-hook", ElementsAre(K::Cosmos, K::Http)),
                                   Pair("no-triggers", ElementsAre()),
                                   Pair("sb-orders", ElementsAre(K::ServiceBus, K::Blob, K::Sftp))));
  // The pair is the watched path first and the workflow name second.
  EXPECT_THAT(list_blob_trigger_containers(ws), ElementsAre(Pair("intake/{name}.csv", "blob-intake")));
  EXPECT_EQ(detect_storage_environment(ws), StorageEnvironment::Local);
}

TEST(WorkspaceScans, SortOrdersAndFirstTrigger) {
  TempDir t;
  const fs::path project = t / "logic_apps";
  // Gives a container name but no path and no provider id. That is enough for the container list.
  const std::string blob =
      R"({"t":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"containerName":"c"}}}})";
  for (const char* name : {"beta", "Alpha", "alpha2", "Zeta"})
    write_file(project / name / "workflow.json", workflow_with_triggers(blob));
  // Only the first trigger in document order counts; a numeric type is "Unknown".
  write_file(project / "gamma" / "workflow.json",
             workflow_with_triggers(R"({"z_first":{"type":7,"inputs":{"serviceProviderConfiguration":)"
                                    R"({"serviceProviderId":"/serviceProviders/sql"}}},)"
                                    R"("a_second":{"type":"Request","inputs":{"parameters":{"path":"p"}}}})"));
  // Lies directly in the project folder, not in a workflow folder, so no scan may list it.
  write_file(project / "loose-file.json", "{}");

  std::vector<std::string> names;
  for (const auto& e : scan_workflow_triggers(t.path())) names.push_back(e.name);
  // Workflow names sort without regard to case: Zeta comes last here, while byte order would put
  // it second.
  EXPECT_THAT(names, ElementsAre("Alpha", "alpha2", "beta", "gamma", "Zeta"));
  auto items = scan_workflow_triggers(t.path());
  auto gamma = std::find_if(items.begin(), items.end(), [](const auto& e) { return e.name == "gamma"; });
  // Stops the test before the end iterator is dereferenced below.
  ASSERT_NE(gamma, items.end());
  // The numeric type does not discard the trigger: its name and provider id are still read.
  EXPECT_EQ(*gamma, entry("gamma", "z_first", "Unknown", "/serviceProviders/sql"));

  std::vector<std::string> by_bytes;
  for (const auto& [container, wf] : list_blob_trigger_containers(t.path())) by_bytes.push_back(wf);
  // This list goes by bytes, so both capitalised names come first. All four share container "c"
  // and none is dropped as a duplicate. The path in gamma's second trigger is ignored.
  EXPECT_THAT(by_bytes, ElementsAre("Alpha", "Zeta", "alpha2", "beta")) << "gamma's first trigger names no blob";
}

// The scans share what they read of each workflow.json, and see every change to it: an
// edit in place, a file replaced by another, one removed, one that stops being JSON.
TEST(WorkspaceScans, ChangedFilesAreReadAgain) {
  TempDir t;
  const fs::path project = t / "logic_apps";
  const auto request = workflow_with_triggers(R"({"manual":{"type":"Request"}})");
  const auto queue = workflow_with_triggers(
      R"({"q":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/serviceBus"}}}})");
  write_file(project / "a" / "workflow.json", request);
  write_file(project / "b" / "workflow.json", request);
  write_file(project / "c" / "workflow.json", request);
  // Scans afresh on each call, so every comparison below shows what the scan makes of the files at
  // that moment.
  auto types = [&] {
    std::vector<std::string> out;
    for (const auto& e : scan_workflow_triggers(t.path())) out.push_back(e.name + ":" + e.trigger_type);
    return out;
  };
  // This first scan matters: it reads all three files, so that a stale copy could show up later.
  EXPECT_THAT(types(), ElementsAre("a:Request", "b:Request", "c:Request"));
  EXPECT_TRUE(map_workflow_trigger_providers(t.path()).empty());

  {  // a: rewritten in place (same file, new size)
    // The inner block closes the stream, so the new text is on disk before the next scan.
    std::ofstream f(project / "a" / "workflow.json", std::ios::binary | std::ios::trunc);
    f << queue;
  }
  // b: replaced by a renamed file
  write_file(project / "b" / "workflow.json.new", queue);
  // The path stays the same but now leads to a different file, so this covers replacement as
  // opposed to the rewrite of a.
  fs::rename(project / "b" / "workflow.json.new", project / "b" / "workflow.json");
  // c: no longer JSON; d: gone after being read once
  write_file(project / "d" / "workflow.json", request);
  // d has to be read once before it is removed. c still holds valid JSON at this point, which
  // makes four.
  EXPECT_EQ(types().size(), 4u);
  write_file(project / "c" / "workflow.json", "{ not json");
  fs::remove(project / "d" / "workflow.json");

  // Both the broken c and the removed d drop out, with nothing left over from their earlier
  // contents.
  EXPECT_THAT(types(), ElementsAre("a:ServiceProvider", "b:ServiceProvider"));
  EXPECT_THAT(
      map_workflow_trigger_providers(t.path()),
      UnorderedElementsAre(Pair("a", "/serviceProviders/serviceBus"), Pair("b", "/serviceProviders/serviceBus")));
  // The other scans must see the change as well, since an outdated copy could survive in one of
  // them alone.
  EXPECT_THAT(collect_workflow_connector_chips(t.path()),
              UnorderedElementsAre(Pair("a", ElementsAre(K::ServiceBus)), Pair("b", ElementsAre(K::ServiceBus))));
}

TEST(WorkspaceScans, DocumentsOnlyTheGeneralReaderTakesStillCount) {
  TempDir t;
  const fs::path project = t / "logic_apps";
  const std::string trigger = R"({"t":{"type":"Request","inputs":{"parameters":{"path":"p"}}}})";
  // An integer beyond 64 bits counts; nesting past the reading limit is refused like other bad JSON.
  write_file(project / "big-number" / "workflow.json",
             R"({"n":123456789012345678901234567890,"definition":{"triggers":)" + trigger + "}}");
  // The trigger itself is fine. The 1100 nested arrays in an unrelated member make the reader
  // refuse the whole document.
  write_file(project / "deep" / "workflow.json", R"({"definition":{"triggers":)" + trigger + R"(},"x":)" +
                                                     std::string(1100, '[') + std::string(1100, ']') + "}");
  // The byte ff can't occur in UTF-8, so this document is refused although its brackets and quotes
  // are in order.
  write_file(project / "not-utf8" / "workflow.json", workflow_with_triggers("{\"t\xff\":{}}"));
  // The three bytes in front are the UTF-8 byte order mark. A document that starts with one is not
  // accepted.
  write_file(project / "bom" / "workflow.json", "\xEF\xBB\xBF" + workflow_with_triggers(trigger));
  std::vector<std::string> names;
  for (const auto& e : scan_workflow_triggers(t.path())) names.push_back(e.name);
  EXPECT_THAT(names, ElementsAre("big-number"));
  // The trigger's type is Request, yet its path is listed: the container list goes by the inputs
  // and not by the type.
  EXPECT_THAT(list_blob_trigger_containers(t.path()), ElementsAre(Pair("p", "big-number")));
}

TEST(WorkspaceScans, UnreadableProjectGivesEmptyResults) {
  TempDir t;
  // The folder is never created, so every scan starts from a path that can't be listed.
  const fs::path missing = t / "nowhere";
  EXPECT_TRUE(scan_workflow_triggers(missing).empty());
  EXPECT_TRUE(map_workflow_trigger_providers(missing).empty());
  EXPECT_TRUE(collect_workflow_connector_chips(missing).empty());
  EXPECT_TRUE(list_blob_trigger_containers(missing).empty());
  EXPECT_EQ(detect_storage_environment(missing), StorageEnvironment::Unknown);
}

TEST(WorkspaceScans, ConnectorChipKinds) {
  struct Case {
    const char* json;
    std::set<K> want;
  };
  // The provider id is searched for known names without regard to case, so "documentdb" gives
  // Cosmos and "AZUREBLOB" gives Blob. A "type" must equal "http" as a whole in any case:
  // "HttpWebhook" and "Htt" give nothing. Objects and arrays are searched at any depth shown here,
  // but a bare string is not a connector.
  const Case cases[] = {
      {R"({"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/AZUREBLOB"}})", {K::Blob}},
      {R"({"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/sql"}})", {K::Sql}},
      {R"({"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/documentdb"}})", {K::Cosmos}},
      {R"({"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/eventGridPublisher"}})",
       {K::EventGrid}},
      // The first match of the table wins.
      {R"({"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/serviceBus/sql"}})", {K::ServiceBus}},
      {R"({"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/keyVault"}})", {}},
      {R"({"serviceProviderConfiguration":{"serviceProviderId":5}})", {}},
      {R"([{"type":"Http"},{"type":"HTTP"},[{"type":"http"}]])", {K::Http}},
      {R"({"type":"HttpWebhook"})", {}},
      {R"({"type":"Htt"})", {}},
      {R"({"a":{"b":{"serviceProviderConfiguration":{"serviceProviderId":"x/sftp"},"type":"http"}}})",
       {K::Sftp, K::Http}},
      {R"("http")", {}},
      // A member named "type" that holds an object is looked into like any other.
      {R"({"type":{"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/Sql"}}})", {K::Sql}},
      // An id that is not ASCII is compared lowered as Unicode text.
      {R"({"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/SFTPé"}})", {K::Sftp}},
      {R"({"serviceProviderConfiguration":{"serviceProviderId":"/ＳＥＲＶＩＣＥＢＵＳ"}})", {}},
  };
  // The general reader's walk and the one of the workflow reader the scans use.
  for (const auto& c : cases) {
    // A set, so the three Http objects in one case count once.
    std::set<K> got;
    connector_chip_kind(Json::parse(c.json), got);
    EXPECT_EQ(got, c.want) << c.json;
    // The same text goes through the second reader, and both must agree on each case. A change to
    // the matching in one has to be made in the other.
    auto facts = read_workflow_facts(c.json, true);
    // Asserted before the result is dereferenced. A document without a definition must still be
    // read.
    ASSERT_TRUE(facts.has_value()) << c.json;
    EXPECT_EQ(facts->connector_kinds, c.want) << c.json;
  }
}

TEST(WorkspaceScans, StorageEnvironmentOfSettingsFixtures) {
  EXPECT_EQ(detect_storage_environment(fixture("scans-settings/local")), StorageEnvironment::Local);
  EXPECT_EQ(detect_storage_environment(fixture("scans-settings/mixed")), StorageEnvironment::Mixed);
  EXPECT_EQ(detect_storage_environment(fixture("scans-settings/unknown")), StorageEnvironment::Unknown);
}

TEST(WorkspaceScans, StorageEnvironmentEdges) {
  struct Case {
    const char* values;
    StorageEnvironment want;
  };
  // The kind of each endpoint setting decides the result. The development storage value is matched
  // in any case, but "LOCALHOST" is not taken as local and so counts as Azure. Two empty strings
  // give Mixed, while a null is passed over and leaves Unknown. The key may consist of the suffix
  // alone.
  const Case cases[] = {
      {R"({"A_blobStorageEndpoint":"https://x.blob.core.windows.net"})", StorageEnvironment::Azure},
      {R"({"A_blobStorageEndpoint":"","B_blobStorageEndpoint":""})", StorageEnvironment::Mixed},
      {R"({"_blobStorageEndpoint":"UseDevelopmentStorage=TRUE"})", StorageEnvironment::Local},
      {R"({"A_blobStorageEndpoint":"http://LOCALHOST:10000/devstoreaccount1"})", StorageEnvironment::Azure},
      {R"({"A_blobStorageEndpoint":null})", StorageEnvironment::Unknown},
      {R"([])", StorageEnvironment::Unknown},
  };
  for (const auto& c : cases) {
    // A folder for each case, so the settings of one can't reach the next.
    TempDir t;
    write_file(t / "local.settings.json", std::string(R"({"Values":)") + c.values + "}");
    EXPECT_EQ(detect_storage_environment(t.path()), c.want) << c.values;
  }
  TempDir bad;
  write_file(bad / "local.settings.json", "{ not json");
  // Settings that can't be parsed give the same answer as settings that are absent.
  EXPECT_EQ(detect_storage_environment(bad.path()), StorageEnvironment::Unknown);
  EXPECT_EQ(storage_environment_line(StorageEnvironment::Mixed), "ℹ Environment: Mixed (some local, some Azure)");
}

TEST(WorkspaceScans, LocalStorageEndpoint) {
  // The port is part of the match: 10000 is local and 10001 is not. The host must be in small
  // letters, whereas the development storage value may be in any case and be followed by a
  // semicolon.
  EXPECT_TRUE(is_local_storage_endpoint("http://127.0.0.1:10000/devstoreaccount1"));
  EXPECT_TRUE(is_local_storage_endpoint("http://localhost:10000"));
  EXPECT_TRUE(is_local_storage_endpoint("usedevelopmentstorage=True;"));
  EXPECT_FALSE(is_local_storage_endpoint("http://LOCALHOST:10000"));
  EXPECT_FALSE(is_local_storage_endpoint("http://127.0.0.1:10001"));
  EXPECT_FALSE(is_local_storage_endpoint(""));
}

TEST(WorkspaceScans, JsonFilesFourLevelsDeep) {
  TempDir t;
  // d.json lies three folders down and is the deepest file still taken, while e.json is one folder
  // too far. b.JSON is left out because the extension is compared with its case.
  for (const char* rel : {"a.json", "b.JSON", "notes.txt", "sub/c.json", "l1/l2/l3/d.json", "l1/l2/l3/l4/e.json"}) {
    write_file(t / rel, "{}");
  }
  std::vector<fs::path> found;
  // The 0 is the depth of the starting folder, so depths 0 to 3 are searched: l3 is at 3 and l4
  // would be at 4.
  collect_json_files(t.path(), 0, found);
  std::vector<std::string> rel;
  for (const auto& p : found) rel.push_back(fs::relative(p, t.path()).string());
  // Sorted here so that the check does not depend on the order in which folders are read.
  std::sort(rel.begin(), rel.end());
  EXPECT_THAT(rel, ElementsAre("a.json", "l1/l2/l3/d.json", "sub/c.json"));
}

TEST(WorkspaceScans, SourceFiles) {
  TempDir t;
  // Files under node_modules, target, .git and __pycache__ are skipped despite their source
  // extensions. App.JAVA is left out because of its capitals, and README.md because it is not
  // source.
  for (const char* rel : {"src/Main.java", "web/app.ts", "App.JAVA", "node_modules/lib/index.js", "target/Gen.java",
                          ".git/hook.py", "__pycache__/m.py", "tools/run.py", "README.md", "Program.cs"}) {
    write_file(t / rel, "");
  }
  std::vector<std::string> names, exts;
  for (const auto& f : list_source_files(t.path())) {
    names.push_back(f.name);
    exts.push_back(f.ext);
    EXPECT_TRUE(fs::exists(f.path)) << f.path;
  }
  // Sorted by file name in byte order and not by folder, so Program.cs from the root stands
  // between Main.java from src and app.ts from web. The extensions carry no dot and follow the
  // same order.
  EXPECT_THAT(names, ElementsAre("Main.java", "Program.cs", "app.ts", "run.py"));
  EXPECT_THAT(exts, ElementsAre("java", "cs", "ts", "py"));
  EXPECT_TRUE(list_source_files(t / "missing").empty());
}

TEST(WorkspaceScans, SourceFilesSurviveLinkLoops) {
  TempDir t;
  write_file(t / "app/src/Main.java", "");
  // Following this link leads from app/src back to app, so a walk that kept no guard would go
  // round without end.
  fs::create_directory_symlink(t / "app", t / "app/src/back-to-top");  // a loop
  fs::create_directory_symlink(t / "app/src", t / "app/again");        // the same folder twice
  std::vector<std::string> names;
  for (const auto& f : list_source_files(t / "app")) names.push_back(f.name);
  // The file can be reached by several routes, but must be listed exactly once.
  EXPECT_THAT(names, ElementsAre("Main.java"));
}

TEST(BlobTriggerBinding, PathContainerAndConnection) {
  // With both a path and a container name present, the path wins and "x" is ignored. The
  // connection name is returned as written.
  EXPECT_EQ(
      blob_trigger_binding(workflow_with_triggers(
          R"({"t":{"inputs":{"parameters":{"path":"in/{name}"},"serviceProviderConfiguration":{"connectionName":"c1","containerName":"x"}}}})")),
      (std::pair<std::string, std::string>{"in/{name}", "c1"}));
  // Without a path the container name is used, and without a connection name the answer falls back
  // to "AzureBlob".
  EXPECT_EQ(blob_trigger_binding(
                workflow_with_triggers(R"({"t":{"inputs":{"serviceProviderConfiguration":{"containerName":"box"}}}})")),
            (std::pair<std::string, std::string>{"box", "AzureBlob"}));
  EXPECT_EQ(blob_trigger_binding(workflow_with_triggers("{}")), std::nullopt);
  // A path that is not a string counts as absent. There is no container name to fall back on, so
  // there is no binding.
  EXPECT_EQ(blob_trigger_binding(workflow_with_triggers(R"({"t":{"inputs":{"parameters":{"path":3}}}})")),
            std::nullopt);
  EXPECT_EQ(blob_trigger_binding("not json"), std::nullopt);
}

}  // namespace
}  // namespace corvane
