#include "services/project/local_settings.h"

#include <gtest/gtest.h>

#include "projfiles_support.h"
#include "services/project/project_json.h"

namespace corvane {
namespace {

using testing::crlf;
using testing::FullDisk;
using testing::IsolatedConfig;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class LocalSettings : public ::testing::Test {
 protected:
  std::string file() const { return read_file(dir / "local.settings.json"); }
  void put(const std::string& text) const { write_file(dir / "local.settings.json", text); }
  bool exists() const { return std::filesystem::exists(dir / "local.settings.json"); }
  IsolatedConfig config;
  TempDir dir;
};

TEST_F(LocalSettings, NoFile) {
  EXPECT_EQ(read_local_settings_text(dir.path()).value(), "");
  auto up = upsert_settings_values(dir.path(), {{"A", "1"}});
  ASSERT_FALSE(up);
  EXPECT_NE(up.error().find("parse error at line 1, column 1"), std::string::npos) << up.error();
  EXPECT_FALSE(stub_missing_settings(dir.path(), {"AzureWebJobsStorage"}));
  EXPECT_FALSE(exists());
  auto forced = force_local_storage(dir.path());
  ASSERT_FALSE(forced);
  EXPECT_EQ(forced.error(), "No such file or directory");
  EXPECT_FALSE(exists());
}

TEST_F(LocalSettings, FoundInTheProjectFolderOfTheWorkspace) {
  write_file(dir / "logic_apps" / "local.settings.json", "{}");
  EXPECT_EQ(read_local_settings_text(dir.path()).value(), "{}");
}

TEST_F(LocalSettings, ReadFailures) {
  std::filesystem::create_directory(dir / "local.settings.json");
  auto folder = read_local_settings_text(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Failed to read file: ")) << folder.error();
  std::filesystem::remove(dir / "local.settings.json");
  put("{\"Values\":{\"A\":\"\xff\"}}");
  auto bad = read_local_settings_text(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to read file: ")) << bad.error();
}

TEST_F(LocalSettings, SaveChecksJsonAndWritesTextUnchanged) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"[1, 2]", true}, {"{\"a\": 1}  \n\r\n  ", true}, {"\"just a string\"", true}, {"{\"a\": 1} word", false},
      {"", false},      {"\xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) {
    put("{\"before\": true}");
    auto r = save_local_settings_text(dir.path(), c.text);
    EXPECT_EQ(bool(r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(file(), c.text);
    } else {
      EXPECT_TRUE(r.error().starts_with("Invalid JSON format: parse error at line ")) << r.error();
      EXPECT_EQ(file(), "{\"before\": true}");
    }
  }
}

TEST_F(LocalSettings, SaveIntoMissingFolderFails) {
  auto r = save_local_settings_text(dir / "nowhere", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write file: No such file or directory");
}

TEST_F(LocalSettings, UpsertReplacesInPlaceAndAppendsNew) {
  put(R"~({"IsEncrypted":false,"Values":{"a":"1","b":"2","c":3,"d":"4","e":"5"},"Host":{"Port":7071}})~");
  ASSERT_TRUE(upsert_settings_values(dir.path(), {{"c", "three"}}));
  EXPECT_EQ(
      file(),
      "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"a\": \"1\",\n    \"b\": \"2\",\n    \"c\": \"three\",\n"
      "    \"d\": \"4\",\n    \"e\": \"5\"\n  },\n  \"Host\": {\n    \"Port\": 7071\n  }\n}");
  ASSERT_TRUE(upsert_settings_values(dir.path(), {{"x", "true"}, {"y", "12"}}));
  auto doc = parse_json(file()).value();
  std::vector<std::string> names;
  for (const auto& [k, v] : doc["Values"].items()) names.push_back(k);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(doc["Values"]["x"].is_string());
  EXPECT_EQ(doc["Values"]["y"], "12");
}

TEST_F(LocalSettings, RewriteIsCanonicalWithTheFilesLineEnd) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string canonical = "{\n  \"Values\": {\n    \"A\": \"1\"\n  },\n  \"n\": 1.5\n}";
  const Case cases[] = {
      {R"~({"Values":{"A":"1"},"n":1.50})~", canonical},
      {"{\n    \"Values\": {\n        \"A\": \"1\"\n    },\n    \"n\": 1.5\n}\n", canonical},
      {crlf("{\n    \"Values\": {\n        \"A\": \"1\"\n    },\n    \"n\": 1.5\n}\n"), crlf(canonical)},
  };
  for (const auto& c : cases) {
    put(c.in);
    ASSERT_TRUE(stub_missing_settings(dir.path(), {}));
    EXPECT_EQ(file(), c.out) << c.in;
  }
}

TEST_F(LocalSettings, DocumentsWithoutValuesObjectAreOnlyReformatted) {
  for (std::string in : {R"~([1,{"Values":{}}])~", R"~({"Values":[]})~", R"~({"Other":1})~", R"~("text")~"}) {
    put(in);
    ASSERT_TRUE(upsert_settings_values(dir.path(), {{"A", "1"}})) << in;
    EXPECT_EQ(file(), canonical_json(parse_json(in).value())) << in;
    put(in);
    ASSERT_TRUE(force_local_storage(dir.path())) << in;
    EXPECT_EQ(file(), canonical_json(parse_json(in).value())) << in;
  }
}

TEST_F(LocalSettings, ByteOrderMarkIsNotJson) {
  const std::string text = "\xEF\xBB\xBF{\"Values\":{}}";
  put(text);
  EXPECT_FALSE(upsert_settings_values(dir.path(), {{"A", "1"}}));
  EXPECT_FALSE(stub_missing_settings(dir.path(), {"A"}));
  EXPECT_FALSE(force_local_storage(dir.path()));
  EXPECT_EQ(file(), text);
}

TEST_F(LocalSettings, StubStoresLocalDefaultsEvenOverValues) {
  put(R"~({"Values":{"AzureWebJobsStorage":"DefaultEndpointsProtocol=https;AccountName=x","Db_Sql_databaseName":"shop"}})~");
  ASSERT_TRUE(stub_missing_settings(
      dir.path(), {"AzureWebJobsStorage", "Db_Sql_connectionString", "Erp_apiKey", "AzureWebJobsStorage"}));
  auto values = parse_json(file()).value()["Values"];
  EXPECT_EQ(values["AzureWebJobsStorage"], "UseDevelopmentStorage=true");
  EXPECT_EQ(values["Db_Sql_connectionString"],
            "Server=localhost,1433;Database=shop;User Id=sa;Password=TideMark_Harvester7!;Encrypt=false;"
            "TrustServerCertificate=true;");
  EXPECT_EQ(values["Erp_apiKey"], "");
  EXPECT_EQ(values.size(), 4u);
}

TEST_F(LocalSettings, ForceLocalStorage) {
  put(R"~({"Values":{"A":"1","AzureWebJobsStorage":{"x":1},"B":"2"}})~");
  ASSERT_TRUE(force_local_storage(dir.path()));
  EXPECT_EQ(file(),
            "{\n  \"Values\": {\n    \"A\": \"1\",\n    \"AzureWebJobsStorage\": \"UseDevelopmentStorage=true\",\n"
            "    \"B\": \"2\"\n  }\n}");
  put(R"~({"Values":{"A":"1"}})~");
  ASSERT_TRUE(force_local_storage(dir.path()));
  EXPECT_EQ(
      file(),
      "{\n  \"Values\": {\n    \"A\": \"1\",\n    \"AzureWebJobsStorage\": \"UseDevelopmentStorage=true\"\n  }\n}");
  put("{oops");
  auto bad = force_local_storage(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("parse error at line 1, column 2")) << bad.error();
  EXPECT_EQ(file(), "{oops");
}

TEST(LocalSettingsFullDisk, FailedWriteLeavesTheFileWhole) {
  IsolatedConfig config;
  FullDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string original = crlf("{\n  \"Values\": {\n    \"A\": \"1\"\n  }\n}");
  write_file(disk.path() / "local.settings.json", original);
  disk.fill();

  auto up = upsert_settings_values(disk.path(), {{"B", std::string(8000, 'b')}});
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), "Failed to write file: No space left on device");
  auto saved = save_local_settings_text(disk.path(), "{\"Values\":{\"C\":\"" + std::string(8000, 'c') + "\"}}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to write file: No space left on device");
  auto forced = force_local_storage(disk.path());
  ASSERT_FALSE(forced);
  EXPECT_EQ(forced.error(), "No space left on device");
  EXPECT_EQ(read_file(disk.path() / "local.settings.json"), original);
  // No temporary file stays behind.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(disk.path())) entries += e.path().filename() != ".ballast";
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace corvane
