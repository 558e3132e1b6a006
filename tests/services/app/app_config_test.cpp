/*
 * Checks how the application's settings are parsed, written, updated and protected on disk. The
 * parsing tests work on text alone, while the fixture points XDG_CONFIG_HOME at a temporary
 * folder, so that loads and saves go to a file the test controls. Two rules run through the file
 * tests: settings that can't be read load as empty, and a save first moves such a file aside, or
 * refuses to save when it can't. Notices about this gather in shared state and are removed by
 * taking them, so tests empty them before counting. The last tests run saves and updates from
 * several threads at once.
 */
#include "services/app/app_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/fs.h"
#include "app/startup.h"
#include "support/test_support.h"

namespace corvane {
namespace fs = std::filesystem;
using testing::TempDir;

class AppConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before the variable is changed, because the pointer from getenv may not
    // survive the setenv below.
    old_ = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    // Throws away notices left by earlier tests in the same process, which would otherwise be
    // counted by this one.
    take_app_config_notices();
  }
  void TearDown() override {
    // A variable that was unset before is removed again and not left as an empty string, as the
    // two are different states.
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  // Spelled out here and not taken from app_config_path(), so that the first test can compare the
  // two.
  fs::path file() const { return dir_.path() / "corvane" / "config.json"; }
  TempDir dir_;
  std::optional<std::string> old_;
};

TEST_F(AppConfigStore, MissingFileReadsEmptyAndEmptySaveWritesTwoKeys) {
  EXPECT_EQ(app_config_path(), file());
  EXPECT_EQ(load_app_config(), AppConfig{});
  // The folder for the file doesn't exist yet in this test, so the save has to create it too.
  save_app_config(AppConfig{});
  // Only the two required keys are written; the optional maps are left out when empty. The
  // unqualified read_file returns a result that must be dereferenced, unlike testing::read_file
  // used further down, which gives the text itself.
  EXPECT_EQ(*read_file(file()), "{\n  \"recent_dirs\": [],\n  \"workspace_links\": {}\n}");
}

TEST(AppConfigParse, TextsThatReadAsEmptySettings) {
  // Parsing is all or nothing: one bad value anywhere rejects the whole text, and no partly filled
  // settings come back. Graph preferences may be absent, but an explicit null for them is an
  // error.
  const char* bad[] = {
      "{}",                                                                             // required key missing
      "{\"recent_dirs\":[],\"workspace_links\":{\"/w\":{\"resource_group\":\"rg\"}}}",  // link without subscription
      "\xEF\xBB\xBF{\"recent_dirs\":[],\"workspace_links\":{}}",                        // byte-order mark
      "{\"recent_dirs\":[],\"recent_dirs\":[],\"workspace_links\":{}}",                 // repeated struct key
      "{\"recent_dirs\":[],\"workspace_links\":{\"/w\":{\"subscription_id\":\"s\",\"subscription_id\":\"t\",\"resource_group\":\"r\"}}}",
      "{\"recent_dirs\":[1],\"workspace_links\":{}}",  // wrong type
      "{\"recent_dirs\":null,\"workspace_links\":{}}",
      "{\"recent_dirs\":[],\"workspace_links\":{},\"graph_prefs\":null}",
      "{\"recent_dirs\":[],\"workspace_links\":{}} x",        // trailing text
      "{\"recent_dirs\":[],\"workspace_links\":{}, }",        // trailing comma
      "{\"recent_dirs\":[] /* c */,\"workspace_links\":{}}",  // comment
      "{\"recent_dirs\":[\"\xff\"],\"workspace_links\":{}}",  // not UTF-8
      "",
  };
  for (const char* t : bad) EXPECT_FALSE(parse_app_config(t)) << t;
}

TEST(AppConfigParse, MapsKeepTheLaterValueAndUnknownKeysAreSkipped) {
  // Repeated keys are treated by where they stand. In a map such as workspace_links or
  // last_payloads the later entry wins, so "/w" ends with "s2". Inside an unknown key they are
  // skipped with the rest, while a repeated field of a known record is refused, as the test above
  // shows.
  auto cfg = parse_app_config(R"({"extra": {"a": 1, "a": 2}, "recent_dirs": ["C:\\x"],
    "workspace_links": {"/w": {"subscription_id": "s1", "resource_group": "r", "tenant_id": null, "colour": 3},
                        "/w": {"subscription_id": "s2", "resource_group": "r"}},
    "graph_prefs": {"/w": {"excluded_nodes": ["b", "a", "b"]}},
    "last_payloads": {"/w": {"wf": "{}", "wf": "{\"x\":1}"}}})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->recent_dirs, std::vector<std::string>{"C:\\x"});
  EXPECT_EQ(cfg->workspace_links.at("/w").subscription_id, "s2");
  // The nodes are a set, so the repeated "b" is dropped and the order in the file is lost.
  EXPECT_EQ(cfg->graph_prefs.at("/w").excluded_nodes, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(cfg->last_payloads.at("/w").at("wf"), "{\"x\":1}");
}

TEST(AppConfigParse, LinkOptionalsRoundTripAsTheFileFormatSays) {
  auto cfg = parse_app_config(R"({"recent_dirs": [], "workspace_links": {"C:\\Proj": {
      "subscription_id": "sub", "resource_group": "rg", "tenant_id": null}}})");
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->workspace_links.at("C:\\Proj").tenant_id);
  // Empty optionals are written in two ways: the app name and the namespace appear as null, while
  // the tenant is left out, even though the input had it as null. The text is compared exactly, so
  // key order and indentation are fixed as well.
  EXPECT_EQ(serialize_app_config(*cfg), "{\n  \"recent_dirs\": [],\n  \"workspace_links\": {\n    \"C:\\\\Proj\": {\n"
                                        "      \"subscription_id\": \"sub\",\n      \"resource_group\": \"rg\",\n"
                                        "      \"logic_app_name\": null,\n      \"sb_namespace\": null\n    }\n  }\n}");
}

TEST(AppConfigParse, FullRecordRoundTrips) {
  AppConfig cfg;
  cfg.recent_dirs = {"/home/u/Åre", "/tmp/w"};
  // Filled by position, so a field added in the middle of the link would shift these values. Each
  // one is different, which makes two swapped fields show up.
  cfg.workspace_links["/home/u/Åre"] = {"s", "r", "t", "la", "ns", "org", "proj"};
  cfg.workspace_links["/home/u/åre"] = {"s2", "r2", {}, {}, {}, {}, {}};  // keys differ by case only
  cfg.graph_prefs["/tmp/w"] = {"chain-1", {"x"}};
  cfg.graph_prefs["/tmp/w/"] = {};  // a trailing separator makes another workspace
  cfg.last_payloads["/tmp/w"]["orders"] = "{\"id\": \"ü\"}";
  auto text = serialize_app_config(cfg);
  EXPECT_NE(text.find("Åre"), std::string::npos) << "non-ASCII is written as UTF-8";
  // An entry with nothing in it is kept as an empty object. Dropping it would lose the key, and
  // the comparison below would fail.
  EXPECT_NE(text.find("\"/tmp/w/\": {}"), std::string::npos);
  EXPECT_EQ(parse_app_config(text), cfg);
}

TEST(AppConfigRecent, KeepsFiveNewestWithoutRepeats) {
  AppConfig cfg;
  // Each addition goes to the front, so the list now reads e, d, c, b, a. Adding "f" makes six and
  // pushes out "a", the oldest.
  for (const char* d : {"a", "b", "c", "d", "e"}) add_recent_dir(cfg, d);
  add_recent_dir(cfg, "f");
  EXPECT_EQ(cfg.recent_dirs, (std::vector<std::string>{"f", "e", "d", "c", "b"}));
  // A folder already in the list moves to the front and isn't added twice, so the length stays at
  // five and nothing drops out.
  add_recent_dir(cfg, "c");
  EXPECT_EQ(cfg.recent_dirs, (std::vector<std::string>{"c", "f", "e", "d", "b"}));
}

TEST_F(AppConfigStore, UnreadableFileIsKeptAsideBeforeASave) {
  fs::create_directories(file().parent_path());
  testing::write_file(file(), "{\"recent_dirs\": [\"/w\"], oops");
  EXPECT_EQ(load_app_config(), AppConfig{});
  AppConfig cfg;
  add_recent_dir(cfg, "/new");
  // The save looks at the file it is about to replace. This one isn't valid, so it is renamed with
  // a marker in its name before the new settings are written.
  save_app_config(cfg);
  EXPECT_EQ(load_app_config(), cfg);
  int aside = 0;
  for (const auto& e : fs::directory_iterator(file().parent_path())) {
    if (e.path().filename().string().starts_with("config.json.unreadable-")) {
      ++aside;
      // The kept file must match the broken text byte for byte, so the user can still recover what
      // was in it.
      EXPECT_EQ(testing::read_file(e.path()), "{\"recent_dirs\": [\"/w\"], oops");
    }
  }
  EXPECT_EQ(aside, 1);
  auto n = take_app_config_notices();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(n[0].starts_with("⚠ ")) << n[0];
  // A readable file is simply replaced, with nothing kept aside.
  save_app_config(AppConfig{});
  EXPECT_TRUE(take_app_config_notices().empty());
}

// An update judges the settings it read: what it could not read is kept aside even when
// the file reads well by the time of the save (a transient failure, an editor's save in
// between), rather than read again and written over with settings it never started from.
TEST_F(AppConfigStore, UpdateKeepsAsideWhatItCouldNotReadEvenIfItReadsWellLater) {
  fs::create_directories(file().parent_path());
  testing::write_file(file(), "{\"recent_dirs\": [\"/w\"], oops");
  const std::string later = "{\"recent_dirs\": [\"/mine\"], \"workspace_links\": {}}";
  // The callback runs between the update's read and its save, so writing the file here puts a
  // valid version exactly in that gap. The update still works from the empty settings it began
  // with.
  const AppConfig cfg = update_app_config([&](AppConfig& c) {
    testing::write_file(file(), later);
    add_recent_dir(c, "/new");
  });
  EXPECT_EQ(cfg.recent_dirs, std::vector<std::string>{"/new"});
  int aside = 0;
  for (const auto& e : fs::directory_iterator(file().parent_path())) {
    if (!e.path().filename().string().starts_with("config.json.unreadable-")) continue;
    ++aside;
    // What is kept aside is the file as it stood at the save, so "/mine" is still there and not
    // lost under the new settings.
    EXPECT_EQ(testing::read_file(e.path()), later);
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(load_app_config(), cfg);
  EXPECT_EQ(take_app_config_notices().size(), 1u);
}

TEST_F(AppConfigStore, FileThatCannotBeOpenedIsKeptAsideWithItsMode) {
  fs::create_directories(file().parent_path());
  testing::write_file(file(), "{\"recent_dirs\": [\"/mine\"], \"workspace_links\": {}}");
  fs::permissions(file(), fs::perms::none);
  // Root can read a file whatever its mode, so the save has to run without those rights to meet
  // the failure. The body reports its result by return code: 0 for the expected notice, 2 for
  // anything else.
  const int rc = testing::run_unprivileged(dir_.path(), [] {
    take_startup_notices();
    AppConfig cfg;
    add_recent_dir(cfg, "/new");
    save_app_config(cfg);
    auto console = take_startup_notices();
    if (console.size() != 1 || !console[0].starts_with("⚠ ") || console[0].find("kept it as") == std::string::npos)
      return 2;
    return 0;
  });
  ASSERT_EQ(rc, 0);
  int aside = 0;
  for (const auto& e : fs::directory_iterator(file().parent_path())) {
    if (!e.path().filename().string().starts_with("config.json.unreadable-")) continue;
    ++aside;
    EXPECT_EQ(testing::read_file(e.path()), "{\"recent_dirs\": [\"/mine\"], \"workspace_links\": {}}");
    // Moving the file must not open it up: it still has no permission bits under its new name.
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::none);
  }
  EXPECT_EQ(aside, 1);
  auto saved = parse_app_config(testing::read_file(file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->recent_dirs, (std::vector<std::string>{"/new"}));
}

TEST_F(AppConfigStore, SaveIsRefusedWhenTheUnreadableFileCannotBeMovedAside) {
  // A shared sticky folder: the user may add files but not move another user's file.
  const fs::path folder = file().parent_path();
  fs::create_directories(folder);
  testing::write_file(file(), "not settings");
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  const bool as_root = ::geteuid() == 0;
  // The sticky bit doesn't stop the folder's own owner from moving files. When the test isn't run
  // by root, it removes the write permission from the folder instead.
  if (!as_root) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const int rc = testing::run_unprivileged({}, [] {
    take_startup_notices();
    save_app_config(AppConfig{});
    auto console = take_startup_notices();
    if (console.size() != 1 || console[0].find("settings not saved") == std::string::npos) return 2;
    return 0;
  });
  // Restored before the checks, since listing the folder and cleaning it up afterwards need these
  // rights.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(testing::read_file(file()), "not settings");
  // The original is the only entry, so the refused save left neither a copy nor a partly written
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(AppConfigStore, RacingSavesLeaveAValidFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        AppConfig cfg;
        add_recent_dir(cfg, "/w" + std::to_string(t) + "-" + std::to_string(i));
        // The length differs by thread, from 1000 to 1003 characters, so that the threads' files
        // differ in size as well as in content.
        cfg.last_payloads["/w"]["wf"] = std::string(1000 + t, 'x');
        save_app_config(cfg);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto cfg = parse_app_config(*read_file(file()));
  ASSERT_TRUE(cfg);
  // Each save replaces the whole file with a record holding one folder, so the last one wins and
  // nothing is merged. Keeping changes from several writers takes the update functions, tested
  // next.
  EXPECT_EQ(cfg->recent_dirs.size(), 1u);
}

TEST_F(AppConfigStore, ConcurrentLinkWritersKeepEveryChange) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        // Three threads change different fields of one link, and each update must start from the
        // latest saved state. If two read the same version, the later save would undo the other's
        // field.
        update_workspace_link("/ws", [&](WorkspaceLink& l) {
          if (t == 0) l.tenant_id = "t" + std::to_string(i);
          if (t == 1) l.sb_namespace = "ns" + std::to_string(i);
          if (t == 2) l.devops_org = "org" + std::to_string(i);
        });
        if (t == 3) update_workspace_link("/ws" + std::to_string(i), [](WorkspaceLink& l) { l.resource_group = "rg"; });
      }
    });
  }
  for (auto& th : threads) th.join();
  const AppConfig cfg = load_app_config();
  // One entry for "/ws" and 25 from the fourth thread, "/ws0" to "/ws24", make 26. A smaller
  // number would mean that an update was lost.
  EXPECT_EQ(cfg.workspace_links.size(), 26u);
  const WorkspaceLink& l = cfg.workspace_links.at("/ws");
  EXPECT_EQ(l.tenant_id, "t24");
  EXPECT_EQ(l.sb_namespace, "ns24");
  EXPECT_EQ(l.devops_org, "org24");
  // The update created this link without a subscription. The required field is saved as an empty
  // string, so the file still loads, while an optional that was never set stays absent.
  EXPECT_EQ(l.subscription_id, "");
  EXPECT_EQ(l.logic_app_name, std::nullopt);
}

}  // namespace corvane
