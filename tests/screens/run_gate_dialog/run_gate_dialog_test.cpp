// The readiness gate: its title, the sections in their fixed order with their items,
// cloud values shown without their secrets, the note box, and its two actions.
#include <gtest/gtest.h>

#include "screens/run_gate_dialog/run_gate_dialog.h"
#include "ui/testing.h"

namespace corvane::screens {
namespace {

using ui::testing::Mounted;

// The key ends in "==", so the masking has to take the value up to the next ';' and not stop at a
// further '='. The order test expects "AccountKey=***;EndpointSuffix=…" from it.
constexpr const char* kCloudStorage =
    "DefaultEndpointsProtocol=https;AccountName=ordersprod;AccountKey=c2EagyO6ZUrhjF==;EndpointSuffix=core.windows.net";
constexpr const char* kCloudSql =
    "Server=tcp:orders.database.windows.net;User ID=app;Password=Pr0d!Secret;Initial Catalog=orders";

// Fills all four lists, so that no section is left out. The tests index the list items by
// position: one fill, two redirects, one manual setting and one missing connection make items 0 to
// 4.
ReadinessReport full_report() {
  ReadinessReport r;
  r.workflow = "receive-order";
  r.fill_defaults = {{"queue", "ServiceBus_connectionString", "Endpoint=sb://localhost;SharedAccessKey=SAS_KEY_VALUE"}};
  r.cloud_redirects = {{"AzureBlob_connectionString", kCloudStorage, "UseDevelopmentStorage=true"},
                       {"Orders_sql", kCloudSql, "Server=localhost"}};
  // The connection name is left empty on purpose: the item still prints its quotes, as
  // "(connection ‘’)".
  r.manual_settings = {{"", "Partner_Endpoint"}};
  r.missing_connections = {"erp"};
  return r;
}

// The callbacks hold a reference to this, so a test declares it before the mounted dialog and it
// outlives the dialog.
struct Seen {
  int fixed = 0;
  int closed = 0;
};

RunGateDialogProps gate(Seen& seen, ReadinessReport r) {
  return RunGateDialogProps{
      .report = std::move(r), .on_fix = [&seen] { ++seen.fixed; }, .on_close = [&seen] { ++seen.closed; }};
}

TEST(RunGateDialog, SectionsInOrderWithTheirItems) {
  Seen seen;
  auto m = Mounted::mount(RunGateDialog, gate(seen, full_report()));
  EXPECT_EQ(m->get("#run-dialog-header h3").text(), "⚠  'receive-order' isn't ready to run locally");
  EXPECT_EQ(m->get(".dialog-hint").text(),
            "corvane runs workflows only against local emulators — never the cloud. Some of this workflow's "
            "connections aren't local yet, so the run is blocked.");
  EXPECT_EQ(m->get("#run-dialog").attr("style"), "max-width: 640px");
  std::vector<std::string> headings;
  for (auto& h : m->find_all("#run-dialog-body .dialog-label")) headings.push_back(h.text());
  EXPECT_EQ(headings,
            (std::vector<std::string>{"corvane will fill these with local defaults",
                                      "corvane will redirect these off the cloud → local",
                                      "Point these at a local emulator or the mock server (never a cloud value)",
                                      "Connections used but missing from connections.json"}));
  // The items come as one flat list across the sections, in section order. The size is asserted
  // first because the lines below index into it.
  auto items = m->find_all("#run-dialog-body li");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].text(),
            "ServiceBus_connectionString → Endpoint=sb://localhost;SharedAccessKey=***  (connection ‘queue’)");
  EXPECT_EQ(items[1].text(),
            "AzureBlob_connectionString: DefaultEndpointsProtocol=https;AccountName=ordersprod;AccountKey=***;"
            "EndpointSuffix=core.windows.net → UseDevelopmentStorage=true");
  EXPECT_EQ(items[3].text(), "Partner_Endpoint in local.settings.json  (connection ‘’)");
  EXPECT_EQ(items[4].text(), "erp");
  // Cloud values are told from the rest of an item by their exact strike-through style. The two
  // redirects give two such spans, and the second is the SQL string, where the user name stays
  // readable and the password does not.
  std::vector<ui::testing::El> struck;
  for (auto& sp : m->find_all("#run-dialog-body li span"))
    if (sp.attr("style") == "opacity:.6; text-decoration: line-through") struck.push_back(sp);
  ASSERT_EQ(struck.size(), 2u);
  EXPECT_EQ(struck[1].text(), "Server=tcp:orders.database.windows.net;User ID=app;Password=***;Initial Catalog=orders");
}

TEST(RunGateDialog, NoSecretReachesThePage) {
  Seen seen;
  auto m = Mounted::mount(RunGateDialog, gate(seen, full_report()));
  // Searches the whole markup and not just the text, so a secret left in a title or another
  // attribute would be found too.
  const std::string html = m->html();
  for (const char* secret : {"c2EagyO6ZUrhjF==", "Pr0d!Secret", "SAS_KEY_VALUE"})
    EXPECT_EQ(html.find(secret), std::string::npos) << secret;
}

TEST(RunGateDialog, OnlyMissingConnectionsShowsThatSectionAndTheNote) {
  Seen seen;
  ReadinessReport r;
  r.workflow = "w";
  r.missing_connections = {"erp", "crm"};
  auto m = Mounted::mount(RunGateDialog, gate(seen, r));
  auto headings = m->find_all("#run-dialog-body .dialog-label");
  ASSERT_EQ(headings.size(), 1u);
  EXPECT_EQ(headings[0].text(), "Connections used but missing from connections.json");
  EXPECT_EQ(m->find_all("#run-dialog-body li code").size(), 2u);
  // The text of the note's elements is joined without separators, which is why a bullet follows
  // "repo:" directly.
  EXPECT_EQ(m->get(".gate-note").text(),
            "This will modify local files in your repo:• local.settings.json — fill local defaults and redirect cloud "
            "endpoints to the emulators/mock.• connections.local.json — created (gitignored) for persistent local "
            "overrides.Your committed connections.json is left unchanged. These edits are required to run locally.");
}

TEST(RunGateDialog, FixAndTheThreeWaysToClose) {
  Seen seen;
  auto m = Mounted::mount(RunGateDialog, gate(seen, full_report()));
  EXPECT_EQ(m->get("#run-dialog-footer .btn-run").text(), "Set up local files");
  m->get("#run-dialog-footer .btn-run").click();
  EXPECT_EQ(seen.fixed, 1);
  // Backdrop, header icon, footer button and Escape are one close event apiece, so the counter
  // ends at 4.
  m->get("#dialog-backdrop").click();
  m->get("#run-dialog-header .btn-icon").click();
  m->get("#run-dialog-footer .btn-small").click();
  ui::Event esc;
  esc.key = "Escape";
  // The key is fired at a button inside the dialog, so closing has to work from there and must not
  // count as a press of that button.
  m->get("#run-dialog-footer .btn-run").fire("keydown", esc);
  EXPECT_EQ(seen.closed, 4);
  EXPECT_EQ(seen.fixed, 1);
}


TEST(RunGateDialog, WhileTheFixWritesItsButtonSaysSoAndTakesNoClick) {
  Seen seen;
  RunGateDialogProps p = gate(seen, full_report());
  p.fixing = true;
  auto m = Mounted::mount(RunGateDialog, p);
  auto fix = m->get("#run-dialog-footer .btn-run");
  EXPECT_EQ(fix.text(), "⟳ Setting up local files…");
  EXPECT_EQ(fix.class_attr(), "btn btn-run btn-small");
  EXPECT_TRUE(fix.attr("disabled"));
  fix.click();
  EXPECT_EQ(seen.fixed, 0);
  // The fix button carries btn-small as well while it is writing. The lookup takes the first
  // match, so this relies on the close button standing before it in the footer.
  m->get("#run-dialog-footer .btn-small").click();
  EXPECT_EQ(seen.closed, 1);
}

}  // namespace
}  // namespace corvane::screens
