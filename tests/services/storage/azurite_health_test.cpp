#include "services/storage/azurite_health.h"
#include "support/unprivileged.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "azurite_peer.h"
#include "support/test_support.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

TEST(AzuriteNoise, RoutineTableRequests) {
  const std::string base = "127.0.0.1 - - [15/Dec/2025:09:05:03 +0000] \"GET /devstoreaccount1/flowa1b2histories()";
  const std::pair<std::string, bool> cases[] = {
      {base + " HTTP/1.1\" 200 -", true},
      {base + " HTTP/1.1\" 404 -", false},
      {base + " HTTP/1.1\" 200 512", false},
      {"\"PUT /devstoreaccount1/jobdefinitions HTTP/1.1\" 201 -", true},
      {"\"DELETE /devstoreaccount1/x/flows(PartitionKey='a') HTTP/1.1\" 204 -", true},
      {"\"DELETE /devstoreaccount1/x/flows(PartitionKey='a') HTTP/1.0\" 204 -", false},
      {"\"GET /devstoreaccount1/Tables HTTP/1.1\" 200 -", false},
      {" 200 -", false},
      {"", false},
  };
  for (const auto& [line, noise] : cases) EXPECT_EQ(is_azurite_flow_table_noise(line), noise) << line;
}

TEST(AzuriteDataDir, UnderTheUsersDataFolder) {
  testing::ScopedEnv data{"XDG_DATA_HOME", "/home/someone/.local/share"};
  testing::ScopedEnv temp{"TMPDIR", "/tmp"};
  EXPECT_EQ(azurite_data_dir(), std::filesystem::path("/home/someone/.local/share/Corvane/azurite"));
}

Json collections_of(std::initializer_list<const char*> names) {
  Json doc = Json::object();
  doc["collections"] = Json::array();
  for (const char* n : names) doc["collections"].push_back(Json{{"name", n}});
  return doc;
}

TEST(AzuriteRepair, SiteIdentities) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {Json{{"name", "devstoreaccount1$flowa1b2c3jobtriggers"}}, "flowa1b2c3"},
      {Json{{"name", "devstoreaccount1$flowa1b2c3cu00flows"}}, "flowa1b2c3"},
      {Json{{"name", "devstoreaccount1$flowa1b2c3runsactions"}}, "flowa1b2c3"},
      {Json{{"name", "devstoreaccount1$flowruns"}}, std::nullopt},
      {Json{{"name", "devstoreaccount1$flows"}}, "flows"},
      {Json{{"name", "otheraccount$flowa1b2c3runs"}}, std::nullopt},
      {Json{{"name", "devstoreaccount1$tablea1b2c3runs"}}, std::nullopt},
      {Json{{"name", 5}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& [element, identity] : cases) EXPECT_EQ(site_identity_of_table(element), identity) << element.dump();
}

struct Folder {
  TempDir dir;
  fs::path path() const { return dir.path() / "azurite"; }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((path() / rel).parent_path());
    testing::write_file(path() / rel, text);
  }
};

TEST(AzuriteRepair, NoFolderNoNotesAndNothingCreated) {
  Folder f;
  EXPECT_TRUE(repair_azurite_state(f.path()).empty());
  EXPECT_FALSE(fs::exists(f.path()));
}

TEST(AzuriteRepair, LargeDebugLogIsEmptied) {
  const std::pair<std::uint64_t, std::optional<int>> cases[] = {
      {7340032, 7}, {5242881, 5}, {5242880, std::nullopt}, {10, std::nullopt}};
  for (const auto& [size, mb] : cases) {
    Folder f;
    f.put("debug.log", "");
    fs::resize_file(f.path() / "debug.log", size);
    auto notes = repair_azurite_state(f.path());
    if (mb) {
      ASSERT_EQ(notes.size(), 1u) << size;
      EXPECT_EQ(notes[0],
                fmt::format("Azurite debug.log was {} MB — truncated (max 5 MB) to keep the disk from filling.", *mb));
      EXPECT_EQ(fs::file_size(f.path() / "debug.log"), 0u);
    } else {
      EXPECT_TRUE(notes.empty()) << size;
      EXPECT_EQ(fs::file_size(f.path() / "debug.log"), size);
    }
  }
}

TEST(AzuriteRepair, DamagedStateIsWiped) {
  struct Case {
    std::string table_db;
    bool blob_db;
    std::optional<std::string> reason_start;
  };
  const Case cases[] = {
      {"{", false, "__azurite_db_table__.json is not valid JSON (parse error at line"},
      {"[]", false, "__azurite_db_table__.json has no 'collections' array"},
      {R"({"collections":{}})", false, "__azurite_db_table__.json has no 'collections' array"},
      {R"({"collections":[]})", true, "table storage is empty while blob storage still holds data"},
      {R"({"collections":[]})", false, std::nullopt},
      {collections_of({"devstoreaccount1$flowa1b2c3jobtriggers", "devstoreaccount1$flowa1b2c3runs",
                       "devstoreaccount1$flowa1b2c3flows"})
           .dump(),
       true, std::nullopt},
      {collections_of({"devstoreaccount1$flowd4e5f6actions", "devstoreaccount1$flowa1b2c3actions", "x$flowzzzzzzruns"})
           .dump(),
       true,
       "table storage holds 2 different site identities (flowa1b2c3, flowd4e5f6) — run history written under one is "
       "invisible to the other"},
  };
  for (const auto& c : cases) {
    Folder f;
    f.put("__azurite_db_table__.json", c.table_db);
    if (c.blob_db) f.put("__azurite_db_blob__.json", "{}");
    f.put("debug.log", "small");
    f.put("__blobstorage__/abc", "data");
    const std::size_t entries = 3 + (c.blob_db ? 1 : 0);
    auto reason = check_azurite_state_files(f.path());
    auto notes = repair_azurite_state(f.path());
    if (!c.reason_start) {
      EXPECT_EQ(reason, std::nullopt) << c.table_db;
      EXPECT_TRUE(notes.empty());
      EXPECT_TRUE(fs::exists(f.path() / "__azurite_db_table__.json"));
      continue;
    }
    ASSERT_TRUE(reason) << c.table_db;
    EXPECT_TRUE(reason->starts_with(*c.reason_start)) << *reason;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], fmt::format("⟳ Azurite state was unusable ({}). Wiped {} item(s) at startup — it will come "
                                    "up clean.",
                                    *reason, entries));
    EXPECT_TRUE(fs::is_empty(f.path()));
  }
}

TEST(AzuriteRepair, WipeFailureIsANote) {
  testing::as_unprivileged([&] {
    Folder f;
    f.put("__azurite_db_table__.json", "{");
    fs::permissions(f.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto notes = repair_azurite_state(f.path());
    fs::permissions(f.path(), fs::perms::owner_all);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("⚠ Azurite state is unusable (__azurite_db_table__.json is not valid JSON"))
        << notes[0];
    EXPECT_TRUE(notes[0].ends_with(". Click ⟳ Reset next to Azurite.")) << notes[0];
  });
}

TEST(AzuriteRepair, BothNotesInOrder) {
  Folder f;
  f.put("__azurite_db_table__.json", "{");
  f.put("debug.log", "");
  fs::resize_file(f.path() / "debug.log", 6 * 1024 * 1024);
  auto notes = repair_azurite_state(f.path());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[0].starts_with("Azurite debug.log was 6 MB"));
  EXPECT_TRUE(notes[1].starts_with("⟳ Azurite state was unusable")) << notes[1];
  EXPECT_TRUE(notes[1].find("Wiped 2 item(s)") != std::string::npos) << notes[1];
}

TEST(AzuriteRepair, EmulatorStartsOnTheRepairedFolder) {
  Folder f;
  f.put("__azurite_db_table__.json", "{\"collections\": [");
  f.put("__azurite_db_blob__.json", "{");
  ASSERT_EQ(repair_azurite_state(f.path()).size(), 1u);
  testing::AzuritePeer emulator(f.path());
  ASSERT_EQ(emulator.error(), "");
  ASSERT_TRUE(create_container("after-repair")) << create_container("after-repair").error();
  ASSERT_TRUE(upload_blob("after-repair", "a.txt", "x"));
  EXPECT_EQ(list_blobs("after-repair").value_or(std::vector<BlobEntry>{}), (std::vector<BlobEntry>{{"a.txt", 1}}));
  EXPECT_EQ(check_azurite_state_files(f.path()), std::nullopt);  // what the emulator wrote passes the check
}

}  // namespace
}  // namespace corvane
