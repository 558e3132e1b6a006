#include "services/storage/azurite_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "azurite_peer.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

using testing::AzuritePeer;

TEST(StorageSigning, UploadStringToSignMatchesTheWorkedExample) {
  const std::string s =
      storage_string_to_sign("PUT", "application/octet-stream", 5, "D", "/data/" + encode_blob_path("in/a b.txt"), {},
                             {{"x-ms-blob-type", "BlockBlob"}});
  EXPECT_EQ(s, "PUT\n\n\n5\n\napplication/octet-stream\n\n\n\n\n\n\n"
               "x-ms-blob-type:BlockBlob\nx-ms-date:D\nx-ms-version:2021-08-06\n"
               "/devstoreaccount1/devstoreaccount1/data/in/a%20b.txt");
}

TEST(StorageSigning, ResourceAndQueryBlocks) {
  EXPECT_TRUE(storage_string_to_sign("GET", "", std::nullopt, "D", "", {{"comp", "list"}}, {})
                  .ends_with("x-ms-version:2021-08-06\n/devstoreaccount1/devstoreaccount1\ncomp:list"));
  // Query items are sorted by name whatever their URL order.
  EXPECT_TRUE(
      storage_string_to_sign("GET", "", std::nullopt, "D", "/c", {{"restype", "container"}, {"comp", "list"}}, {})
          .ends_with("/devstoreaccount1/devstoreaccount1/c\ncomp:list\nrestype:container"));
  // Zero length leaves line 4 empty; a copy source sorts before the date.
  const std::string copy = storage_string_to_sign("PUT", "", 0, "D", "/c/b", {}, {{"x-ms-copy-source", "http://x/y"}});
  EXPECT_EQ(copy, "PUT\n\n\n\n\n\n\n\n\n\n\n\nx-ms-copy-source:http://x/y\nx-ms-date:D\nx-ms-version:2021-08-06\n"
                  "/devstoreaccount1/devstoreaccount1/c/b");
  const std::string auth = sign_storage_request("GET", "", std::nullopt, "D", "", {{"comp", "list"}}, {});
  ASSERT_TRUE(auth.starts_with("SharedKey devstoreaccount1:"));
  EXPECT_EQ(auth.size(), std::string("SharedKey devstoreaccount1:").size() + 44);
}

TEST(StorageSigning, DateHeaderForm) {
  const std::string d = storage_date_header();
  EXPECT_EQ(d.size(), 29u) << d;
  EXPECT_TRUE(d.ends_with(" GMT"));
  EXPECT_EQ(d[3], ',');
}

TEST(StorageErrors, MessageOfAnAnswer) {
  EXPECT_EQ(storage_error_message("<Error><Code>X</Code><Message>\n  The thing is gone.\r\n </Message></Error>"),
            "The thing is gone.");
  EXPECT_EQ(storage_error_message(""), "");
  const std::string long_body = std::string(150, 'a') + std::string(100, 'b');
  EXPECT_EQ(storage_error_message(long_body), long_body.substr(0, 200));
  // Characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 250; ++i) umlauts += "ü";
  EXPECT_EQ(storage_error_message(umlauts).size(), 400u);
}

TEST(BlobNames, EncodingAndEntities) {
  const std::pair<std::string, std::string> cases[] = {
      {"in/a b.txt", "in/a%20b.txt"}, {"x+y.txt", "x%2By.txt"}, {"caf\xc3\xa9", "caf%C3%A9"},
      {"R&D/-._~", "R%26D/-._~"},     {"a/../b", "a/%2E%2E/b"}, {"./x", "%2E/x"},
      {"a..b/c.", "a..b/c."},
  };
  for (const auto& [name, encoded] : cases) EXPECT_EQ(encode_blob_path(name), encoded) << name;
  EXPECT_EQ(decode_xml_entities("a&amp;b&lt;c&gt;d&quot;e&apos;f&amp;amp;&x"), "a&b<c>d\"e'f&amp;&x");
}

TEST(ContainerNames, RulesAndSuggestions) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"My.Container",
       "Container names can't contain dots — only lowercase letters, digits, and hyphens. Try 'my-container'."},
      {"ab", "Container name must be 3–63 characters."},
      {"Orders_2024", "Container names allow only lowercase letters, digits, and hyphens. Try 'orders-2024'."},
      {"-logs", "Container name must start and end with a letter or digit. Try 'logs'."},
      {"a--b", "Container name can't contain consecutive hyphens. Try 'a-b'."},
      {"--a", "Container name must start and end with a letter or digit."},
      {"data-2024", std::nullopt},
      {std::string(64, 'x'), "Container name must be 3–63 characters. Try '" + std::string(64, 'x') + "'."},
  };
  for (const auto& [name, error] : cases) EXPECT_EQ(validate_container_name(name), error) << name;
  EXPECT_EQ(suggest_container_name("Ärger Über__Straße"), "rger-ber-stra-e");
  EXPECT_EQ(suggest_container_name("__x__"), "x");
}

TEST(BlobClient, UnreachableEmulator) {
  AzuriteClientSettings s;
  s.base_url = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/devstoreaccount1";
  set_azurite_client_settings(s);
  auto r = list_containers();
  set_azurite_client_settings({});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Azurite is not responding on 127.0.0.1:10000")) << r.error();
  EXPECT_TRUE(r.error().ends_with("wipes the storage, and restarts both.")) << r.error();
}

TEST(BlobClient, ListenerThatNeverAnswersTimesOut) {
  // Listens (the kernel queues the connection) but never reads or answers.
  corvane::testing::Listener silent("127.0.0.1");
  AzuriteClientSettings s;
  s.base_url = "http://127.0.0.1:" + std::to_string(silent.port) + "/devstoreaccount1";
  set_azurite_client_settings(s);
  auto r = list_containers();
  set_azurite_client_settings({});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Azurite is not responding")) << r.error();
}

class BlobOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = std::make_unique<AzuritePeer>(); }
  static void TearDownTestSuite() { peer_.reset(); }
  void SetUp() override { ASSERT_EQ(peer_->error(), ""); }
  static std::unique_ptr<AzuritePeer> peer_;
};
std::unique_ptr<AzuritePeer> BlobOps::peer_;

TEST_F(BlobOps, CreateUploadListDownloadDelete) {
  EXPECT_EQ(create_container("ab").error(), "Container name must be 3–63 characters.");
  ASSERT_TRUE(create_container("roundtrip")) << create_container("roundtrip").error();
  ASSERT_TRUE(create_container("roundtrip"));  // exists: 409 counts as success

  const std::vector<std::pair<std::string, std::string>> blobs = {
      {"in/a b.txt", "hello"},
      {"R&D/<notes> \"q\" 'x'.txt", "amp"},
      {"Grüße/Straße ñ 日本.json", "{\"k\":1}"},
      {"plus+sign.bin", std::string("\0\1\2", 3)},
      {"empty.txt", ""},
  };
  for (const auto& [name, bytes] : blobs) {
    auto up = upload_blob("roundtrip", name, bytes);
    ASSERT_TRUE(up) << name << ": " << up.error();
  }
  auto listed = list_blobs("roundtrip");
  ASSERT_TRUE(listed) << listed.error();
  std::set<std::string> names;
  for (const auto& e : *listed) names.insert(e.name);
  for (const auto& [name, bytes] : blobs) {
    EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_EQ(blob_exists("roundtrip", name).value_or(false), true) << name;
  }
  for (const auto& e : *listed) {
    if (e.name == "in/a b.txt") {
      EXPECT_EQ(e.size, 5u);
    }
  }
  EXPECT_EQ(blob_exists("roundtrip", "in").value_or(true), false);  // folders are not blobs
  EXPECT_EQ(blob_exists("roundtrip", "IN/a b.txt").value_or(true), false);

  testing::TempDir dir;
  for (const auto& [name, bytes] : blobs) {
    auto got = get_blob("roundtrip", name, dir / "out.bin");
    ASSERT_TRUE(got) << name << ": " << got.error();
    EXPECT_EQ(testing::read_file(dir / "out.bin"), bytes) << name;
  }
  testing::write_file(dir / "local.txt", "from disk");
  ASSERT_TRUE(upload_local_file("roundtrip", dir / "local.txt", "disk/local.txt"));
  ASSERT_TRUE(get_blob("roundtrip", "disk/local.txt", dir / "back.txt"));
  EXPECT_EQ(testing::read_file(dir / "back.txt"), "from disk");
  EXPECT_FALSE(upload_local_file("roundtrip", dir / "missing.txt", "x"));

  auto missing = get_blob("roundtrip", "nope.txt", dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("HTTP 404 Not Found: ")) << missing.error();

  ASSERT_TRUE(delete_blob("roundtrip", "R&D/<notes> \"q\" 'x'.txt"));
  ASSERT_TRUE(delete_blob("roundtrip", "R&D/<notes> \"q\" 'x'.txt"));  // already gone: still success
  EXPECT_EQ(blob_exists("roundtrip", "R&D/<notes> \"q\" 'x'.txt").value_or(true), false);

  auto cleared = clear_container("roundtrip");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, blobs.size());  // four left of the list, plus the local file
  EXPECT_EQ(list_blobs("roundtrip")->size(), 0u);
  EXPECT_EQ(clear_container("roundtrip").value_or(99), 0u);
}

TEST_F(BlobOps, MissingContainerAndBadNames) {
  auto r = list_blobs("no-such-container");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("HTTP 404 Not Found: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("HTTP 404 Not Found: ").size());
  auto exists = blob_exists("no-such-container", "x");
  ASSERT_FALSE(exists);
  EXPECT_TRUE(exists.error().starts_with("HTTP 404 Not Found: The specified container does not exist."))
      << exists.error();
  // A container name that would change the request is refused before any request.
  for (std::string bad : {"c?comp=list", "c/../d", "..", "UPPER"}) {
    EXPECT_FALSE(list_blobs(bad)) << bad;
    EXPECT_FALSE(upload_blob(bad, "x", "y")) << bad;
    EXPECT_FALSE(delete_blob(bad, "x")) << bad;
  }
}

TEST_F(BlobOps, ContainersWithBlobs) {
  ASSERT_TRUE(create_container("alpha"));
  ASSERT_TRUE(create_container("beta"));
  ASSERT_TRUE(upload_blob("alpha", "a.txt", "1"));
  auto all = list_containers_with_blobs();
  ASSERT_TRUE(all) << all.error();
  bool saw_alpha = false, saw_beta = false;
  for (const auto& c : *all) {
    if (c.name == "alpha") {
      saw_alpha = true;
      EXPECT_EQ(c.blobs, (std::vector<BlobEntry>{{"a.txt", 1}}));
    }
    if (c.name == "beta") {
      saw_beta = true;
      EXPECT_TRUE(c.blobs.empty());
    }
  }
  EXPECT_TRUE(saw_alpha && saw_beta);
}

TEST_F(BlobOps, RenameFolder) {
  ASSERT_TRUE(create_container("folders"));
  for (std::string n : {"a/x.txt", "a/sub/y & z.txt", "a", "ab/q.txt", "b2/x.txt", "a/.keep"})
    ASSERT_TRUE(upload_blob("folders", n, n));

  EXPECT_EQ(rename_blob_folder("folders", "a/", " a ").value_or(99), 0u);
  EXPECT_EQ(rename_blob_folder("folders", "a", "   ").error(), "New folder name is empty");
  EXPECT_EQ(rename_blob_folder("folders", "a", "a/b").error(), "Cannot move 'a' inside itself ('a/b')");
  EXPECT_EQ(rename_blob_folder("folders", "a", "b//c").error(), "Invalid folder name 'b//c'");
  EXPECT_EQ(rename_blob_folder("folders", "zz", "b").error(), "No folder 'zz/' in container 'folders'");
  ASSERT_TRUE(upload_blob("folders", "b2/sub/y & z.txt", "taken"));
  EXPECT_EQ(rename_blob_folder("folders", "a", "b2").error(),
            "Destination 'b2/sub/y & z.txt' already exists — rename aborted");  // first in listing order
  EXPECT_TRUE(blob_exists("folders", "a/x.txt").value_or(false));               // nothing changed

  auto moved = rename_blob_folder("folders", "a/", "Neu ü/");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 3u);
  std::set<std::string> names;
  auto after = list_blobs("folders");
  ASSERT_TRUE(after) << after.error();
  for (const auto& e : *after) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"Neu ü/x.txt", "Neu ü/sub/y & z.txt", "Neu ü/.keep", "a", "ab/q.txt",
                                          "b2/x.txt", "b2/sub/y & z.txt"}));
  testing::TempDir dir;
  ASSERT_TRUE(get_blob("folders", "Neu ü/sub/y & z.txt", dir / "f"));
  EXPECT_EQ(testing::read_file(dir / "f"), "a/sub/y & z.txt");
}

TEST_F(BlobOps, TheEmulatorChecksTheSignature) {
  const auto good = azurite_client_settings();
  auto wrong = good;
  wrong.account_key = std::string(86, 'A') + "==";  // 64 zero bytes: a well-formed key, but not the account's
  set_azurite_client_settings(wrong);
  auto refused = list_containers();
  set_azurite_client_settings(good);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("HTTP 403 Forbidden: ")) << refused.error();
  EXPECT_TRUE(list_containers()) << list_containers().error();
}

TEST_F(BlobOps, ListingsFollowContinuationPastOnePage) {
  ASSERT_TRUE(create_container("many"));
  constexpr int kBlobs = 6000;  // past the service's 5,000-name page
  std::vector<BlobUpload> blobs;
  for (int i = 0; i < kBlobs; ++i) blobs.push_back({"f/b&" + std::to_string(i), "x"});
  ASSERT_TRUE(upload_blobs("many", blobs).failures.empty());

  auto listed = list_blobs("many");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), static_cast<std::size_t>(kBlobs));
  std::set<std::string> names;
  for (const auto& e : *listed) names.insert(e.name);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kBlobs));
  EXPECT_TRUE(names.contains("f/b&5999"));
  // Past the first page of 5,000 names in listing order.
  EXPECT_TRUE(blob_exists("many", "f/b&999").value_or(false));

  auto cleared = clear_container("many");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, static_cast<std::size_t>(kBlobs));
  EXPECT_TRUE(list_blobs("many")->empty());
}

TEST_F(BlobOps, BatchesGoOnPastFailuresAndNameEachFailedBlob) {
  ASSERT_TRUE(create_container("batch"));
  std::vector<BlobUpload> uploads;
  for (int i = 0; i < 100; ++i) uploads.push_back({fmt::format("b/{:03}.txt", i), std::string(i, 'x')});
  const BlobBatchResult sent = upload_blobs("batch", uploads);
  EXPECT_EQ(sent.done, 100u);
  EXPECT_TRUE(sent.failures.empty());
  auto listed = list_blobs("batch");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 100u);
  EXPECT_EQ(listed->at(42).size, 42u);

  // Held by leases, three deletes fail wherever they fall; every other blob still goes.
  for (const char* held : {"b/007.txt", "b/050.txt", "b/093.txt"}) ASSERT_TRUE(testing::lease_blob("batch", held));
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.name);
  const BlobBatchResult gone = delete_blobs("batch", names);
  EXPECT_EQ(gone.done, 97u);
  ASSERT_EQ(gone.failures.size(), 3u);
  std::vector<std::string> failed;
  for (const auto& f : gone.failures) failed.push_back(f.blob);
  EXPECT_EQ(failed, (std::vector<std::string>{"b/007.txt", "b/050.txt", "b/093.txt"}));
  EXPECT_TRUE(gone.failures[0].error.starts_with("Delete 'b/007.txt': HTTP 412")) << gone.failures[0].error;
  auto left = list_blobs("batch");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 3u);

  auto cleared = clear_container("batch");
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().starts_with("Deleted 0/3 — 3 failed. First error: Delete 'b/007.txt': "))
      << cleared.error();

  // Into a container that is not there, every upload fails on its own.
  const BlobBatchResult lost = upload_blobs("nowhere", {{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(lost.done, 0u);
  ASSERT_EQ(lost.failures.size(), 2u);
  EXPECT_EQ(lost.failures[1].blob, "b");
  EXPECT_TRUE(lost.failures[1].error.starts_with("HTTP 404")) << lost.failures[1].error;
}

}  // namespace
}  // namespace corvane
