/*
 * Checks how workflows, site files and site lists are read from Azure through the az command, and
 * how they are compared with the files of a local workspace. The small helpers build the argument
 * lists that az is expected to receive. A test registers canned answers for those lists on a
 * FakeAz, calls the function, then looks at the result and often at the recorded calls and waits.
 * The functions take no handle to the fake, so it has to exist before they are called. Answers
 * limited to one use are consumed in the order they were registered, which ties the order of the
 * calls to the order of the setup.
 */
#include "services/azure_cli/azure_sync.h"

#include <gtest/gtest.h>

#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Expected prefix for subscription sub-1, group rg-1 and site la-one. A test that passes other
// names to the URL functions has to spell out its own address.
const std::string kArm =
    "https://management.azure.com/subscriptions/sub-1/resourceGroups/rg-1/providers/Microsoft.Web/sites/la-one";

// Args is an ordered list, so the position of each flag is part of what the tests expect, not just
// its presence.
Args rest(const std::string& url) { return {"rest", "--method", "GET", "--url", url}; }
// The name is pasted in without encoding, so this helper fits plain names such as "orders". A name
// with a slash or a space would not give the address that the code builds.
Args workflow_call(const std::string& name) { return rest(kArm + "/workflows/" + name + "?api-version=2022-03-01"); }
Args file_call(const std::string& file) {
  return rest(kArm + "/hostruntime/admin/vfs/site/wwwroot/" + file + "?api-version=2022-03-01");
}

// Puts the entry where the reader looks for it, under properties, files, workflow.json. The entry
// is inserted as raw text and has to be valid JSON itself, otherwise the whole answer becomes
// unreadable.
std::string answer(const std::string& entry) {
  return R"({"id": "x", "properties": {"files": {"workflow.json": )" + entry + "}}}";
}

// Records the waits instead of sleeping.
struct Waits {
  // Kept in the order of the waits, so a test can check both how many there were and how they
  // grow.
  std::vector<long> seconds;
  // The returned function holds a pointer to this object. The Waits must therefore outlive the
  // call that uses the sleeper, and must stay where it is meanwhile.
  RetrySleeper sleeper() {
    return [this](std::chrono::seconds s) { seconds.push_back(static_cast<long>(s.count())); };
  }
};

// Success turns into "ok", so one string comparison catches both a wrong error and an unexpected
// success, and the failure output shows which it was.
std::string error_text(const AzResult<std::string>& r) { return r ? std::string("ok") : debug_text(r.error()); }

}  // namespace

TEST(ResourceManagerReads, UrlsEncodeEveryNameAsOnePathSegment) {
  EXPECT_EQ(remote_workflows_url("sub-1", "rg-1", "la-one"), kArm + "/workflows?api-version=2022-03-01");
  EXPECT_EQ(site_file_url("sub-1", "rg-1", "la-one", "parameters.json"),
            kArm + "/hostruntime/admin/vfs/site/wwwroot/parameters.json?api-version=2022-03-01");
  // Slash, question mark and hash would end the segment or start a query or fragment, so they
  // become %2F, %3F and %23. The two dots stay as they are here because they are just part of a
  // longer name.
  EXPECT_EQ(remote_workflow_url("sub-1", "rg-1", "la-one", "a/../b?x#y"),
            kArm + "/workflows/a%2F..%2Fb%3Fx%23y?api-version=2022-03-01");
  // A name that is nothing but dots needs its own rule: as a plain ".." segment, URL handling
  // would resolve it to the parent path. Hence %2E%2E.
  EXPECT_EQ(remote_workflow_url("sub-1", "rg-1", "la-one", ".."), kArm + "/workflows/%2E%2E?api-version=2022-03-01");
  // Subscription, group and site follow the same rules as the workflow name: a space becomes %20,
  // and the single dot %2E.
  EXPECT_EQ(remote_workflows_url("s b", "rg/x", "."),
            "https://management.azure.com/subscriptions/s%20b/resourceGroups/rg%2Fx/providers/Microsoft.Web/sites/%2E/"
            "workflows?api-version=2022-03-01");
}

TEST(ResourceManagerReads, FetchRemoteWorkflowReshapesToDefinitionThenKind) {
  FakeAz az;
  // Seven answers for one and the same call. The last argument limits an answer to one use, so the
  // first fetch below gets the first answer, the second fetch the second, and so on. Moving a
  // fetch or an answer shifts everything after it. The arguments before it are the output, the
  // exit code and the error text.
  az.on(workflow_call("orders"), answer(R"({"kind": "Stateless", "definition": {"b": 1, "a": [1.5]}})"), 0, "", 1)
      .on(workflow_call("orders"),
          R"({"$schema": "s", "properties": {"files": {"workflow.json": {"definition": {"x": 1}}}}})", 0, "", 1)
      .on(workflow_call("orders"), answer(R"({"kind": "Stateful"})"), 0, "", 1)
      .on(workflow_call("orders"), R"({"properties": {}})", 0, "", 1)
      .on(workflow_call("orders"), "not json", 0, "", 1)
      .on(workflow_call("orders"), "", 1, "ERROR: The refresh token has expired", 1)
      .on(workflow_call("orders"), "", 1, "ERROR: AADSTS50076 run az login", 1);
  Waits w;
  auto shaped = fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper());
  ASSERT_TRUE(shaped);
  // The answer lists kind first, but the result starts with definition. Inside the definition "b"
  // stays before "a", so keys keep the order Azure sent and are not sorted. Indentation is two
  // spaces, with no newline at the end.
  EXPECT_EQ(
      *shaped,
      "{\n  \"definition\": {\n    \"b\": 1,\n    \"a\": [\n      1.5\n    ]\n  },\n  \"kind\": \"Stateless\"\n}");
  // With no kind in the answer, "Stateful" is filled in. The "$schema" beside properties does not
  // reach the result, which holds just the two members.
  auto no_kind = fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper());
  ASSERT_TRUE(no_kind);
  EXPECT_EQ(*no_kind, "{\n  \"definition\": {\n    \"x\": 1\n  },\n  \"kind\": \"Stateful\"\n}");
  // An entry without a definition and, in the next fetch, properties without files both end in the
  // same message, so the caller can't tell which level was absent.
  EXPECT_EQ(error_text(fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper())),
            R"(Other("No definition in Azure response"))");
  EXPECT_EQ(error_text(fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper())),
            R"(Other("No definition in Azure response"))");
  // Only the start is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(error_text(fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper()))
                  .starts_with(R"(Other("parse error: )"));
  // "refresh token" alone is not a sign-in marker for this read.
  EXPECT_EQ(error_text(fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper())),
            R"(Other("ERROR: The refresh token has expired"))");
  // This text, unlike the one before, does count as a missing sign-in and loses its original
  // message on the way.
  EXPECT_EQ(error_text(fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper())), "NotLoggedIn");
  // None of the failures above is a throttling answer, so none of them may lead to a wait or a
  // second attempt.
  EXPECT_TRUE(w.seconds.empty());
}

TEST(ResourceManagerReads, ThrottledReadsAreAskedAgainWithGrowingWaits) {
  {
    FakeAz az;
    // Two throttled answers, then a good one: the first attempt fails and waits 10 s, the second
    // fails and waits 20 s, the third succeeds. That makes three calls but two waits.
    az.on(workflow_call("orders"), "", 1, "ERROR: (429) Too Many Requests", 2)
        .on(workflow_call("orders"), answer(R"({"definition": {}})"));
    Waits w;
    EXPECT_TRUE(fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper()));
    EXPECT_EQ(az.calls().size(), 3u);
    EXPECT_EQ(w.seconds, (std::vector<long>{10, 20}));
  }
  {
    FakeAz az;
    // Six refusals use up the attempts. Waits fall between attempts, so six calls give five waits,
    // 10 to 50 s, and the last refusal is reported without waiting again. The good answer
    // registered behind them is not reached, which shows that there is no seventh call.
    az.on(workflow_call("orders"), "", 1, "Too Many Requests", 6)
        .on(workflow_call("orders"), answer(R"({"definition": {}})"));
    Waits w;
    EXPECT_EQ(error_text(fetch_remote_workflow("sub-1", "rg-1", "la-one", "orders", w.sleeper())),
              R"(Other("Still throttled after retries — try again in a minute"))");
    EXPECT_EQ(az.calls().size(), 6u);
    EXPECT_EQ(w.seconds, (std::vector<long>{10, 20, 30, 40, 50}));
  }
}

TEST(ResourceManagerReads, RemoteWorkflowListNamesAndOrder) {
  // The part up to the first slash is cut off: "site-a/beta" becomes "beta", and "a/b/c" keeps its
  // second slash as "b/c". Sorting uses the shortened name, otherwise both site-a entries would
  // end up together. The health state must be exactly "Healthy"; "healthy" or no state at all
  // gives false. Entries whose name is empty, absent or not text are left out without failing the
  // list.
  auto listed = parse_remote_workflows(R"({"value": [
    {"name": "site-a/beta", "properties": {"health": {"state": "Healthy"}}},
    {"name": "Alpha", "properties": {"health": {"state": "healthy"}}},
    {"name": "site-a/alpha2"},
    {"name": "a/b/c", "properties": {"health": {"state": "Healthy"}}},
    {"name": ""}, {"properties": {}}, {"name": 3}
  ]})");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<RemoteWorkflow>{{"Alpha", false}, {"alpha2", false}, {"b/c", true}, {"beta", true}}));
  // Readable JSON without a usable value array counts as an empty list, while text that isn't JSON
  // is an error.
  EXPECT_TRUE(parse_remote_workflows(R"({"value": 1})")->empty());
  EXPECT_TRUE(parse_remote_workflows("{}")->empty());
  EXPECT_FALSE(parse_remote_workflows("nope"));

  FakeAz az;
  // Here the words "refresh token" are enough to mean signed out, whereas the read of a single
  // workflow passes the same kind of text on as an ordinary error.
  az.on(rest(kArm + "/workflows?api-version=2022-03-01"), "", 1, "the refresh token expired");
  auto failed = list_remote_workflows("sub-1", "rg-1", "la-one");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_not_logged_in());
}

TEST(ResourceManagerReads, SiteEntriesAndGroupListing) {
  struct Case {
    const char* json;
    std::optional<LogicAppSite> site;
  };
  // An entry yields a site only when name and group are present and the id holds a subscription.
  // "/subscriptions/s1/x" gives "s1"; an empty piece, as in "/subscriptions//x", counts as
  // missing. One bad field drops the entry instead of producing a half-filled site.
  const Case cases[] = {
      {R"({"name": "la", "rg": "rg", "id": "/subscriptions/s1/x"})", LogicAppSite{"la", "rg", "s1"}},
      {R"({"name": "la", "rg": "rg", "id": "/subscriptions//x"})", std::nullopt},
      {R"({"name": "la", "rg": "rg"})", std::nullopt},
      {R"({"name": "la", "rg": "rg", "id": "no-slash"})", std::nullopt},
      {R"({"name": "", "rg": "rg", "id": "/subscriptions/s1"})", std::nullopt},
      {R"({"name": "la", "id": "/subscriptions/s1"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_site_entry(Json::parse(c.json)), c.site) << c.json;

  FakeAz az;
  // The query renames resourceGroup to rg, the key that parse_site_entry reads, so the query and
  // the parser have to change together. Its filter on kind keeps other kinds of web site out of
  // the answer.
  const Args group = {"resource",
                      "list",
                      "--subscription",
                      "sub-1",
                      "--resource-group",
                      "rg-1",
                      "--resource-type",
                      "Microsoft.Web/sites",
                      "--query",
                      "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}",
                      "-o",
                      "json"};
  // White space around the array has to be accepted. The ids end right after the subscription,
  // which is enough to read it, and the sites come back sorted by name although "b" is listed
  // first.
  az.on(group, "\n [{\"name\": \"b\", \"rg\": \"rg-1\", \"id\": \"/subscriptions/sub-1\"}, "
               "{\"name\": \"A\", \"rg\": \"rg-1\", \"id\": \"/subscriptions/sub-1\"}]\n");
  auto sites = list_logic_app_sites_in_group("sub-1", "rg-1");
  ASSERT_TRUE(sites);
  EXPECT_EQ(*sites, (std::vector<LogicAppSite>{{"A", "rg-1", "sub-1"}, {"b", "rg-1", "sub-1"}}));
}

TEST(ResourceManagerReads, SiteFileIsReturnedByteForByte) {
  FakeAz az;
  // The two newlines at the end must survive. Trimming the output, or parsing and reprinting it,
  // would change the file that the caller receives.
  az.on(file_call("parameters.json"), "{\"p\": 1}\n\n");
  EXPECT_EQ(fetch_site_file("sub-1", "rg-1", "la-one", "parameters.json"), std::string("{\"p\": 1}\n\n"));
}

// ------------------------------------------------------------------ comparisons

TEST(LocalAndAzure, JsonSamenessAndLineCounts) {
  auto j = [](const char* t) { return Json::parse(t); };
  // Key order is ignored at every depth, as the object inside the array shows, but the order of
  // array elements counts. 1 and 1.0 are different values, so numbers are not compared by size
  // alone.
  EXPECT_TRUE(json_same(j(R"({"a": 1, "b": [1, {"c": 2, "d": 3}]})"), j(R"({"b": [1, {"d": 3, "c": 2}], "a": 1})")));
  EXPECT_FALSE(json_same(j("1"), j("1.0")));
  EXPECT_TRUE(json_same(j("1"), j("1")));
  EXPECT_FALSE(json_same(j("[1, 2]"), j("[2, 1]")));
  EXPECT_FALSE(json_same(j(R"({"a": 1})"), j(R"({"a": 1, "b": 2})")));

  // Adds the lower limit of one: two values can differ and still have no unmatched lines, and a
  // count of zero would then read as equal.
  auto count = [&](const char* local, const char* remote) {
    return std::max<std::size_t>(1, unmatched_lines(json_pretty(j(local)), json_pretty(j(remote))));
  };
  // The "y" line differs, and it is counted once on the local and once on the remote side, which
  // gives 2.
  EXPECT_EQ(count(R"({"a": {"x": 1, "y": 2}})", R"({"a": {"x": 1, "y": 3}})"), 2u);
  // Both texts consist of the same lines in another order, so no line is left unmatched and the
  // lower limit makes it 1.
  EXPECT_EQ(count(R"({"a": [1, 2, 3]})", R"({"a": [2, 1, 3]})"), 1u);

  // Counts names found on just one side and ignores the values. In the next case "b" and "c" each
  // lack a partner, giving 2. A value that is not an object has no names, so null against two
  // names is 2 as well.
  EXPECT_EQ(name_difference(j(R"({"a": 1, "b": 2})"), j(R"({"b": 3, "a": 4})")), 0u);
  EXPECT_EQ(name_difference(j(R"({"a": 1, "b": 2})"), j(R"({"a": 1, "c": 2})")), 2u);
  EXPECT_EQ(name_difference(j("null"), j(R"({"a": 1, "b": 2})")), 2u);
}

namespace {

// A workspace on disk together with a fake az, fresh for each test. Members are initialised in the
// order they are declared, so ws has to stay above project, which is built from its path.
struct Project {
  FakeAz az;
  TempDir ws;
  std::filesystem::path project = ws.path() / "logic_apps";
  Project() { std::filesystem::create_directories(project); }
  // Paths are relative to logic_apps, and missing folders are created on the way. Putting the same
  // path again replaces the file, which lets a test step through several local versions.
  void put(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((project / rel).parent_path());
    write_file(project / rel, text);
  }
  // Gives the folder above logic_apps. The comparison functions receive this root and find the
  // project folder below it themselves.
  std::string workspace() const { return ws.path().string(); }
};

std::string result_text(const AzResult<std::size_t>& r) { return r ? std::to_string(*r) : debug_text(r.error()); }

}  // namespace

TEST(LocalAndAzure, WorkflowComparison) {
  Project p;
  const std::string remote =
      answer(R"({"definition": {"triggers": {"manual": {"type": "Request"}}, "actions": {}}, "kind": "Stateful"})");
  // The three names share one remote definition, so different results can come only from the local
  // files.
  p.az.on(workflow_call("same"), remote).on(workflow_call("changed"), remote).on(workflow_call("broken"), remote);
  // The same content as the remote with the keys in another order, which has to count as 0
  // differences.
  p.put("same/workflow.json",
        R"({"kind": "Stateful", "definition": {"actions": {}, "triggers": {"manual": {"type": "Request"}}}})");
  // "Recurrence" in place of "Request" changes one line, counted once per side: 2.
  p.put("changed/workflow.json",
        R"({"definition": {"triggers": {"manual": {"type": "Recurrence"}}, "actions": {}}, "kind": "Stateful"})");
  p.put("broken/workflow.json", "{");
  Waits w;
  auto cmp = [&](const char* name) {
    return result_text(compare_workflow_with_azure("sub-1", "rg-1", "la-one", name, p.workspace(), w.sleeper()));
  };
  EXPECT_EQ(cmp("same"), "0");
  EXPECT_EQ(cmp("changed"), "2");
  EXPECT_TRUE(cmp("broken").starts_with(R"(Other("parse local: )")) << cmp("broken");
  // Taken after the earlier comparisons have made their calls, so the check below measures just
  // what "missing" adds.
  const auto calls_before = p.az.calls().size();
  EXPECT_TRUE(cmp("missing").starts_with(R"(Other("read local: )")) << cmp("missing");
  EXPECT_EQ(p.az.calls().size(), calls_before);  // Azure is not asked without a local file
}

TEST(LocalAndAzure, ConfigFileComparisons) {
  Project p;
  p.az.on(file_call("parameters.json"), R"({"a": {"value": 1}, "b": {"value": 2}})")
      .on(file_call("connections.json"),
          R"({"serviceProviderConnections": {"sb": {"x": 1}, "blob": {}}, "managedApiConnections": {"office": {}}})");
  auto params = [&] { return result_text(compare_parameters_with_azure("sub-1", "rg-1", "la-one", p.workspace())); };
  auto conns = [&] { return result_text(compare_connections_with_azure("sub-1", "rg-1", "la-one", p.workspace())); };
  EXPECT_EQ(params(), R"(Other("No local parameters.json"))");
  EXPECT_EQ(conns(), R"(Other("No local connections.json"))");
  // Neither comparison may contact Azure before it has found its local file.
  EXPECT_TRUE(p.az.calls().empty());

  p.put("parameters.json", R"({"b": {"value": 2}, "a": {"value": 1}})");
  EXPECT_EQ(params(), "0");
  // The names match and only the value of "b" differs, yet the result must not be 0, because 0 is
  // later read as in sync.
  p.put("parameters.json", R"({"a": {"value": 1}, "b": {"value": 3}})");
  EXPECT_EQ(params(), "1");
  // "b" is gone locally and "c" is new, so two names lack a partner.
  p.put("parameters.json", R"({"a": {"value": 1}, "c": {"value": 2}})");
  EXPECT_EQ(params(), "2");

  // Only names count for connections. "sb" and "office" have other contents than in Azure without
  // adding anything; the missing "blob" alone makes the 1.
  p.put("connections.json",
        R"({"serviceProviderConnections": {"sb": {"x": 2}}, "managedApiConnections": {"office": {"y": 1}}})");
  EXPECT_EQ(conns(), "1");
  p.put("connections.json", R"({"serviceProviderConnections": {"sb": {}, "blob": {}}})");
  EXPECT_EQ(conns(), "1");  // the managed section missing locally counts its one name
}

TEST(LocalAndAzure, ResultToState) {
  // Zero is the one count that means in sync. Any comparison that finds a difference must
  // therefore return at least 1, and a failure has to arrive as an error, not as a number.
  EXPECT_EQ(sync_state_of(AzResult<std::size_t>(0)), SyncState(sync_state::InSync{}));
  EXPECT_EQ(sync_state_of(AzResult<std::size_t>(3)), SyncState(sync_state::Differs{3}));
  EXPECT_EQ(sync_state_of(std::unexpected(AzCliError::not_logged_in())), SyncState(sync_state::Error{}));
}

TEST(LocalAndAzure, WorkflowFolderNames) {
  // Dots inside a name are fine, as in "x..y"; the names that consist of one or two dots are
  // refused because they stand for folders. Both kinds of slash are refused, so a name can't reach
  // outside its own folder.
  for (const char* ok : {"orders", "a.b", "x..y", "Ünïcode"}) EXPECT_TRUE(is_workflow_folder_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "x/../../evil", "a/b", "a\\b"})
    EXPECT_FALSE(is_workflow_folder_name(bad)) << bad;
  // The length is given explicitly. Built from a plain C string, the view would stop at the zero
  // byte and test just "a", which is a valid name.
  EXPECT_FALSE(is_workflow_folder_name(std::string_view("a\0b", 3)));
}

TEST(LocalAndAzure, DescribeAzureError) {
  struct Case {
    AzCliError error;
    const char* text;
  };
  // The account is the text after the first "client '", up to "' with", the next "client '" or the
  // end; that is why the case with two clients yields "a' and " including the space. The app name
  // follows the first "/sites/" and stops at a space, a quote or a backslash. Where either is
  // absent, "your account" or "the Logic App" takes its place. Other messages are passed on behind
  // "Error: ", even an empty one.
  const Case cases[] = {
      {AzCliError::not_logged_in(),
       "Not signed in to Azure — click 🔐 Re-login to authenticate. Local workflows work without Azure login."},
      {AzCliError::other(""), "Error: "},
      {AzCliError::other("boom"), "Error: boom"},
      {AzCliError::other("AuthorizationFailed"),
       "⛔ your account is not authorized to read workflows on the Logic App. Activate your PIM role, then click 🔐 "
       "Re-login."},
      {AzCliError::other(
           "(AuthorizationFailed) The client 'reader-01' with object id '42' does not have "
           "authorization over scope '/subscriptions/s/resourceGroups/g/providers/Microsoft.Web/sites/app1 "
           "or it does not exist"),
       "⛔ reader-01 is not authorized to read workflows on app1. Activate your PIM role, then click 🔐 Re-login."},
      {AzCliError::other("AuthorizationFailed client 'a' and client 'b' with x /sites/s1\"/sites/s2"),
       "⛔ a' and  is not authorized to read workflows on s1. Activate your PIM role, then click 🔐 Re-login."},
      {AzCliError::other("AuthorizationFailed: client 'no-with-end"),
       "⛔ no-with-end is not authorized to read workflows on the Logic App. Activate your PIM role, then click 🔐 "
       "Re-login."},
      {AzCliError::other("AuthorizationFailed .../sites/app\\x"),
       "⛔ your account is not authorized to read workflows on app. Activate your PIM role, then click 🔐 Re-login."},
      // A missing or slow CLI in words the user can act on.
      {AzCliError::other("az not found: No such file or directory"),
       "The Azure CLI (az) was not found — install it from "
       "https://learn.microsoft.com/cli/azure/install-azure-cli-linux, then try again."},
      {AzCliError::other("no answer within 60 s"),
       "The Azure CLI is slow: it gave no answer within 60 s — it is installed; try again in a moment."},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_azure_error(c.error), c.text) << c.error.message;
}
