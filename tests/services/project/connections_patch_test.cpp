/*
 * Follows connections.json from its committed text to the text for a local run and back. One step
 * rewrites @{appsetting('X')} references, another turns managed identity connections into
 * connection string ones, and a third merges the developer's overrides. Before changed text is
 * written, the committed bytes go into a snapshot under .vesk-cache; restoring puts them back if
 * the file is missing or still holds what the start wrote. The snapshot therefore has to come
 * before the write, and most tests do the two by hand to set up interrupted starts and later
 * edits.
 */
#include "services/project/connections_patch.h"

#include <gtest/gtest.h>

#include "projfiles_support.h"
#include "services/project/project_json.h"

namespace corvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Json parsed(const std::string& text) { return parse_json(text).value(); }

TEST(FixArmAppsetting, ReplacesOnlyTheReferences) {
  // The second value holds two references with a dash between them, and both are replaced while
  // the dash stays. The CR LF line ends and the four spaces survive, so the text is edited in
  // place and not printed anew.
  const std::string in =
      "{\r\n    \"a\": \"@{appsetting('Orders_connectionString')}\",\r\n    \"b\": \"@{appsetting('A')}-@{appsetting('B')}\"\r\n}\r\n";
  EXPECT_EQ(
      fix_arm_appsetting_syntax(in),
      "{\r\n    \"a\": \"@appsetting('Orders_connectionString')\",\r\n    \"b\": \"@appsetting('A')-@appsetting('B')\"\r\n}\r\n");
  // The comma before the brace makes this invalid JSON. Both steps then return their input
  // unchanged, even though the reference in it matches.
  const std::string broken = "{\"a\": \"@{appsetting('X')}\",}";
  EXPECT_EQ(fix_arm_appsetting_syntax(broken), broken);
  EXPECT_EQ(patch_connections_for_local(broken), broken);
}

TEST(PatchConnections, RulesForManagedIdentityConnections) {
  // The provider decides the setting: sql and CosmosDB name it after the connection, as in
  // OrdersDb_connectionString, blob storage uses AzureWebJobsStorage, and serviceBus uses
  // serviceBus_connectionString whatever the connection is called. Vault has a provider without a
  // rule, Lower differs in the case of one letter, and the last two lack an object or a provider,
  // so these stay as they are.
  const std::string in = R"~({
  "serviceProviderConnections": {
    "OrdersDb": {"displayName": "orders", "parameterSetName": "ManagedServiceIdentity",
                 "parameterValues": {"serverName": "x.database.windows.net", "authProvider": {"Type": "ManagedServiceIdentity"}},
                 "serviceProvider": {"id": "/serviceProviders/sql"}},
    "Files": {"parameterSetName": "ManagedServiceIdentity", "parameterValues": {"blobStorageEndpoint": "@appsetting('X')"},
              "serviceProvider": {"id": "/serviceProviders/AzureBlob"}},
    "Docs": {"displayName": 5, "parameterSetName": "ManagedServiceIdentity", "serviceProvider": {"id": "/serviceProviders/CosmosDB"}},
    "Bus": {"displayName": "bus", "parameterSetName": "ManagedServiceIdentity", "serviceProvider": {"id": "/serviceProviders/serviceBus"}},
    "Vault": {"parameterSetName": "ManagedServiceIdentity", "serviceProvider": {"id": "/serviceProviders/keyVault"}},
    "Lower": {"parameterSetName": "managedServiceIdentity", "serviceProvider": {"id": "/serviceProviders/sql"}},
    "NotObject": "text",
    "NoProvider": {"parameterSetName": "ManagedServiceIdentity"}
  },
  "managedApiConnections": {"m": {"x": "@{appsetting('Y')}"}}
})~";
  auto out = patch_connections_for_local_counted(in);
  // OrdersDb, Files, Docs and Bus.
  EXPECT_EQ(out.rewritten, 4u);
  // parameterValues are replaced whole, so serverName and authProvider are gone. displayName is
  // carried over as it is, even the number 5, and becomes null where it was absent. The reference
  // in managedApiConnections keeps its braces, because this step leaves that syntax to
  // fix_arm_appsetting_syntax.
  const Json expected = parsed(R"~({
  "serviceProviderConnections": {
    "OrdersDb": {"displayName": "orders", "parameterSetName": "connectionString",
                 "parameterValues": {"connectionString": "@appsetting('OrdersDb_connectionString')"},
                 "serviceProvider": {"id": "/serviceProviders/sql"}},
    "Files": {"displayName": null, "parameterSetName": "connectionString",
              "parameterValues": {"connectionString": "@appsetting('AzureWebJobsStorage')"},
              "serviceProvider": {"id": "/serviceProviders/AzureBlob"}},
    "Docs": {"displayName": 5, "parameterSetName": "connectionString",
             "parameterValues": {"connectionString": "@appsetting('Docs_connectionString')"},
             "serviceProvider": {"id": "/serviceProviders/CosmosDB"}},
    "Bus": {"displayName": "bus", "parameterSetName": "connectionString",
            "parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
            "serviceProvider": {"id": "/serviceProviders/serviceBus"}},
    "Vault": {"parameterSetName": "ManagedServiceIdentity", "serviceProvider": {"id": "/serviceProviders/keyVault"}},
    "Lower": {"parameterSetName": "managedServiceIdentity", "serviceProvider": {"id": "/serviceProviders/sql"}},
    "NotObject": "text",
    "NoProvider": {"parameterSetName": "ManagedServiceIdentity"}
  },
  "managedApiConnections": {"m": {"x": "@{appsetting('Y')}"}}
})~");
  EXPECT_EQ(out.text, canonical_json(expected));
  // A rewritten connection no longer has the managed identity parameter set, so the rule does not
  // match it a second time.
  EXPECT_EQ(patch_connections_for_local(out.text), out.text);  // idempotent
}

TEST(PatchConnections, DocumentsWithoutConnectionsAreOnlyReformatted) {
  // No member, a root that is not an object and a list of connections: none has anything to
  // rewrite, and none is an error.
  for (std::string in : {R"~({"managedApiConnections":{}})~", R"~([1,2])~", R"~({"serviceProviderConnections":[]})~"}) {
    EXPECT_EQ(patch_connections_for_local(in), canonical_json(parsed(in))) << in;
  }
  // The canonical layout indents by two spaces and has no line end after the last brace.
  EXPECT_EQ(patch_connections_for_local(R"~({"a":1})~"), "{\n  \"a\": 1\n}");
  // The file's CR LF line ends stay.
  EXPECT_EQ(patch_connections_for_local("{\r\n    \"a\": 1\r\n}\r\n"), "{\r\n  \"a\": 1\r\n}");
}

TEST(ApplyOverrides, MergeCountsLeaves) {
  struct Case {
    const char* name;
    const char* target;
    const char* overrides;
    const char* result;
    // The expected number of changes: values set plus members that were really removed.
    std::size_t counter;
  };
  // Objects present on both sides are merged member by member, so two parameter values count 2 and
  // an empty object over an existing one counts 0. Anything else is set as a whole and counts 1,
  // be it an array, an object over text or a new member with members of its own. Members starting
  // with an underscore are skipped at inner levels too. The last two rows show that a fresh
  // template changes nothing unless serviceProviderConnections is absent, in which case the empty
  // object is added and counted.
  const Case cases[] = {
      {"only underscore members", R"~({"a":1})~", R"~({"_examples":{"a":2},"_readme":["x"]})~", R"~({"a":1})~", 0},
      {"one parameter value",
       R"~({"serviceProviderConnections":{"Orders":{"parameterValues":{"connectionString":"old","other":"keep"},"x":1}}})~",
       R"~({"serviceProviderConnections":{"Orders":{"parameterValues":{"connectionString":"new"}}}})~",
       R"~({"serviceProviderConnections":{"Orders":{"parameterValues":{"connectionString":"new","other":"keep"},"x":1}}})~",
       1},
      {"two parameter values", R"~({"c":{"parameterValues":{"a":"1","b":"2","z":"3"}}})~",
       R"~({"c":{"parameterValues":{"a":"x","b":"y"}}})~", R"~({"c":{"parameterValues":{"a":"x","b":"y","z":"3"}}})~",
       2},
      {"equal value still counts", R"~({"a":"same"})~", R"~({"a":"same"})~", R"~({"a":"same"})~", 1},
      {"null removes, order kept", R"~({"s":{"w":1,"x":2,"y":3,"z":4}})~", R"~({"s":{"x":null}})~",
       R"~({"s":{"w":1,"y":3,"z":4}})~", 1},
      {"null for an absent member", R"~({"s":{"w":1}})~", R"~({"s":{"x":null}})~", R"~({"s":{"w":1}})~", 0},
      {"object over text", R"~({"a":"text"})~", R"~({"a":{"b":1}})~", R"~({"a":{"b":1}})~", 1},
      {"array replaced whole", R"~({"a":[1,2,3]})~", R"~({"a":[9]})~", R"~({"a":[9]})~", 1},
      {"new member appended", R"~({"a":1})~", R"~({"b":{"c":1}})~", R"~({"a":1,"b":{"c":1}})~", 1},
      {"underscore inside a connection", R"~({"c":{"p":1}})~", R"~({"c":{"_note":"x","p":2}})~", R"~({"c":{"p":2}})~",
       1},
      {"empty name is not ignored", R"~({})~", R"~({"":1})~", R"~({"":1})~", 1},
      {"fresh template into document with connections", R"~({"serviceProviderConnections":{"a":{}}})~",
       R"~({"_readme":[],"serviceProviderConnections":{},"_examples":{}})~",
       R"~({"serviceProviderConnections":{"a":{}}})~", 0},
      {"fresh template into document without", R"~({"managedApiConnections":{}})~",
       R"~({"_readme":[],"serviceProviderConnections":{},"_examples":{}})~",
       R"~({"managedApiConnections":{},"serviceProviderConnections":{}})~", 1},
  };
  for (const auto& c : cases) {
    Json target = parsed(c.target);
    std::size_t counter = 0;
    apply_connection_overrides(target, parsed(c.overrides), counter);
    EXPECT_EQ(json_compact(target), json_compact(parsed(c.result))) << c.name;
    EXPECT_EQ(counter, c.counter) << c.name;
  }
  // A target that is not an object is replaced by one before the merge, and that replacement is
  // not counted itself.
  Json target = Json::array();
  std::size_t counter = 0;
  apply_connection_overrides(target, parsed(R"~({"a":1})~"), counter);
  EXPECT_EQ(target, parsed(R"~({"a":1})~"));
  EXPECT_EQ(counter, 1u);
}

class Snapshot : public ::testing::Test {
 protected:
  std::string connections() const { return read_file(dir / "connections.json"); }
  std::filesystem::path snapshot() const { return dir / ".vesk-cache" / "connections.json.original"; }
  testing::IsolatedConfig config;
  TempDir dir;
};

// Needs every kind of change at once: the reference syntax, the managed identity parameter set,
// the four spaces and the line end after the last brace. No step can leave these bytes as they
// are, so an exact match after a restore proves that they came from the snapshot.
const std::string kMsiBlob = crlf(R"~({
    "serviceProviderConnections": {
        "AzureBlob": {
            "parameterSetName": "ManagedServiceIdentity",
            "parameterValues": { "blobStorageEndpoint": "@{appsetting('AzureBlob_blobStorageEndpoint')}" },
            "serviceProvider": { "id": "/serviceProviders/AzureBlob" }
        }
    }
}
)~");

TEST_F(Snapshot, NothingToDo) {
  EXPECT_EQ(snapshot_connections(dir.path()).value(), false);  // no connections.json
  // Already the text that patching would give, so a start has nothing to change and no snapshot is
  // needed.
  const std::string canonical = "{\n  \"serviceProviderConnections\": {}\n}";
  write_file(dir / "connections.json", canonical);
  EXPECT_EQ(snapshot_connections(dir.path()).value(), false);
  // Broken text comes back from the patch unchanged, which again means no difference and no
  // snapshot.
  write_file(dir / "connections.json", "{broken");
  EXPECT_EQ(snapshot_connections(dir.path()).value(), false);
  // Not even the folder is made when there is nothing to keep.
  EXPECT_FALSE(std::filesystem::exists(dir / ".vesk-cache"));
  EXPECT_EQ(restore_connections_snapshot(dir.path()).value(), false);  // no snapshot
}

TEST_F(Snapshot, LayoutChangeAloneTakesASnapshot) {
  // The same JSON in another layout. Texts are compared byte by byte, so the reformatting alone is
  // a change worth a snapshot.
  const std::string four_spaces = crlf("{\n    \"serviceProviderConnections\": {}\n}\n");
  write_file(dir / "connections.json", four_spaces);
  EXPECT_EQ(snapshot_connections(dir.path()).value(), true);
  EXPECT_EQ(read_file(snapshot()), four_spaces);
}

TEST_F(Snapshot, RestoreBringsTheBytesBackOnlyOverWhatTheStartWrote) {
  write_file(dir / "connections.json", kMsiBlob);
  // The order a start uses: reference syntax first, then the connection rules.
  const std::string patched = patch_connections_for_local(fix_arm_appsetting_syntax(kMsiBlob));
  // Takes both texts: the first is the one to keep, the second lets a restore recognise the file
  // as the start left it.
  ASSERT_EQ(snapshot_connections_before_write(dir.path(), kMsiBlob, patched).value(), true);
  write_file(dir / "connections.json", patched);
  EXPECT_EQ(read_file(snapshot()), kMsiBlob);

  ASSERT_EQ(restore_connections_snapshot(dir.path()).value(), true);
  EXPECT_EQ(connections(), kMsiBlob);
  // A used snapshot is removed. If it stayed, the next stop would find it again and could write
  // old text over newer work.
  EXPECT_FALSE(std::filesystem::exists(snapshot()));
  // A later edit and a later stop: nothing to restore, nothing overwritten.
  write_file(dir / "connections.json", kMsiBlob + " ");
  EXPECT_EQ(restore_connections_snapshot(dir.path()).value(), false);
  EXPECT_EQ(connections(), kMsiBlob + " ");
}

TEST_F(Snapshot, RestoreLeavesEditsMadeAfterTheStart) {
  write_file(dir / "connections.json", kMsiBlob);
  const std::string patched = patch_connections_for_local(kMsiBlob);
  ASSERT_TRUE(snapshot_connections_before_write(dir.path(), kMsiBlob, patched));
  // One added line end is enough to make the file differ from what the start wrote.
  const std::string edited = patched + "\n";
  write_file(dir / "connections.json", edited);
  auto r = restore_connections_snapshot(dir.path());
  // An error, not false, so the caller can tell the user that the file still holds patched text.
  // The snapshot stays, since it is the copy of the committed text that the message points to.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "it was changed after the start, so it was left as it is; its committed text is in " + snapshot().string());
  EXPECT_EQ(connections(), edited);
  EXPECT_EQ(read_file(snapshot()), kMsiBlob);
}

TEST_F(Snapshot, RestoreOverMissingOrEqualFile) {
  write_file(dir / "connections.json", kMsiBlob);
  ASSERT_TRUE(snapshot_connections_before_write(dir.path(), kMsiBlob, "{}"));
  // With the file gone there is no edit to lose, so it is written again from the snapshot.
  std::filesystem::remove(dir / "connections.json");
  EXPECT_EQ(restore_connections_snapshot(dir.path()).value(), true);
  EXPECT_EQ(connections(), kMsiBlob);

  ASSERT_TRUE(snapshot_connections_before_write(dir.path(), kMsiBlob, "{}"));
  // The file already holds the committed text (the start's write failed, say).
  EXPECT_EQ(restore_connections_snapshot(dir.path()).value(), false);
  EXPECT_EQ(connections(), kMsiBlob);
  EXPECT_FALSE(std::filesystem::exists(snapshot()));
}

TEST_F(Snapshot, StartOverAnUnrestoredStartKeepsTheOlderCommittedText) {
  // First start, then the program ended without a stop: the file is still patched.
  write_file(dir / "connections.json", kMsiBlob);
  const std::string first = patch_connections_for_local(fix_arm_appsetting_syntax(kMsiBlob));
  ASSERT_TRUE(snapshot_connections_before_write(dir.path(), kMsiBlob, first));
  write_file(dir / "connections.json", first);
  // Second start with new overrides changes the file again: the committed copy stays.
  const std::string second = first + " ";
  // The text passed as current is what the first start wrote, so it is not committed text. Taking
  // it as a new snapshot would lose the only copy of the real one, hence false.
  EXPECT_EQ(snapshot_connections_before_write(dir.path(), first, second).value(), false);
  write_file(dir / "connections.json", second);
  EXPECT_EQ(read_file(snapshot()), kMsiBlob);
  // This works although the file now holds the second text, so the call above must have recorded
  // that text even while it returned false.
  EXPECT_EQ(restore_connections_snapshot(dir.path()).value(), true);
  EXPECT_EQ(connections(), kMsiBlob);
}

TEST_F(Snapshot, EarlierSnapshotOfAnEditedFileIsKeptAside) {
  write_file(dir / "connections.json", kMsiBlob);
  ASSERT_TRUE(snapshot_connections_before_write(dir.path(), kMsiBlob, "{}"));
  write_file(dir / "connections.json", "{\"edited\": 1}");  // edited while patched, never restored
  // The current text is neither the snapshot nor the recorded "{}", so it is the user's own and
  // becomes the new snapshot.
  EXPECT_EQ(snapshot_connections_before_write(dir.path(), "{\"edited\": 1}", "{}").value(), true);
  EXPECT_EQ(read_file(snapshot()), "{\"edited\": 1}");
  // The older committed text may exist nowhere else, so it is moved aside and not overwritten. The
  // end of its name is not fixed, which is why it is searched for by prefix; exactly one such file
  // must turn up.
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir / ".vesk-cache")) {
    if (e.path().filename().string().starts_with("connections.json.original.kept-"))
      kept.push_back(read_file(e.path()));
  }
  EXPECT_EQ(kept, std::vector<std::string>{kMsiBlob});
}

TEST_F(Snapshot, FailuresAreFileSystemErrors) {
  write_file(dir / "connections.json", kMsiBlob);
  // A plain file with the folder's name stops the folder from being made, for root as well, which
  // removing permissions would not do.
  write_file(dir / ".vesk-cache", "a file where the folder should be");
  auto snap = snapshot_connections(dir.path());
  ASSERT_FALSE(snap);
  EXPECT_FALSE(snap.error().empty());
  EXPECT_EQ(connections(), kMsiBlob);
}

TEST_F(Snapshot, WriteForLocalKeepsTheCommittedTextAndRecordsOnlyWhatReachedTheDisk) {
  write_file(dir / "connections.json", kMsiBlob);
  const std::string patched = patch_connections_for_local(fix_arm_appsetting_syntax(kMsiBlob));
  // Takes the snapshot, writes the file and records the written text in one call, the steps other
  // tests here carry out by hand.
  ASSERT_EQ(write_connections_for_local(dir.path(), kMsiBlob, patched).value(), true);
  EXPECT_EQ(connections(), patched);
  EXPECT_EQ(read_file(snapshot()), kMsiBlob);
  // The stop after it puts the committed bytes back.
  ASSERT_EQ(restore_connections_snapshot(dir.path()).value(), true);
  EXPECT_EQ(connections(), kMsiBlob);

  // A write that fails (a folder stands where the file goes, which stops root too) is
  // reported and leaves no record of a text that never reached the disk.
  TempDir other;
  std::filesystem::create_directories(other / "connections.json" / "x");
  // The committed text is passed in and not read from disk, so the snapshot can be taken even
  // though a folder stands in the file's place.
  auto failed = write_connections_for_local(other.path(), kMsiBlob, patched);
  ASSERT_FALSE(failed);
  // The snapshot step had succeeded and the write failed after it, so this flag stays false and
  // the snapshot exists.
  EXPECT_FALSE(failed.error().no_snapshot);
  EXPECT_TRUE(std::filesystem::exists(other / ".vesk-cache" / "connections.json.original"));
  EXPECT_FALSE(std::filesystem::exists(other / ".vesk-cache" / "connections.json.written.sha256"));
}

TEST_F(Snapshot, WriteForLocalWithoutASnapshotLeavesTheFileAlone) {
  write_file(dir / "connections.json", kMsiBlob);
  // The cache folder cannot be made: a file has its name.
  write_file(dir / ".vesk-cache", "not a folder");
  auto r = write_connections_for_local(dir.path(), kMsiBlob, "{}");
  ASSERT_FALSE(r);
  // Tells the caller that the failure came before the write. Without a copy of the committed text
  // the file must not be changed, since no later stop could bring it back.
  EXPECT_TRUE(r.error().no_snapshot);
  EXPECT_EQ(connections(), kMsiBlob);
}

}  // namespace
}  // namespace corvane
