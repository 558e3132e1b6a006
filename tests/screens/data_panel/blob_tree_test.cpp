#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/data_panel/blob_tab.h"
#include "screens/data_panel/blob_tree.h"

using namespace corvane;
using namespace corvane::screens;

namespace {

std::vector<std::string> names_of(const std::vector<BlobEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

std::vector<BlobEntry> blobs(std::initializer_list<const char*> names) {
  std::vector<BlobEntry> out;
  std::uint64_t size = 1;
  for (const char* n : names) out.push_back({n, size++});
  return out;
}

TEST(BlobRows, FoldersGetMarkerRowsInByteOrder) {
  struct Case {
    std::vector<BlobEntry> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {blobs({"a/b/c.txt", "x.txt"}), {"a/.keep", "a/b/.keep", "a/b/c.txt", "x.txt"}},
      // A marker blob stands for its folder; no second marker is added.
      {blobs({"reports/.keep"}), {"reports/.keep"}},
      {blobs({"a/b/c.txt", "x.txt", "a/.keep"}), {"a/.keep", "a/b/.keep", "a/b/c.txt", "x.txt"}},
      // Plain byte order: upper case before lower case, "-" before ".".
      {blobs({"a/.keep", "B.txt"}), {"B.txt", "a/.keep"}},
      {blobs({"a/-x"}), {"a/-x", "a/.keep"}},
      // Empty parts count: "/x" has the folder "", a name ending in "/" is a file.
      {blobs({"/x"}), {"/.keep", "/x"}},
      {blobs({"d/"}), {"d/", "d/.keep"}},
      // Many blobs of one folder give one marker.
      {blobs({"in/1", "in/2", "in/3"}), {"in/.keep", "in/1", "in/2", "in/3"}},
      {{}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names_of(collect_blob_folders(c.in)), c.want) << ::testing::PrintToString(c.want);
  // Markers have size 0; blobs keep theirs.
  auto rows = collect_blob_folders({{"a/b.txt", 42}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (BlobEntry{"a/.keep", 0}));
  EXPECT_EQ(rows[1], (BlobEntry{"a/b.txt", 42}));
}

TEST(BlobRows, KindsPathsShownNamesAndKeys) {
  struct Case {
    const char* name;
    bool folder;
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {"reports/2024/.keep", true, "reports/2024", "2024"},
      {"a/.keep", true, "a", "a"},
      {"/.keep", true, "", ""},
      // Shorter than "/.keep" itself, so a file at the root.
      {".keep", false, ".keep", ".keep"},
      {"x.keep", false, "x.keep", "x.keep"},
      {"a/b/c.txt", false, "a/b/c.txt", "c.txt"},
      {"d/", false, "d/", ""},
      {"plain", false, "plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_folder_row(c.name), c.folder) << c.name;
    EXPECT_EQ(row_path(c.name), c.path) << c.name;
    EXPECT_EQ(row_shown_name(c.name), c.shown) << c.name;
  }
  // A file and a folder of the same path share their key.
  EXPECT_EQ(row_key("c", "a"), "c/a");
  EXPECT_EQ(row_key("c", "a/.keep"), "c/a");
}

TEST(BlobRows, SizeTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {5368709120ULL, "5120.0 MB"},
  };
  for (const auto& [size, want] : cases) EXPECT_EQ(blob_size_text(size), want) << size;
}

TEST(BlobRows, RenameDestinations) {
  struct Case {
    const char* old_folder;
    const char* typed;
    const char* want;
  };
  const Case cases[] = {
      {"a/b", " c/ ", "a/c"}, {"a/b", "x/y", "a/x/y"}, {"a", "x/y", "x/y"},   {"a/b", "b/", "a/b"},     {"a/b", "", ""},
      {"a/b", "   ", ""},     {"a/b", "/", ""},        {"a", "//in//", "in"}, {"payments", "in", "in"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(folder_rename_destination(c.old_folder, c.typed), c.want) << c.old_folder << " + " << c.typed;
}

TEST(BlobRows, ImportPathsBecomeBlobNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"  payments / PAYMENT_TEST.csv ", "payments/PAYMENT_TEST.csv"},
      {"//a//b/", "a/b"},
      {"///", ""},
      {"  ", ""},
      {" / \t/ ", ""},
      {"a b/c", "a b/c"},
      {"\xc2\xa0in\xe3\x80\x80/x", "in/x"},  // Unicode blanks are trimmed too
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(normalize_blob_path(typed), want) << typed;
}

TEST(BlobRows, StorageSettingKinds) {
  using K = WebJobsStorageKind;
  const std::pair<const char*, K> cases[] = {
      {"UseDevelopmentStorage=true", K::LocalEmulator},
      {"BlobEndpoint=http://localhost:10000/devstoreaccount1", K::LocalEmulator},
      {"DefaultEndpointsProtocol=http;BlobEndpoint=http://127.0.0.1:10000/devstoreaccount1;", K::LocalEmulator},
      {"usedevelopmentstorage=true", K::Other},
      {" UseDevelopmentStorage=true", K::Other},
      {"DefaultEndpointsProtocol=https;AccountName=prod;AccountKey=x", K::Other},
      {"", K::NotSet},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(classify_web_jobs_storage(value), want) << value;
}

MessageTemplate template_of(const char* name, const char* pattern) {
  MessageTemplate t;
  t.name = name;
  t.queue = "q";
  t.match_source = pattern;
  t.match = *compile_template_pattern(pattern);
  return t;
}

TEST(BlobRows, TemplatesClaimTheShownNameOnly) {
  const std::vector<MessageTemplate> list{template_of("orders", "^orders/"), template_of("po", "PO-\\d+"),
                                          template_of("any-po", "PO")};
  // The folder part of the name never takes part; the first match in list order wins.
  EXPECT_EQ(claiming_template({list[0]}, row_shown_name("orders/PO-1.json")), nullptr);
  ASSERT_NE(claiming_template(list, row_shown_name("orders/PO-1.json")), nullptr);
  EXPECT_EQ(claiming_template(list, row_shown_name("orders/PO-1.json"))->name, "po");
  EXPECT_EQ(claiming_template(list, "x.csv"), nullptr);
  // Folder rows are tried by their own name too.
  ASSERT_NE(claiming_template(list, row_shown_name("in/PO-7/.keep")), nullptr);
  // Matches are searched anywhere in the text.
  EXPECT_TRUE(message_template_matches(list[1], "old-PO-12.json"));
  EXPECT_FALSE(message_template_matches(list[1], "po-12.json"));
}

}  // namespace
