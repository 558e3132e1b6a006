// The Blob tab in the harness against npm azurite on a free port, with a recording
// running, dialogs answered from a script and the AMQP test broker for the "⚡" send.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/json.h"
#include "platform/dialogs.h"
#include "screens/data_panel/blob_tab.h"
#include "window_state/main_context.h"
#include "screens/screens_support.h"
#include "services/servicebus/sb_amqp.h"
#include "services/servicebus/sbus_support.h"
#include "services/storage/azurite_peer.h"
#include "ui/clock.h"
#include "ui/virtual_list.h"
#include "support/test_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using ScriptedFileDialogs = platform::ScriptedFileDialogs;

// What the test reads and writes of the mounted tab.
struct Probe {
  // Host fills these in when it renders, so they are handles to the mounted tab's own signals.
  // Before a mount they are default-made and must not be used. Two mounted hosts sharing a Probe
  // would overwrite each other's handles.
  ui::Signal<PanelStatus> status;
  ui::Signal<std::string> active;
  ui::Signal<bool> open;
  RecorderSignal recorder;
};

// Equality is member by member, and probe is compared as a pointer: two hosts with the same
// settings but different Probe objects are unequal.
struct HostProps {
  std::string workspace;
  bool running = true;
  std::shared_ptr<Probe> probe;
  bool operator==(const HostProps&) const = default;
};

// Stands in for the panel around the tab: it owns the signals the tab takes as props, provides the
// context, and copies the signal handles into the probe. Through those handles a test can read the
// status or switch the active tab from outside the render.
ui::Element Host(ui::Scope& cx, const HostProps& h) {
  const MainContext& ctx = cx.use_hook<MainContext>([] { return MainContext{}; });
  cx.provide_context(ctx);
  // This value is classed as the local emulator by classify_web_jobs_storage, so the tab sees a
  // project set up for local storage.
  auto webjobs = cx.use_signal(std::string("UseDevelopmentStorage=true"));
  auto open = cx.use_signal(true);
  auto active = cx.use_signal(std::string("blob"));
  auto status = cx.use_signal(PanelStatus{});
  h.probe->status = status;
  h.probe->active = active;
  h.probe->open = open;
  h.probe->recorder = ctx.recorder;
  return ui::component(BlobTab, BlobTabProps{h.workspace, webjobs, open, active, status, h.running}, "BlobTab");
}

// Each test gets its own emulator, workspace, dialogs and probe, but nothing is mounted until the
// test calls mount(). That leaves room to put containers, blobs or template files in place before
// the tab's first listing.
class BlobTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a missing emulator is reported
    // once with its error text instead of as a row of timeouts.
    ASSERT_EQ(azurite.error(), "");
    platform::set_file_dialogs(dialogs);
  }
  // Runs after a failed SetUp or a test that never mounted too, hence the null check. Work in
  // progress gets up to 30 s to end before the tab is destroyed; the dialogs are taken away only
  // after that, as a running action may still use them.
  void TearDown() override {
    if (m)
      settle_until(
          *m, [&] { return !busy(); }, 30s);
    m.reset();
    platform::set_file_dialogs(nullptr);
    // Done for every test, though only the send test sets a port, so that no later test in the
    // process inherits it.
    override_local_broker_port(std::nullopt);
  }

  void mount(bool running = true) {
    m = Mounted::mount(Host, HostProps{workspace.path().string(), running, probe});
    m->settle();
  }
  // Judges by what is on screen: a button whose text ends in "…", or the list's fetching mark. A
  // new button with a permanent "…" label needs an exception like the file button's, or waits for
  // !busy() will time out.
  bool busy() {
    // A busy button ends in "…"; the file button's "Choose file…" is a label.
    for (auto& b : m->find_all("button"))
      if (b.text().ends_with("…") && !b.text().starts_with("📄")) return true;
    return m->find(".db-fetching").has_value();
  }
  // No status and a status with empty text both give "". The second half of the pair is the error
  // flag, which tests check separately.
  std::string status_text() const {
    const PanelStatus& st = probe->status.peek();
    return st ? st->first : std::string();
  }
  // Returns false on timeout rather than failing, so callers wrap it in ASSERT_TRUE and print the
  // status that was there instead.
  bool wait_status(const std::string& want) {
    return settle_until(
        *m, [&] { return status_text() == want; }, 30s);
  }
  // For messages whose tail comes from the emulator, the broker or the file system and is not
  // worth pinning down. It waits longer than wait_status, 60 s against 30 s.
  bool wait_status_prefix(const std::string& prefix) {
    return settle_until(
        *m, [&] { return status_text().starts_with(prefix); }, 60s);
  }
  std::string panel(const std::string& container) { return "[data-container=" + container + "]"; }
  // The whole label must match, so "🗑 Clear" is not found while the button reads "🗑 Confirm?". A
  // miss throws with the page's HTML, which fails the test and shows why, so callers need no check
  // of the result.
  El button_of(const std::string& scope, const std::string& text) {
    for (auto& b : m->find_all(scope + " button"))
      if (b.text() == text) return b;
    throw std::runtime_error("no button '" + text + "' in " + scope + ":\n" + m->html());
  }
  // Titles in page order, folder rows included: the single blob "in/a.txt" gives "in" and
  // "in/a.txt". Sizes compared with this are therefore row counts, not blob counts.
  std::vector<std::string> row_titles(const std::string& container) {
    std::vector<std::string> out;
    for (auto& r : m->find_all(panel(container) + " .blob-row")) out.push_back(r.attr("title").value_or(""));
    return out;
  }
  std::vector<std::string> recorded_tags() {
    std::vector<std::string> out;
    for (const auto& s : probe->recorder.peek().steps) out.emplace_back(step_tag(s));
    return out;
  }
  // Takes the typed text and the expected name apart, so that trimming can be tested. It waits for
  // the button's idle label as well as the new panel, since the next action needs the form free. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  void create(const std::string& typed, const std::string& name) {
    m->get(".blob-new-row input").input(typed);
    m->get(".blob-new-row button").click();
    ASSERT_TRUE(settle_until(*m, [&] {
      return m->find(panel(name)).has_value() && m->get(".blob-new-row button").text() == "+ Create";
    })) << m->html();
  }
  // There is no wait after the click: the list element must be there as soon as the click has been
  // handled. Its rows may still arrive later.
  void expand(const std::string& container) {
    m->get(panel(container) + " .blob-expand-btn").click();
    ASSERT_TRUE(m->find(panel(container) + " .blob-list").has_value());
  }

  // Members are destroyed in reverse order, so the emulator, declared first, outlives the
  // workspace, the dialogs and the tab.
  AzuritePeer azurite;
  TempDir workspace;
  // Scripted dialogs that also note the files the tab said it wrote in full.
  struct Dialogs : ScriptedFileDialogs {
    // Guards written, so saved() may be called from a thread other than the one reading the list.
    std::mutex m;
    std::vector<std::filesystem::path> written;
    void saved(const std::filesystem::path& p) override {
      std::lock_guard lock(m);
      written.push_back(p);
    }
    // Returns a copy made under the lock, so the caller can compare it while further saves come
    // in.
    std::vector<std::filesystem::path> saved_files() {
      std::lock_guard lock(m);
      return written;
    }
  };
  std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::unique_ptr<Mounted> m;
};

TEST_F(BlobTabTest, CreateImportRenameClearAreShownAndRecordedInOrder) {
  mount();
  // Has to follow mount(): the probe's recorder is assigned when Host renders.
  start_recording(probe->recorder, "blob-flow", workspace.path());
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".blob-tree .blob-empty").has_value() && !busy(); }));
  EXPECT_EQ(m->get(".blob-tree .blob-empty").text(), "No containers — create one above or click ⟳ Refresh");

  // The blanks around the typed name are dropped, so the panel is looked up as "orders".
  create("  orders  ", "orders");
  EXPECT_EQ(m->get(panel("orders") + " .blob-container-name").text(), "orders");
  EXPECT_EQ(m->get(panel("orders") + " .blob-count").text(), "empty");
  // The field is emptied after a success. After a refused name the text stays, as
  // BadNamesAndStoppedEmulator checks.
  EXPECT_EQ(m->get(".blob-new-row input").attr("value").value_or(""), "");
  EXPECT_EQ(status_text(), "");

  // The form: the typed destination stays when a file is picked.
  const fs::path file = workspace / "local" / "PAYMENT_TEST.csv";
  // The first line is 10 bytes and the second 5, newlines included, which gives the "15 B"
  // expected in the row below.
  write_file(file, "id,amount\n1,20\n");
  button_of(panel("orders"), "↑ Import").click();
  m->get(".blob-import-input").input(" payments / PAYMENT_TEST.csv ");
  // The answer is queued before the click because the dialog takes it from the script when it
  // opens.
  dialogs->push_answer(file);
  button_of(panel("orders"), "📄 Choose file…").click();
  ASSERT_TRUE(settle_until(
      *m, [&] { return m->find(".blob-import-preview") && !m->get(".blob-import-preview").text().empty(); }));
  // The preview shows the normalized name, with the blanks around each part removed, while the
  // field keeps exactly what was typed.
  EXPECT_EQ(m->get(".blob-import-preview").text(), "→ orders/payments/PAYMENT_TEST.csv");
  EXPECT_EQ(m->get(".blob-import-input").attr("value").value_or(""), " payments / PAYMENT_TEST.csv ");
  button_of(panel("orders"), "↑ Upload").click();
  // The form closes on the click itself, without waiting for the upload to end.
  EXPECT_FALSE(m->find(".blob-import-form").has_value());
  ASSERT_TRUE(wait_status("↑ orders/payments/PAYMENT_TEST.csv imported")) << status_text();
  // One blob makes two rows, as its folder gets a row of its own; the count below still says "1
  // blob". The rows are waited for separately because the status may show before the new listing
  // is in.
  ASSERT_TRUE(settle_until(*m, [&] { return row_titles("orders").size() == 2; })) << m->html();
  EXPECT_EQ(row_titles("orders"), (std::vector<std::string>{"payments", "payments/PAYMENT_TEST.csv"}));
  EXPECT_EQ(m->get(panel("orders") + " .blob-folder-row .blob-name").text(), "payments");
  EXPECT_EQ(m->get(panel("orders") + " .blob-nested-row .blob-size").text(), "15 B");
  EXPECT_EQ(m->get(panel("orders") + " .blob-count").text(), "1 blob");

  m->get(panel("orders") + " .blob-rename-btn").click();
  EXPECT_EQ(m->get(".blob-rename-input").attr("value").value_or(""), "payments");
  m->get(".blob-rename-input").input("in");
  m->get(panel("orders") + " button[title=\"Apply rename\"]").click();
  // "payments" has no parent folder, so the typed "in" is the whole destination. For "a/b" the
  // same text would give "a/in".
  ASSERT_TRUE(wait_status("✏️ payments → in (1 blob(s) moved)")) << status_text();
  ASSERT_TRUE(settle_until(*m, [&] {
    return row_titles("orders") == std::vector<std::string>{"in", "in/PAYMENT_TEST.csv"};
  })) << m->html();

  button_of(panel("orders"), "🗑 Clear").click();
  // Clearing takes two clicks. The lookup throws unless the first one has already turned the label
  // into "🗑 Confirm?".
  button_of(panel("orders"), "🗑 Confirm?").click();
  ASSERT_TRUE(wait_status("🗑 orders: 1 blob(s) deleted")) << status_text();
  // Read without waiting, so the container must already show as empty when the final status
  // appears.
  EXPECT_EQ(m->get(panel("orders") + " .blob-count").text(), "empty");
  EXPECT_EQ(m->get(panel("orders") + " .blob-list .blob-empty").text(), "Container is empty");

  EXPECT_EQ(recorded_tags(),
            (std::vector<std::string>{"create_container", "upload_file", "rename_folder", "clear_container"}));
  const auto& steps = probe->recorder.peek().steps;
  EXPECT_EQ(std::get<CreateContainer>(steps[0]).container, "orders");
  const auto& upload = std::get<UploadFile>(steps[1]);
  EXPECT_EQ(upload.blob_name, "payments/PAYMENT_TEST.csv");
  // The step names the file under .corvane/fixtures, not the local/ path that was picked, so the
  // recording does not depend on where the file lay.
  EXPECT_EQ(upload.file, ".corvane/fixtures/PAYMENT_TEST.csv");
  EXPECT_EQ(std::get<RenameFolder>(steps[2]), (RenameFolder{"orders", "payments", "in"}));
}

TEST_F(BlobTabTest, BadNamesAndStoppedEmulator) {
  mount();
  ASSERT_TRUE(settle_until(*m, [&] { return !busy() && m->find(".blob-tree .blob-empty"); }));
  m->get(".blob-new-row input").input("   ");
  // A name of blanks only counts as empty and can't be submitted.
  EXPECT_TRUE(m->get(".blob-new-row button").attr("disabled").has_value());
  m->get(".blob-new-row input").input("My.Container");
  // Enter submits the form as the button does, so the name check has to hold on this way in too.
  m->get(".blob-new-row input").fire("keydown", ui::Event{.key = "Enter"});
  ASSERT_TRUE(wait_status_prefix("Create container failed: "));
  EXPECT_EQ(status_text(),
            "Create container failed: Container names can't contain dots — only lowercase letters, digits, and "
            "hyphens. Try 'my-container'.");
  EXPECT_TRUE(probe->status.peek()->second);
  EXPECT_EQ(m->get(".blob-new-row input").attr("value").value_or(""), "My.Container");

  // A second tab with its own Probe, so the first one's handles are not replaced. With the
  // emulator stopped, the notice takes the place of both the refresh button and the create row.
  auto offline = Mounted::mount(Host, HostProps{workspace.path().string(), false, std::make_shared<Probe>()});
  offline->settle();
  EXPECT_EQ(offline->get(".blob-offline").text(), "⚠ Start Azurite to manage local storage");
  EXPECT_FALSE(offline->find(".db-section-title-right button").has_value());
  EXPECT_FALSE(offline->find(".blob-new-row").has_value());
}

TEST_F(BlobTabTest, ExpandedContainersAreListedAgainEveryThreeSeconds) {
  // Made directly in the emulator, past the tab, as another program would do it. The tab can learn
  // of such changes only by listing.
  ASSERT_TRUE(create_container("incoming"));
  ASSERT_TRUE(create_container("quiet"));
  mount();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(panel("quiet")).has_value() && !busy(); })) << m->html();
  expand("incoming");
  ASSERT_TRUE(upload_blob("incoming", "drop/a.json", "{}"));
  ASSERT_TRUE(upload_blob("quiet", "b.json", "{}"));
  // Moves the test clock, not real time. The listing it sets off is real, so its result still has
  // to be waited for.
  m->advance(3s);
  ASSERT_TRUE(settle_until(*m, [&] { return row_titles("incoming").size() == 2; })) << m->html();
  EXPECT_EQ(row_titles("incoming"), (std::vector<std::string>{"drop", "drop/a.json"}));
  // A collapsed container keeps its count until the list is fetched again.
  EXPECT_EQ(m->get(panel("quiet") + " .blob-count").text(), "empty");

  // Hidden tab: nothing is listed.
  probe->active.set("sql");
  ASSERT_TRUE(upload_blob("incoming", "drop/b.json", "{}"));
  m->advance(3s);
  // The condition is never true, so this waits out the full 300 ms and gives an unwanted listing
  // time to arrive. The result is ignored on purpose.
  settle_until(
      *m, [&] { return false; }, 300ms);
  EXPECT_EQ(row_titles("incoming").size(), 2u);
  // Back on the tab: the whole list is fetched again.
  probe->active.set("blob");
  // Three rows: the folder "drop" and its two files. The blob added while the tab was hidden shows
  // up without the clock being moved.
  ASSERT_TRUE(settle_until(*m, [&] { return row_titles("incoming").size() == 3; })) << m->html();
  EXPECT_EQ(m->get(panel("quiet") + " .blob-count").text(), "1 blob");
}

TEST_F(BlobTabTest, ALargeExpandedContainerIsListedAgainOnlyAtTheSlowerPeriod) {
  ASSERT_TRUE(create_container("big"));
  ASSERT_TRUE(create_container("small"));
  // Somewhat above the limit, so "big" counts as large from its first listing on.
  const std::size_t large = kLargeContainerBlobs + 20;
  std::vector<BlobUpload> blobs;
  for (std::size_t i = 0; i < large; ++i) blobs.push_back({fmt::format("b{:04}.txt", i), "x"});
  ASSERT_TRUE(upload_blobs("big", blobs).failures.empty());
  mount();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(panel("small")).has_value() && !busy(); })) << m->html();
  expand("big");
  expand("small");
  ASSERT_EQ(m->get(panel("big") + " .blob-count").text(), fmt::format("{} blobs", large));
  auto count_of = [&](const std::string& c) { return m->get(panel(c) + " .blob-count").text(); };
  // One pass of the relist loop, from its sleep to its next: the loop sleeps only once the
  // pass's listings are in, so the clock is moved only while it sleeps (the tab's only
  // timer), and never again before the pass has ended.
  auto asleep = [] { return ui::Clock::next_deadline().has_value(); };
  auto pass = [&] {
    // Returns false if the loop is not asleep in time, both before and after the clock is moved,
    // so a stuck listing fails the caller's ASSERT.
    if (!settle_until(*m, asleep)) return false;
    m->advance(kRelistEvery);
    return settle_until(*m, asleep);
  };

  // Every pass lists "small"; the first pass to see "big" that large lists it no more
  // for 30 s (its listing came with the refresh a moment ago).
  ASSERT_TRUE(upload_blob("big", "new-1.txt", "x"));
  ASSERT_TRUE(upload_blob("small", "a.txt", "x"));
  ASSERT_TRUE(pass());
  EXPECT_EQ(count_of("small"), "1 blob");
  // With periods of 3 s and 30 s, this makes nine passes, 3 to 27 s after the one that found "big"
  // large. The pass after the loop is the one at 30 s, where "big" is due.
  for (auto waited = kRelistEvery; waited < kLargeRelistEvery; waited += kRelistEvery) {
    ASSERT_TRUE(pass());
    ASSERT_EQ(count_of("big"), fmt::format("{} blobs", large)) << "listed again after " << waited.count() << " s";
  }
  // The new blob in "small" proves that the pass really listed something, so the count of "big"
  // can't be right merely because nothing ran.
  ASSERT_TRUE(upload_blob("small", "b.txt", "x"));
  ASSERT_TRUE(pass());
  EXPECT_EQ(count_of("small"), "2 blobs");
  EXPECT_EQ(count_of("big"), fmt::format("{} blobs", large + 1));
  // And then again 30 s later, not before.
  ASSERT_TRUE(upload_blob("big", "new-2.txt", "x"));
  ASSERT_TRUE(pass());
  EXPECT_EQ(count_of("big"), fmt::format("{} blobs", large + 1));

  // ⟳ lists it at once, whatever the period.
  button_of(".db-section", "⟳ Refresh").click();
  ASSERT_TRUE(settle_until(*m, [&] { return count_of("big") == fmt::format("{} blobs", large + 2); }))
      << count_of("big");
}

TEST_F(BlobTabTest, ClearDeletesInBatchesAndCountsAsItGoes) {
  ASSERT_TRUE(create_container("bulk"));
  // Two full batches and a rest of 70, so two progress texts can appear before the final one.
  const std::size_t total = 2 * kClearBatch + 70;
  std::vector<BlobUpload> blobs;
  for (std::size_t i = 0; i < total; ++i) blobs.push_back({fmt::format("b/{:04}.txt", i), "x"});
  ASSERT_TRUE(upload_blobs("bulk", blobs).failures.empty());
  mount();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(panel("bulk")).has_value() && !busy(); }));
  button_of(panel("bulk"), "🗑 Clear").click();
  button_of(panel("bulk"), "🗑 Confirm?").click();
  // Every status shown on the way, in order.
  std::vector<std::string> seen;
  const std::string end = fmt::format("🗑 bulk: {} blob(s) deleted", total);
  ASSERT_TRUE(settle_until(
      *m,
      [&] {
        const std::string now = status_text();
        // Only changes are noted, since the condition runs many times while one status stands.
        if (!now.empty() && (seen.empty() || seen.back() != now)) seen.push_back(now);
        return now == end;
      },
      60s));
  const std::vector<std::string> counts{fmt::format("🗑 bulk: {}/{} deleted…", kClearBatch, total),
                                        fmt::format("🗑 bulk: {}/{} deleted…", 2 * kClearBatch, total)};
  // The last entry is the final status and is left out. Polling can miss a short-lived text, so
  // each one seen must be an expected one, but not all expected ones need be seen.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i)
    EXPECT_TRUE(std::ranges::find(counts, seen[i]) != counts.end()) << seen[i];
  // Asks the emulator itself, so the test does not rely on what the tab claims.
  auto left = list_blobs("bulk");
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(BlobTabTest, AContainerBeingClearedIsNotListedAgainUntilItsClearEnds) {
  ASSERT_TRUE(create_container("bulk"));
  // A third full batch keeps deletes going after the first progress text, which leaves time to
  // move the clock in the middle of the clear.
  const std::size_t total = 3 * kClearBatch + 70;
  std::vector<BlobUpload> blobs;
  for (std::size_t i = 0; i < total; ++i) blobs.push_back({fmt::format("b/{:04}.txt", i), "x"});
  ASSERT_TRUE(upload_blobs("bulk", blobs).failures.empty());
  mount();
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(panel("bulk")).has_value() && !busy(); }));
  expand("bulk");
  // The tab groups the digits of large counts, so the expected text goes through the same helper.
  const std::string full = fmt::format("{} blobs", ui::grouped_count(total));
  ASSERT_EQ(m->get(panel("bulk") + " .blob-count").text(), full);
  button_of(panel("bulk"), "🗑 Clear").click();
  button_of(panel("bulk"), "🗑 Confirm?").click();
  // Every count the container shows from the confirm on. The relist's timer is moved
  // once the deletes are under way, so that a listing then would show fewer blobs.
  std::vector<std::string> counts;
  auto note = [&] {
    const std::string now = m->get(panel("bulk") + " .blob-count").text();
    if (counts.empty() || counts.back() != now) counts.push_back(now);
  };
  const std::string end = fmt::format("🗑 bulk: {} blob(s) deleted", total);
  ASSERT_TRUE(settle_until(
      *m,
      [&] {
        note();
        // The "…" matters: progress texts end in "deleted…" and the final one in "deleted", so
        // this stops only while the clear is under way.
        return status_text().ends_with("deleted…");
      },
      60s))
      << status_text();
  m->advance(3s);
  ASSERT_TRUE(settle_until(
      *m,
      [&] {
        note();
        return status_text() == end;
      },
      60s))
      << status_text();
  // Exactly two values: a listing taken part way would have put a smaller count between them.
  EXPECT_EQ(counts, (std::vector<std::string>{full, "empty"}));
}

TEST_F(BlobTabTest, SendOfAMatchingFileGoesToTheQueueAndIsRecorded) {
  // The named group feeds the body: for PAYMENT_TEST.csv, kind is "TEST". The pattern is anchored
  // at the start, yet matches a blob inside "in/" because only the last part of the name is tried.
  write_file(workspace / ".corvane/message-templates/payment.json",
             R"({"name": "payment", "queue": "payments", "match": "^PAYMENT_(?<kind>[A-Z]+)\\.csv$",
                 "body": {"file": "{{filename}}", "kind": "{{kind}}", "env": "{{env}}", "at": "{{blobEndpoint}}"}})");
  write_file(workspace / ".corvane/message-templates/stray.json",
             R"({"name": "stray", "queue": "q", "match": "^STRAY", "body": {"file": "{{filename}}"}})");
  TempDir broker_dir;
  const fs::path record = broker_dir / "record.jsonl";
  // The broker knows the queue "payments" alone, which is what makes the later send to "q" fail.
  // Its port is set as the override before anything is sent.
  AmqpBroker broker("payments", "", record);
  override_local_broker_port(broker.port);
  ASSERT_TRUE(create_container("orders"));
  ASSERT_TRUE(upload_blob("orders", "in/PAYMENT_TEST.csv", "x"));
  ASSERT_TRUE(upload_blob("orders", "STRAY.txt", "x"));
  ASSERT_TRUE(upload_blob("orders", "notes.txt", "x"));
  mount();
  start_recording(probe->recorder, "send", workspace.path());
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(panel("orders")).has_value() && !busy(); }));
  expand("orders");
  // Two buttons for three blobs: notes.txt matches no template, and neither does the folder row
  // "in".
  ASSERT_TRUE(settle_until(*m, [&] { return m->find_all(".blob-event-btn").size() == 2; })) << m->html();
  EXPECT_EQ(m->get("[title=\"in/PAYMENT_TEST.csv\"] .blob-event-btn").attr("title").value_or(""),
            "Send \"payment\" event for this file to payments");
  EXPECT_FALSE(m->find("[title=\"notes.txt\"] .blob-event-btn").has_value());

  m->get("[title=\"in/PAYMENT_TEST.csv\"] .blob-event-btn").click();
  ASSERT_TRUE(wait_status_prefix("✅")) << status_text();
  EXPECT_EQ(status_text(), "✅ Sent 'payment' for PAYMENT_TEST.csv → payments");
  // The broker writes its record on its own, so the file may appear or fill later than the tab's
  // status.
  ASSERT_TRUE(settle_until(*m, [&] { return fs::exists(record) && !read_file(record).empty(); }));
  const std::string lines = read_file(record);
  // One line per message, so a single newline means the click sent exactly one.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  const Json sent = parse_json_or_null(lines.substr(0, lines.find('\n')));
  EXPECT_EQ(sent["queue"], "payments");
  EXPECT_EQ(sent["properties"]["content-type"], "application/json");
  const Json body = parse_json_or_null(sent["data"][0].get<std::string>());
  // The endpoint is the emulator's the tab lists.
  EXPECT_EQ(
      body,
      (Json{
          {"file", "PAYMENT_TEST.csv"}, {"kind", "TEST"}, {"env", "DEV"}, {"at", azurite_client_settings().base_url}}));
  ASSERT_EQ(recorded_tags(), (std::vector<std::string>{"send_message"}));
  const auto& step = std::get<SendMessage>(probe->recorder.peek().steps[0]);
  EXPECT_EQ(step.queue, "payments");
  EXPECT_EQ(step.content_type, "application/json");
  EXPECT_EQ(parse_json_or_null(step.body), body);

  // A queue the broker does not know.
  m->get("[title=\"STRAY.txt\"] .blob-event-btn").click();
  ASSERT_TRUE(wait_status_prefix("Send to q failed: ")) << status_text();
  EXPECT_TRUE(probe->status.peek()->second);
  // Still the one step from before: a failed send adds nothing to the recording.
  EXPECT_EQ(recorded_tags().size(), 1u);
}

TEST_F(BlobTabTest, DownloadsAndFolderUploadsSayWhenTheyFail) {
  ASSERT_TRUE(create_container("orders"));
  ASSERT_TRUE(upload_blob("orders", "in/a.txt", "hello"));
  mount();
  start_recording(probe->recorder, "download", workspace.path());
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(panel("orders")).has_value() && !busy(); }));
  expand("orders");
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(".blob-dl-btn").has_value(); }));

  // Into a folder that is gone: the error shows, nothing is recorded.
  dialogs->push_answer(workspace / "gone" / "a.txt");
  m->get(".blob-dl-btn").click();
  ASSERT_TRUE(wait_status_prefix("❌ download: ")) << status_text();
  EXPECT_TRUE(probe->status.peek()->second);
  EXPECT_TRUE(recorded_tags().empty());
  EXPECT_TRUE(dialogs->saved_files().empty()) << "a failed download is handed on to nobody";
  // The save dialog offers only the last part of the blob's name, "a.txt" for "in/a.txt".
  ASSERT_EQ(dialogs->calls().back().kind, ScriptedFileDialogs::Kind::SaveFile);
  EXPECT_EQ(dialogs->calls().back().request.default_name, "a.txt");

  // Dismissed: silent, and the button is back.
  probe->status.set(std::nullopt);
  // No answer is queued this time, which the scripted dialog treats as dismissed. The status was
  // cleared just before, so the old error can't be mistaken for a new one.
  m->get(".blob-dl-btn").click();
  ASSERT_TRUE(settle_until(*m, [&] { return m->get(".blob-dl-btn").text() == "↓"; }));
  EXPECT_EQ(status_text(), "");

  // Inside the recording's folder: recorded relative to it.
  fs::create_directories(workspace / "out");
  dialogs->push_answer(workspace / "out" / "a.txt");
  m->get(".blob-dl-btn").click();
  ASSERT_TRUE(settle_until(*m, [&] { return !recorded_tags().empty(); }));
  EXPECT_EQ(read_file(workspace / "out" / "a.txt"), "hello");
  EXPECT_EQ(dialogs->saved_files(), (std::vector<std::filesystem::path>{workspace / "out" / "a.txt"}));
  // The blob keeps its full name, while the target is stored relative to the workspace with "/"
  // between the parts.
  EXPECT_EQ(std::get<DownloadBlob>(probe->recorder.peek().steps[0]), (DownloadBlob{"orders", "in/a.txt", "out/a.txt"}));

  // A folder upload of a file that can't be read.
  dialogs->push_answer(workspace / "missing.csv");
  m->get(".blob-folder-upload-btn").click();
  ASSERT_TRUE(wait_status_prefix("❌ upload: ")) << status_text();
  // And one that works lands in the folder.
  write_file(workspace / "report.csv", "r");
  dialogs->push_answer(workspace / "report.csv");
  m->get(".blob-folder-upload-btn").click();
  ASSERT_TRUE(settle_until(*m, [&] { return row_titles("orders").size() == 3; })) << m->html();
  EXPECT_EQ(row_titles("orders"), (std::vector<std::string>{"in", "in/a.txt", "in/report.csv"}));
  // The download and this upload make two; the upload that failed before it was not recorded.
  ASSERT_TRUE(settle_until(*m, [&] { return recorded_tags().size() == 2; }));
  EXPECT_EQ(recorded_tags()[1], "upload_file");
}

TEST_F(BlobTabTest, AClearThatFailsPartWayShowsWhatIsLeft) {
  ASSERT_TRUE(create_container("mixed"));
  ASSERT_TRUE(upload_blob("mixed", "held.txt", "h"));
  ASSERT_TRUE(upload_blob("mixed", "loose.txt", "l"));
  // A leased blob can't be deleted without its lease id, so held.txt stays while loose.txt goes.
  // That gives a clear that fails for one of two blobs.
  ASSERT_TRUE(lease_blob("mixed", "held.txt"));
  mount();
  start_recording(probe->recorder, "clear", workspace.path());
  ASSERT_TRUE(settle_until(*m, [&] { return m->find(panel("mixed")).has_value() && !busy(); }));
  expand("mixed");
  EXPECT_EQ(row_titles("mixed"), (std::vector<std::string>{"held.txt", "loose.txt"}));
  button_of(panel("mixed"), "🗑 Clear").click();
  button_of(panel("mixed"), "🗑 Confirm?").click();
  ASSERT_TRUE(wait_status_prefix("❌ mixed: Deleted 1/2 — 1 failed. First error: ")) << status_text();
  EXPECT_TRUE(probe->status.peek()->second);
  // The blob that did go is no longer shown; nothing is recorded.
  ASSERT_TRUE(settle_until(*m, [&] { return row_titles("mixed") == std::vector<std::string>{"held.txt"}; }))
      << m->html();
  // A clear is recorded only when it went through whole, even though one blob is gone here.
  EXPECT_TRUE(recorded_tags().empty());
  // Finding the button by this label also shows that it has left its confirm and busy states, so
  // the clear can be tried again.
  EXPECT_EQ(button_of(panel("mixed"), "🗑 Clear").attr("disabled"), std::nullopt);
}

}  // namespace
