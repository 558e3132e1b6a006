/*
 * Mounts the Azure link dialog over a temporary workspace and a scripted az, and follows it from
 * the site search to the saved link. The site list comes first; a pick, or a sole result, leads to
 * the tenant lookup, the stored workspace link, the filled local.settings.json and the callback,
 * and the dialog closes through the open signal it shares with the test. Tests script az before
 * mounting, since the search starts on mount, and read results only after the dialog has closed.
 * Failures must stay visible in the body and leave no link behind.
 */
#include "screens/azure_link_dialog/azure_link_dialog.h"

#include <gtest/gtest.h>

#include "screens/screens_support.h"
#include "services/app/app_config.h"
#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;

namespace {

namespace fs = std::filesystem;

// The fake's rules are keyed by this argument list, so a change to the dialog's query has to be
// made here too.
const Args kSites = {"resource",
                     "list",
                     "--resource-type",
                     "Microsoft.Web/sites",
                     "--query",
                     "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}",
                     "-o",
                     "json"};
const Args kTenant = {"account", "show", "--query", "tenantId", "-o", "tsv"};
constexpr const char* kSub = "11111111-aaaa-bbbb-cccc-000000000001";

// The mounted dialog is declared last and therefore destroyed first, while the signal, the list
// its callback writes to and the temporary folder still exist.
struct Dialog {
  FakeAz az;
  TempDir ws;
  fs::path project = ws.path() / "logic_apps";
  ui::Signal<bool> open{true};
  std::vector<std::string> linked;
  std::unique_ptr<Mounted> m;

  Dialog() {
    fs::create_directories(project);
    write_file(project / "local.settings.json",
               R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
    // The fill's own Azure lookups find nothing; it reports that in its summary.
    az.on(kTenant, "tenant-0001\n");
  }
  ~Dialog() {
    // Child processes started by the dialog are drained while the mount and the scripted az are
    // still there to serve them.
    if (m) drain_child_processes(*m);
  }
  std::string workspace() const { return ws.path().string(); }
  Mounted& mount() {
    // The callback captures this, so a Dialog has to stay where it was built for as long as it is
    // mounted.
    m = Mounted::mount(AzureLinkDialog,
                       AzureLinkDialogProps{workspace(), open, [this](std::string s) { linked.push_back(s); }});
    return *m;
  }
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done); }
  // Reads the stored configuration anew on each call, so it sees what the dialog saved; nullopt
  // means the workspace was never linked.
  std::optional<WorkspaceLink> link() const {
    auto cfg = load_app_config();
    auto it = cfg.workspace_links.find(workspace());
    if (it == cfg.workspace_links.end()) return std::nullopt;
    return it->second;
  }
  Json values() const { return Json::parse(read_file(project / "local.settings.json"))["Values"]; }
};

}  // namespace

TEST(AzureLinkDialog, ListsSitesByLowerCasedNameAndLinksThePick) {
  Dialog d;
  // The delay keeps the search running long enough for the loading text to be seen.
  d.az.add_rule(Json{{"args", kSites}, {"stdout_file", fixture("azcli/link-sites.json").string()}, {"sleep", 0.3}});
  // An empty prefix matches every command. It comes last because earlier rules win, which is why
  // the tenant lookup still succeeds below.
  d.az.on_prefix({}, "", 1, "no answer here");
  // The old link carries fields that the dialog does not set. The link expected below has none of
  // them: a pick replaces the whole record instead of merging into it.
  update_workspace_link(d.workspace(), [](WorkspaceLink& l) {
    l = WorkspaceLink{.subscription_id = "old",
                      .resource_group = "old-rg",
                      .sb_namespace = "ns",
                      .devops_org = "org",
                      .devops_project = "p"};
  });
  d.mount();
  d.m->settle();
  EXPECT_EQ(d.m->get(".az-link-title").text(), "🔗 Link this workspace to Azure");
  EXPECT_EQ(d.m->get(".onboarding-loading").text(), "Looking for Logic Apps in your subscription…");
  ASSERT_TRUE(d.wait([&] { return d.m->find(".onboarding-item").has_value(); }));
  std::vector<std::string> names, groups;
  for (auto& e : d.m->find_all(".onboarding-item-name")) names.push_back(e.text());
  for (auto& e : d.m->find_all(".onboarding-item-rg")) groups.push_back(e.text());
  // Lower case serves only the ordering; the names are shown as Azure spells them, as in
  // "orders-LA".
  EXPECT_EQ(names, (std::vector<std::string>{"billing-la", "orders-LA"}));
  EXPECT_EQ(groups, (std::vector<std::string>{"rg-billing", "rg-orders"}));
  EXPECT_EQ(d.m->get(".az-link-hint").text(),
            "Pick the Logic App this project deploys to. Its subscription, resource group and site name go straight "
            "into local.settings.json.");

  d.m->find_all(".onboarding-item").at(1).click();
  EXPECT_EQ(d.m->get(".onboarding-loading").text(), "Linking and filling in settings…");
  // Closing marks the end of the linking, so the link, the settings and the callback are checked
  // only from here on.
  ASSERT_TRUE(d.wait([&] { return !d.open.peek(); }));
  EXPECT_EQ(d.link(), (WorkspaceLink{.subscription_id = kSub,
                                     .resource_group = "rg-orders",
                                     .tenant_id = "tenant-0001",
                                     .logic_app_name = "orders-LA"}));
  const Json v = d.values();
  EXPECT_EQ(v["WORKFLOWS_SUBSCRIPTION_ID"], kSub);
  EXPECT_EQ(v["WORKFLOWS_RESOURCE_GROUP_NAME"], "rg-orders");
  EXPECT_EQ(v["WEBSITE_SITE_NAME"], "orders-LA");
  ASSERT_EQ(d.linked.size(), 1u);
  EXPECT_FALSE(d.linked[0].empty());
}

TEST(AzureLinkDialog, OneSiteIsLinkedWithoutAListAndWithoutATenantWhenTheLookupFails) {
  Dialog d;
  // Drops the constructor's tenant rule, which would otherwise answer before the failing one added
  // here.
  d.az.rules = Json::array();
  d.az.on(kSites, R"([{"name": "only-la", "rg": "rg-1", "id": "/subscriptions/sub-1/x"}])");
  d.az.on(kTenant, "", 1, "ERROR: Please run 'az login' to setup account.");
  d.az.on_prefix({}, "", 1, "no answer here");
  d.mount();
  ASSERT_TRUE(d.wait([&] { return !d.open.peek(); }));
  // The subscription is cut out of the site's id, "/subscriptions/sub-1/x" giving "sub-1". The
  // failed tenant lookup leaves only that field empty and does not stop the link.
  EXPECT_EQ(d.link(),
            (WorkspaceLink{.subscription_id = "sub-1", .resource_group = "rg-1", .logic_app_name = "only-la"}));
  EXPECT_EQ(d.linked.size(), 1u);
}

// An expired sign-in is reworded, any other error is shown with its outer whitespace trimmed, and
// a successful but empty list is reported like a failure. In each case the dialog stays open until
// it is cancelled.
TEST(AzureLinkDialog, FailuresShowInTheBodyAndCancelCloses) {
  struct Case {
    std::string out;
    int exit;
    std::string err;
    std::string shown;
  };
  const Case cases[] = {
      // In words the user can act on, never the error's internal form.
      {"", 1, "ERROR: AADSTS700082 expired",
       "Not signed in to Azure — click Sign in in the toolbar (or run az login in a terminal), then try again."},
      {"", 1, "  ERROR: \"quota\" hit\n", "ERROR: \"quota\" hit"},
      {"[]", 0, "",
       "No Logic Apps Standard sites found in your active subscription. Switch subscription with `az account set` and "
       "try again."},
  };
  for (const auto& c : cases) {
    Dialog d;
    d.az.rules = Json::array();
    d.az.on(kSites, c.out, c.exit, c.err);
    d.mount();
    ASSERT_TRUE(d.wait([&] { return d.m->find(".onboarding-error").has_value(); })) << c.shown;
    EXPECT_EQ(d.m->get(".onboarding-error").text(), c.shown);
    EXPECT_TRUE(d.open.peek());
    d.m->get(".az-link-actions .btn").click();
    EXPECT_FALSE(d.open.peek());
    EXPECT_FALSE(d.link());
  }
}

TEST(AzureLinkDialog, TheBackdropClosesWhileLoading) {
  Dialog d;
  // The slow answer makes sure that the search is still pending when the backdrop is clicked.
  d.az.add_rule(Json{{"args", kSites}, {"stdout", "[]"}, {"sleep", 0.5}});
  d.mount();
  d.m->settle();
  d.m->get(".az-link-backdrop").click();
  EXPECT_FALSE(d.open.peek());
}
