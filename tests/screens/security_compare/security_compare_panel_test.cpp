/*
 * Tests the panel that compares the Azure security settings of several environments, and the plain
 * functions that turn a posture into cell texts, classes and rows. Harness mounts the panel on two
 * signals, the variable groups and the added environments, with a fetcher that notes what it was
 * asked and passes it to a replaceable answer function. Fetches run off the test's thread, so a
 * test sets the answer before mounting and waits before it reads cells. Gates hold chosen fetches
 * back to keep the panel in its loading state.
 */
#include "screens/security_compare/security_compare_panel.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/dialogs.h"
#include "screens/screens_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;

namespace {

ui::Event key_event(std::string key) {
  ui::Event e;
  e.type = "keydown";
  e.key = std::move(key);
  return e;
}

// Holds fetches back until the test opens it.
struct Gate {
  std::promise<void> promise;
  // Initialised from the promise above, so the two must stay in this order. It is shared because a
  // fetch lambda keeps a copy of its own, and more than one fetch may wait on it.
  std::shared_future<void> future = promise.get_future().share();
  bool opened = false;
  void open() {
    // A second set_value would throw, and ReleaseOnExit opens gates the test may have opened
    // already. The flag is a plain bool, so open() belongs on the test's thread.
    if (!std::exchange(opened, true)) promise.set_value();
  }
};
// Opens the gates when a test ends early, so that no fetch is left waiting.
struct ReleaseOnExit {
  std::vector<Gate*> gates;
  // Declare this after the Harness: locals are destroyed in reverse, so the gates open before the
  // Harness spends its last moments settling late answers.
  ~ReleaseOnExit() {
    for (auto* g : gates) g->open();
  }
};

// Matches the error lines by their complete inline style, so a change to that style in the panel
// leaves error_lines() empty.
constexpr std::string_view kErrorLine = "div[style=margin-top:3px;font-family:var(--font-mono);font-size:11px]";

VariableGroup group(std::string name, std::string sub, std::string rg, std::string cosmos, std::string kv) {
  // An empty account or vault leaves its variable out, while an empty subscription or group is
  // still added with an empty value. For example ("dev", "", "rg-dev", "cosmos-dev", "") gives
  // three variables, SubscriptionId among them.
  VariableGroup g{std::move(name), {}};
  if (!cosmos.empty()) g.variables.emplace_back("CosmosAccountName", cosmos);
  if (!kv.empty()) g.variables.emplace_back("KV_NAME", kv);
  g.variables.emplace_back("ResourceGroup", rg);
  g.variables.emplace_back("SubscriptionId", sub);
  return g;
}

// A posture as the CLI would give it for `target`: the account and vault names, and
// public access "Enabled" unless the name says "closed".
EnvSecurityPosture made_posture(const std::string& env, const SecurityTarget& t) {
  // Both halves start absent and are filled just for the resources the target names. Fields not
  // set below stay absent and show as "—", which the row and difference counts in the tests depend
  // on.
  EnvSecurityPosture p{env, t, {}, {}, {}, {}};
  if (t.cosmos_account) {
    CosmosPosture c;
    c.account_name = *t.cosmos_account;
    c.disable_local_auth = true;
    c.public_network_access = t.cosmos_account->find("closed") != std::string::npos ? "Disabled" : "Enabled";
    p.cosmos = c;
  }
  if (t.key_vault) {
    KeyVaultPosture k;
    k.vault_name = *t.key_vault;
    k.purge_protection = true;
    p.key_vault = k;
  }
  return p;
}

// The panel with a fetcher of the test's own, which records what it was asked.
struct Harness {
  ui::Signal<std::vector<VariableGroup>> groups;
  ui::Signal<std::vector<std::string>> added;
  // Guards the list below, which fetches append to from their own threads while the test reads its
  // size.
  std::mutex mu;
  std::vector<std::pair<std::string, SecurityTarget>> asked;
  // Called from the fetch threads without the lock, so it has to be set before mount() and left
  // alone afterwards.
  std::function<EnvSecurityPosture(const std::string&, const SecurityTarget&)> answer = made_posture;
  std::unique_ptr<Mounted> m;

  Harness(std::vector<VariableGroup> g, std::vector<std::string> a) : groups(std::move(g)), added(std::move(a)) {}
  // The condition never holds, so this settles for the full 50 ms. Late answers land while the
  // panel, and the members the fetcher reaches through its captured pointer, still exist.
  ~Harness() {
    if (m)
      settle_until(
          *m, [] { return false; }, std::chrono::milliseconds(50));
  }
  Mounted& mount() {
    PostureFetcher f{[this](const std::string& env, const SecurityTarget& t) {
      {
        // The lock ends before the answer is asked for. An answer may wait at a gate, and
        // asked_count() on the test's thread would then wait for the same mutex and the gate would
        // never open.
        std::lock_guard lock(mu);
        asked.emplace_back(env, t);
      }
      return answer(env, t);
    }};
    m = Mounted::mount(SecurityComparePanel, SecurityComparePanelProps{groups, added, f});
    m->settle();
    return *m;
  }
  std::size_t asked_count() {
    std::lock_guard lock(mu);
    return asked.size();
  }
  // Gives false when the minute runs out, so callers assert on the result.
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done, std::chrono::minutes(1)); }
  // True at once when nothing is loading, even if a fetch is just about to start. After an edit,
  // wait for the expected count of requests first and call this second.
  bool idle() {
    return wait([&] { return !m->html().contains("loading…") && !m->html().contains("Fetching security posture"); });
  }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(selector)) out.push_back(e.text());
    return out;
  }
  // The value cells of the row labelled `label`.
  std::vector<El> cells(const std::string& label) {
    auto labels = m->find_all("tr.env-compare-row td.env-col-key");
    auto vals = m->find_all("tr.env-compare-row td.env-col-val");
    // Also keeps the division below from dividing by zero.
    if (labels.empty()) throw std::runtime_error("no rows");
    // The value cells are one flat list with the same number in each row. With 9 labels and 18
    // cells there are 2 per row, so the row at index 1 takes cells 2 and 3.
    const std::size_t per = vals.size() / labels.size();
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (labels[i].text() == label) return {vals.begin() + i * per, vals.begin() + (i + 1) * per};
    throw std::runtime_error("no row " + label);
  }
  std::vector<std::string> row(const std::string& label) {
    std::vector<std::string> out;
    for (auto& c : cells(label)) out.push_back(c.text());
    return out;
  }
  // The class attribute of the row labelled `label`.
  std::string row_class(const std::string& label) {
    // The label is the first text in a row, so a prefix test finds it. Where one label begins
    // another, the first row in document order wins.
    for (auto& tr : m->find_all("tr.env-compare-row"))
      if (tr.text().starts_with(label)) return tr.class_attr();
    throw std::runtime_error("no row " + label);
  }
  std::vector<std::string> error_lines() { return texts(kErrorLine); }
};

}  // namespace

TEST(SecurityComparePanel, WithoutColumnsOnlyTheAddMessageShows) {
  // "dev" has a group but was not added, and "gone" was added but has no group: neither makes a
  // column.
  Harness h({group("dev", "s", "rg", "c", "")}, {"gone"});
  auto& m = h.mount();
  EXPECT_EQ(
      m.get(".env-compare-empty").text(),
      "Add at least one environment from the chip row above, then come back here to compare its security posture.");
  EXPECT_FALSE(m.find("table"));
  EXPECT_EQ(h.asked_count(), 0u);
}

TEST(SecurityComparePanel, NoCompleteTargetOffersAConfigureButtonPerColumnAndSavingStartsTheFetch) {
  // Three ways to be incomplete: dev has no subscription, prod names neither account nor vault,
  // and qa has nothing at all.
  Harness h({group("dev", "", "rg-dev", "cosmos-dev", ""), group("prod", "s-prod", "rg-prod", "", ""),
             group("qa", "", "", "", "")},
            {"dev", "prod", "qa"});
  auto& m = h.mount();
  EXPECT_EQ(h.asked_count(), 0u);
  El cell = m.get("tbody td");
  // One label column and three environments.
  EXPECT_EQ(cell.attr("colspan"), "4");
  EXPECT_EQ(m.get("tbody td div").text(),
            "No environment has a complete Azure target. Click ⚙ Configure in a column header to set subscription / "
            "resource group / Cosmos / Key Vault for that env.");
  EXPECT_EQ(h.texts("tbody .btn-fetch"),
            (std::vector<std::string>{"⚙ Configure dev", "⚙ Configure prod", "⚙ Configure qa"}));
  // A target with subscription and group but no resource is as incomplete as the others.
  EXPECT_EQ(h.texts("th.env-th-val"), (std::vector<std::string>{"dev⚠ couldn't infer target ⚙ Configure",
                                                                "prod⚠ couldn't infer target ⚙ Configure",
                                                                "qa⚠ couldn't infer target ⚙ Configure"}));
  EXPECT_EQ(m.get("th.env-th-val span button").attr("title"),
            "Set subscription / resource group / cosmos / key-vault manually");

  // The editor opens on the inferred target and lists the group's variables.
  m.find_all("tbody .btn-fetch")[0].click();
  EXPECT_EQ(m.get(".env-detail-col").text(), "dev");
  auto inputs = m.find_all(".env-detail-form input");
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[0].attr("value"), "");
  EXPECT_EQ(inputs[1].attr("value"), "rg-dev");
  EXPECT_EQ(inputs[2].attr("value"), "cosmos-dev");
  EXPECT_EQ(inputs[3].attr("placeholder"), "kv-vyr-dev-chn-001 (optional)");
  // KV_NAME is missing here because group() leaves out an empty vault, while the empty
  // SubscriptionId is still listed.
  EXPECT_EQ(h.texts(".env-detail-keys-list span"),
            (std::vector<std::string>{"CosmosAccountName", "ResourceGroup", "SubscriptionId"}));
  // Cancel keeps nothing and starts nothing.
  inputs[0].input("s-dev");
  // The second button of the form is Cancel; the save button is reached through its btn-fetch
  // class instead.
  m.find_all(".env-detail-actions button").at(1).click();
  EXPECT_FALSE(m.find(".env-detail-form"));
  EXPECT_EQ(h.asked_count(), 0u);

  m.get("th.env-th-val button").click();
  // The elements found earlier belong to the form that was closed, so the inputs are looked up
  // again.
  inputs = m.find_all(".env-detail-form input");
  inputs[0].input("s-dev");
  m.get(".env-detail-actions .btn-fetch").click();
  EXPECT_FALSE(m.find(".env-detail-overlay"));
  // The request is counted when the fetch begins, but rows need its answer, so both are waited
  // for.
  ASSERT_TRUE(h.wait([&] { return h.asked_count() == 1 && m.find("tr.env-compare-row").has_value(); }));
  // The vault field left empty arrives as no value at all, not as an empty string.
  EXPECT_EQ(h.asked[0], (ColumnTarget{"dev", {"s-dev", "rg-dev", std::string("cosmos-dev"), std::nullopt}}));
  ASSERT_TRUE(h.idle());
  // Nine Cosmos rows and no vault rows, since no posture that arrived names a vault.
  EXPECT_EQ(m.find_all("tr.env-compare-row").size(), 9u);
  // Columns without a complete target show the same placeholder as a column that is still loading.
  EXPECT_EQ(h.row("Cosmos / account name"), (std::vector<std::string>{"cosmos-dev", "…", "…"}));
  auto header = m.find_all("th.env-th-val span")[0];
  EXPECT_EQ(header.text(), "cosmos: cosmos-dev ✎");
  EXPECT_EQ(header.attr("title"), "cosmos: cosmos-dev");
}

TEST(SecurityComparePanel, EveryFetchTaskFailingSaysSoAndListsEachEnvironment) {
  Harness h({group("dev", "s", "rg", "c-dev", ""), group("prod", "s", "rg", "", "kv-prod")}, {"dev", "prod"});
  // An answer that throws counts as a failed task. The message of the exception is not shown: the
  // lines below read just "task failed".
  h.answer = [](const std::string&, const SecurityTarget&) -> EnvSecurityPosture {
    throw std::runtime_error("worker broke");
  };
  auto& m = h.mount();
  ASSERT_TRUE(h.idle());
  EXPECT_EQ(h.asked_count(), 2u);
  // Checked against the constant and then against the literal text, so a change of wording in the
  // constant is noticed too.
  EXPECT_EQ(m.get("tbody td div").text(), std::string(kAllFetchesFailedText));
  EXPECT_EQ(m.get("tbody td div").text(), "Security posture could not be fetched — see Fetch errors above.");
  // These targets are complete, so the body offers no Configure buttons as it does when no target
  // is.
  EXPECT_FALSE(m.find("tbody .btn-fetch"));
  // The banner's heading comes first, followed by the environment names in column order.
  EXPECT_EQ(h.texts("strong"), (std::vector<std::string>{"⚠ Fetch errors ", "dev: ", "prod: "}));
  EXPECT_EQ(h.error_lines(), (std::vector<std::string>{"dev: task failed", "prod: task failed"}));
  EXPECT_EQ(h.texts("th.env-th-val span"),
            (std::vector<std::string>{"cosmos: c-dev · fetch failed ✎", "kv: kv-prod · fetch failed ✎"}));
  // A failed entry is not fetched again while its target stays.
  m.get(".env-diff-toggle input").fire("change");
  EXPECT_EQ(h.asked_count(), 2u);
}

TEST(SecurityComparePanel, ACopyableCellCopiesItsWholeValueAndOpensTheOverlay) {
  auto clip = std::make_shared<platform::MemoryClipboard>();
  // Set for the whole process, which is why the panel lives in an inner scope and the clipboard is
  // taken back after it.
  platform::set_clipboard(clip);
  {
    // The "closed" in the name also makes made_posture() report "Disabled", so the two columns
    // differ in public access as well.
    const std::string long_name = std::string(55, 'a') + "-closed";  // 62 characters
    // Exactly 60 characters is the longest text shown uncut; two more and the cell ends in an
    // ellipsis.
    const std::string sixty(60, 'b');
    Harness h({group("dev", "s", "rg", long_name, ""), group("prod", "s", "rg", sixty, "")}, {"dev", "prod"});
    auto& m = h.mount();
    ASSERT_TRUE(h.idle());
    auto names = h.cells("Cosmos / account name");
    ASSERT_EQ(names.size(), 2u);
    // The cell holds the first 60 characters and the ellipsis, while the title, the overlay and
    // the clipboard get all 62.
    EXPECT_EQ(names[0].text(), long_name.substr(0, 60) + "…");
    EXPECT_EQ(names[0].attr("title"), long_name);
    EXPECT_EQ(names[0].class_attr(), "env-col-val env-cell-copyable");
    EXPECT_EQ(names[1].text(), sixty);
    EXPECT_EQ(h.row_class("Cosmos / account name"), "env-compare-row has-diff");

    names[0].click();
    // Copying happens on another thread, so the text is waited for and not read straight after the
    // click.
    ASSERT_TRUE(h.wait([&] { return clip->text() == long_name; }));
    EXPECT_EQ(m.get(".env-detail-key").text(), "Cosmos / account name");
    EXPECT_EQ(m.get(".env-detail-col").text(), "dev");
    EXPECT_EQ(m.get(".env-detail-value").text(), long_name);
    EXPECT_EQ(m.get(".env-detail-hint").text(), "📋 Copied to clipboard");
    // Other keys leave it open; Escape closes it.
    m.get(".env-detail-overlay").fire("keydown", key_event("Enter"));
    EXPECT_TRUE(m.find(".env-detail-overlay"));
    m.get(".env-detail-overlay").fire("keydown", key_event("Escape"));
    EXPECT_FALSE(m.find(".env-detail-overlay"));

    // A second cell replaces the first; a click inside the box keeps it, × closes it.
    auto access = h.cells("Cosmos / publicNetworkAccess");
    ASSERT_EQ(access.size(), 2u);
    EXPECT_EQ(access[0].text(), "Disabled");
    // The spans are counted across the rows, two to a row: account name has 0 and 1,
    // disableLocalAuth 2 and 3, and publicNetworkAccess 4 and 5. Number 4 is therefore dev's
    // "Disabled".
    EXPECT_EQ(m.find_all("tr.env-compare-row td.env-col-val span").at(4).class_attr(), "env-val-differs");
    h.cells("Cosmos / account name")[1].click();
    // Each copy has a thread of its own: the next click waits for this one's text.
    ASSERT_TRUE(h.wait([&] { return clip->text() == sixty; }));
    EXPECT_EQ(m.get(".env-detail-value").text(), sixty);
    h.cells("Cosmos / publicNetworkAccess")[0].click();
    ASSERT_TRUE(h.wait([&] { return clip->text() == "Disabled"; }));
    EXPECT_EQ(m.get(".env-detail-key").text(), "Cosmos / publicNetworkAccess");
    EXPECT_EQ(m.get(".env-detail-value").text(), "Disabled");
    m.get(".env-detail-value").click();
    EXPECT_TRUE(m.find(".env-detail-overlay"));
    m.get(".env-detail-header button").click();
    EXPECT_FALSE(m.find(".env-detail-overlay"));

    // "—", "…" and the empty text copy nothing, yet carry their title.
    auto vnet = h.cells("Cosmos / VNet rules");
    // "(none)" is an answer, an empty list, and can be copied; "—" means the field was absent and
    // cannot.
    EXPECT_EQ(vnet[0].text(), "(none)");
    EXPECT_EQ(vnet[0].class_attr(), "env-col-val env-cell-copyable");
    auto bypass = h.cells("Cosmos / networkAclBypass");
    EXPECT_EQ(bypass[0].text(), "—");
    EXPECT_EQ(bypass[0].class_attr(), "env-col-val");
    EXPECT_EQ(bypass[0].attr("title"), "—");
    bypass[0].click();
    EXPECT_FALSE(m.find(".env-detail-overlay"));
    // Still the text of the last real copy, which shows that the click on "—" wrote nothing.
    EXPECT_EQ(clip->text(), "Disabled");
  }
  // By now the inner scope has destroyed the panel, so no cell of this test can copy any more.
  platform::set_clipboard(nullptr);
}

namespace {

// One cell text of the row numbered `row` (1 to 18) for a posture half.
std::string cosmos_cell(int row, const CosmosPosture& c) { return security_rows().at(row - 1).cosmos_value(c); }
// The vault rows follow the nine Cosmos rows, as numbers 10 to 18. Access policies are the last,
// number 18 at index 17.
std::string vault_cell(int row, const KeyVaultPosture& k) { return security_rows().at(row - 1).vault_value(k); }

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  // The bar goes in once something has been written, so an empty list gives an empty text.
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

}  // namespace

TEST(SecurityCompareTexts, ValueTextsClassesAndSummariesAsOneTable) {
  // Just the name is set, so other optional fields of this one are absent and print as "—", while
  // its lists are empty and print as "(none)".
  CosmosPosture c;
  c.account_name = "acc";
  CosmosPosture c2 = c;
  c2.disable_local_auth = false;
  c2.ip_rules = {"10.0.0.0/8", "1.2.3.4"};
  // Present but empty, to be told from absent: it prints as an empty text and not as "—".
  c2.public_network_access = "";
  // The role is the last part of its path, cut to eight characters where longer: "/defs/abc" gives
  // "abc", the other "11112222…". The pairs are ordered by that text, so the second one given is
  // printed first.
  c2.sql_role_assignments = {{"p-1", "/defs/abc", "", {}, {}},
                             {"p-2", "/defs/11112222-3333-4444-5555-666677778888", "", {}, {}}};
  // The same principal with two role names that differ in case. They stay two entries, and byte
  // order puts "Reader" before "reader" although it was given last.
  c2.arm_role_assignments = {{"0f1e2d3c-aaaa-bbbb-cccc-ddddeeeeffff", "/r", "", {}, std::string("reader")},
                             {"0f1e2d3c-aaaa-bbbb-cccc-ddddeeeeffff", "/r", "", {}, std::string("Reader")}};
  KeyVaultPosture k;
  // The three lists are keys, secrets and certificates. An empty list is left out of the text, so
  // this policy prints its secrets part alone, after the shortened last part of its path.
  k.access_policies = {{"/o/7c6d5e4f-aaaa", {}, {"get", "list"}, {}}};
  KeyVaultPosture k2;
  k2.access_policies = {{"obj", {"get"}, {}, {"list"}}};
  struct Case {
    std::string what, got, want;
  };
  const Case cases[] = {
      {"absent boolean", cosmos_cell(2, c), "—"},
      {"false boolean", cosmos_cell(2, c2), "false"},
      {"empty list", cosmos_cell(6, c), "(none)"},
      {"list in its order", cosmos_cell(6, c2), "10.0.0.0/8, 1.2.3.4"},
      {"empty text", cosmos_cell(3, c2), ""},
      {"absent text", cosmos_cell(3, c), "—"},
      {"data-plane roles", cosmos_cell(8, c2), "11112222… → p-2 · abc → p-1"},
      {"upper case first", cosmos_cell(9, c2), "Reader → 0f1e2d3c… · reader → 0f1e2d3c…"},
      {"secrets policy", vault_cell(18, k), "7c6d5e4f… [secrets:get,list]"},
      {"keys and certificates", vault_cell(18, k2), "obj [keys:get certs:list]"},
      {"no policy", vault_cell(18, KeyVaultPosture{}), "(none)"},
      {"eight characters", short_id("12345678"), "12345678…"},
      {"seven characters", short_id("1234567"), "1234567"},
      {"ellipsis filter", joined(without_ellipsis({"…", "true", "…", "false"})), "true|false"},
      {"only placeholders", joined(without_ellipsis({"…", "…"})), ""},
      {"shortened id stays", joined(without_ellipsis({"12345678…"})), "12345678…"},
      {"class of empty", value_css_class(""), "env-val-missing"},
      {"class of dash", value_css_class("—"), "env-val-missing"},
      {"class of placeholder", value_css_class("…"), "env-val-empty"},
      {"class of (none)", value_css_class("(none)"), "env-val-empty"},
      {"class of false", value_css_class("false"), "env-val-differs"},
      {"class of Disabled", value_css_class("Disabled"), "env-val-differs"},
      {"class of False", value_css_class("False"), "env-val-local"},
      {"class of disabled", value_css_class("disabled"), "env-val-local"},
      {"class of true", value_css_class("true"), "env-val-local"},
      {"class of Enabled", value_css_class("Enabled"), "env-val-local"},
      {"summary of both", target_summary({"s", "rg", std::string("c1"), std::string("kv1")}), "cosmos: c1 · kv: kv1"},
      {"summary of a vault", target_summary({"s", "rg", std::nullopt, std::string("kv1")}), "kv: kv1"},
      {"summary of an account", target_summary({"s", "rg", std::string("c1"), std::nullopt}), "cosmos: c1"},
      {"summary of neither", target_summary({"s", "rg", std::nullopt, std::nullopt}), "—"},
  };
  // Uses EXPECT so that one wrong text does not hide the others; the first column of the table
  // names the case that failed.
  for (const auto& t : cases) EXPECT_EQ(t.got, t.want) << t.what;
}

TEST(SecurityCompareTexts, RowsDifferOnlyOverArrivedValues) {
  struct Case {
    std::vector<std::string> values;
    bool differs;
  };
  // A lone "…" is dropped before comparing, so {"true", "…", "true"} is two equal values. "—"
  // stays in and differs from "true". A shortened id such as "12345678…" is a real value, but
  // beside a placeholder it has nothing to differ from. Case counts, so "x" and "X" differ.
  const Case cases[] = {
      {{"true", "…", "true"}, false}, {{"true", "—"}, true},         {{"true"}, false},  {{"…", "…"}, false},
      {{"a", "…", "b"}, true},        {{"(none)", "(none)"}, false}, {{"x", "X"}, true}, {{"12345678…", "…"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(row_differs(SecurityRow{"r", c.values}), c.differs) << c.values.size();

  // Rows exist only for halves that some arrived posture has or was read for.
  const SecurityTarget kv_only{"s", "rg", std::nullopt, std::string("kv")};
  EnvSecurityPosture a = made_posture("a", kv_only);
  // This target names an account whose reading failed: there is no Cosmos half, just its error.
  // That is enough for the Cosmos rows to exist.
  EnvSecurityPosture b{"b", {"s", "rg", std::string("c"), std::nullopt}, {}, std::string("NotLoggedIn"), {}, {}};
  // A null pointer stands for a column whose posture has not arrived. With nothing but those there
  // are no rows, and beside a real posture such a column shows "…".
  EXPECT_EQ(build_security_rows({nullptr, nullptr}).size(), 0u);
  auto rows = build_security_rows({&a, nullptr});
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], (SecurityRow{"KeyVault / vault name", {"kv", "…"}}));
  rows = build_security_rows({&a, &b});
  ASSERT_EQ(rows.size(), 18u);
  // Both are "—" for different reasons: the first target has no account, and reading the second
  // one failed.
  EXPECT_EQ(rows[0], (SecurityRow{"Cosmos / account name", {"—", "—"}}));
  // Nine Cosmos rows come first, so index 12 is the fourth vault row.
  EXPECT_EQ(rows[12], (SecurityRow{"KeyVault / purge protection", {"true", "—"}}));
}

TEST(SecurityComparePanel, LoadingColumnsShowPlaceholdersAndErrorsGoToTheBanner) {
  Gate dev_gate, prod_gate;
  Harness h({group("dev", "s", "rg", "c-dev", "kv-dev"), group("prod", "s", "rg", "c-prod", "kv-prod")},
            {"dev", "prod"});
  // Each environment waits at its own gate, so dev can arrive while prod is still loading. The
  // lambda keeps copies of the futures and no reference to the gates.
  h.answer = [dev = dev_gate.future, prod = prod_gate.future](const std::string& env, const SecurityTarget& t) {
    (env == "prod" ? prod : dev).wait();
    EnvSecurityPosture p = made_posture(env, t);
    if (env == "dev") {
      p.cosmos.reset();
      p.cosmos_error = "Other(\"account gone\")";
      p.key_vault.reset();
      p.key_vault_error = "NotLoggedIn";
    }
    return p;
  };
  // Destroyed before the Harness, which is destroyed before the gates. If an assertion ends the
  // test early, the waiting fetches are let go first.
  ReleaseOnExit release_all{{&dev_gate, &prod_gate}};
  auto& m = h.mount();
  EXPECT_EQ(m.get("tbody td div").text(), "Fetching security posture…");
  EXPECT_EQ(h.texts("th.env-th-val span"), (std::vector<std::string>{"cosmos: c-dev · kv: kv-dev · loading… ✎",
                                                                     "cosmos: c-prod · kv: kv-prod · loading… ✎"}));
  dev_gate.open();
  // A first row appears as soon as one column has arrived; the panel does not wait for the slower
  // one.
  ASSERT_TRUE(h.wait([&] { return m.find("tr.env-compare-row").has_value(); }));
  // dev has arrived with both halves failed; prod is still loading.
  EXPECT_EQ(m.find_all("tr.env-compare-row").size(), 18u);
  // "—" says that the column arrived without a value, "…" that it is still loading.
  EXPECT_EQ(h.row("Cosmos / account name"), (std::vector<std::string>{"—", "…"}));
  // With prod's placeholders left out, each row has one value to compare and so no difference.
  EXPECT_FALSE(m.find("tr.has-diff"));
  EXPECT_EQ(h.error_lines().at(0), "dev: cosmos: Other(\"account gone\"); kv: NotLoggedIn");
  // An answer whose two halves failed still counts as arrived. The header says "fetch failed" when
  // the task itself broke, as in the test above, and not here.
  EXPECT_EQ(h.texts("th.env-th-val span")[0], "cosmos: c-dev · kv: kv-dev ✎");

  prod_gate.open();
  ASSERT_TRUE(h.idle());
  EXPECT_EQ(h.row("Cosmos / account name"), (std::vector<std::string>{"—", "c-prod"}));
  // "—" beside a value differs; "—" beside "—" (fields prod's answer lacks too) does not.
  EXPECT_EQ(h.row_class("Cosmos / disableLocalAuth"), "env-compare-row has-diff");
  EXPECT_EQ(h.row("Cosmos / networkAclBypass"), (std::vector<std::string>{"—", "—"}));
  EXPECT_EQ(h.row_class("Cosmos / networkAclBypass"), "env-compare-row");
  // Of 18 rows, 5 are fields that made_posture() leaves absent, so they read "—" on both sides.
  // The other 13 have a prod value, be it just "(none)", beside dev's "—".
  EXPECT_EQ(m.find_all("tr.has-diff").size(), 13u);
  // Differences only keeps the marked rows; with a single column none is marked.
  m.get(".env-diff-toggle input").fire("change");
  EXPECT_EQ(m.find_all("tr.env-compare-row").size(), 13u);
  // The differences filter is still on. One column has nothing to differ from, so its rows are
  // hidden and the message takes their place, spanning the label column and the one environment.
  h.added.set({"prod"});
  m.settle();
  EXPECT_EQ(m.get("tbody td div").text(), "No differences found across environments.");
  EXPECT_EQ(m.get("tbody td").attr("colspan"), "2");
  // The prod posture already fetched is kept when dev's column goes, so nothing is asked again.
  EXPECT_EQ(h.asked_count(), 2u);
}

TEST(SecurityComparePanel, AChangedTargetIsFetchedAgainAndClearingFallsBack) {
  Gate slow;
  Harness h({group("dev", "s", "rg", "cosmos-open", "")}, {"dev"});
  h.answer = [gate = slow.future](const std::string& env, const SecurityTarget& t) {
    // The configured target's first fetch is held until the test lets it go.
    if (t.cosmos_account == "cosmos-slow") gate.wait();
    return made_posture(env, t);
  };
  ReleaseOnExit release_all{{&slow}};
  auto& m = h.mount();
  ASSERT_TRUE(h.idle());
  EXPECT_EQ(h.row("Cosmos / publicNetworkAccess"), (std::vector<std::string>{"Enabled"}));

  // Goes through the editor as a user would: open it from the column header, type the account,
  // which is the third field, and save.
  auto edit = [&](const std::string& cosmos) {
    m.get("th.env-th-val button").click();
    m.find_all(".env-detail-form input")[2].input(cosmos);
    m.get(".env-detail-actions .btn-fetch").click();
  };
  // Saved while nothing changes: no new fetch.
  edit("cosmos-open");
  // Settling first gives a needless fetch the chance to show up in the count.
  m.settle();
  EXPECT_EQ(h.asked_count(), 1u);

  // A slow target, then at once another one: the slow answer is never shown.
  edit("cosmos-slow");
  // Makes sure the slow request is really under way before its target is replaced.
  ASSERT_TRUE(h.wait([&] { return h.asked_count() == 2; }));
  EXPECT_EQ(h.texts("th.env-th-val span")[0], "cosmos: cosmos-slow · loading… ✎");
  // The posture of the earlier target disappears at once and is not shown under the new target's
  // name.
  EXPECT_EQ(m.get("tbody td div").text(), "Fetching security posture…");
  edit("cosmos-closed");
  ASSERT_TRUE(h.wait([&] { return h.asked_count() == 3 && m.find("tr.env-compare-row").has_value(); }));
  EXPECT_EQ(h.row("Cosmos / account name"), (std::vector<std::string>{"cosmos-closed"}));
  EXPECT_EQ(h.row("Cosmos / publicNetworkAccess"), (std::vector<std::string>{"Disabled"}));
  slow.open();
  // The condition never holds, so the full 200 ms pass. That gives the outdated answer, which
  // would read "cosmos-slow" and "Enabled", time to arrive and be dropped.
  settle_until(
      m, [] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(h.row("Cosmos / account name"), (std::vector<std::string>{"cosmos-closed"}));
  EXPECT_EQ(h.texts("th.env-th-val span")[0], "cosmos: cosmos-closed ✎");

  // Clear override: back to the inferred target, read afresh.
  m.get("th.env-th-val button").click();
  m.get(".env-detail-actions button[title]").click();
  // The count comes first because idle() could be true before the new fetch has begun. A fourth
  // request also shows that the first answer for "cosmos-open" was not reused.
  ASSERT_TRUE(h.wait([&] { return h.asked_count() == 4; }));
  ASSERT_TRUE(h.idle());
  EXPECT_EQ(h.row("Cosmos / account name"), (std::vector<std::string>{"cosmos-open"}));
  EXPECT_EQ(h.asked.back().second.cosmos_account, "cosmos-open");
}
