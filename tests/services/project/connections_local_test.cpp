/*
 * Checks the creation and loading of connections.local.json, the file that holds a developer's own
 * overrides. Creating it writes a template whose examples come from connections.json, then makes
 * sure .gitignore lists both the file and the temporary copies made while saving. The file is
 * written first, so when that write fails .gitignore stays as it was. An existing overrides file
 * is kept whatever it holds, and loading tells a missing or blank file apart from a wrong one.
 */
#include "services/project/connections_local.h"

#include <gtest/gtest.h>

#include "projfiles_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FullDisk;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The start of each newly created file, byte for byte. It stops after the comma behind
// serviceProviderConnections, so a test appends the _examples it expects and the closing brace.
const std::string kReadme =
    "{\n"
    "  \"_readme\": [\n"
    "    \"connections.local.json — developer-local overrides for connections.json.\",\n"
    "    \"Applied at func start. Gitignored. Same shape as connections.json, every key optional.\",\n"
    "    \"null means \\\"delete this entry from the merged result\\\".\",\n"
    "    \"Lift an entry OUT of _examples to activate it. Keys starting with _ are ignored.\"\n"
    "  ],\n"
    "  \"serviceProviderConnections\": {},\n";

const std::string kOverridesBlock = "# corvane: developer-local connection overrides\nconnections.local.json\n";
// The temporary copy of a file being saved holds what the file holds (secrets too).
const std::string kCopiesBlock = "# corvane: copies of a file while it is saved\n.*.tmp-*\n";
// What is appended when neither entry is listed yet, in this order.
const std::string kBlock = kOverridesBlock + kCopiesBlock;

TEST(ConnectionsLocal, ReadmeLinesHaveTheirLengths) {
  auto doc = parse_json(connections_local_template("")).value();
  std::vector<std::size_t> sizes;
  for (const auto& line : doc["_readme"]) sizes.push_back(line.get<std::string>().size());
  // Sizes are bytes of the parsed text. The dash in the first line takes three bytes in UTF-8,
  // which makes 74, and each escaped quote in the third counts as one.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{74, 86, 54, 80}));
}

TEST(ConnectionsLocal, CreatedWithPlaceholderExampleWithoutConnections) {
  TempDir dir;
  // With no connections.json there are no names to offer, so the example uses a placeholder name.
  auto path = ensure_connections_local(dir.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "connections.local.json");
  EXPECT_EQ(read_file(*path), kReadme + "  \"_examples\": {\n"
                                        "    \"your_connection_name\": {\n"
                                        "      \"parameterValues\": {\n"
                                        "        \"connectionString\": \"local override here\"\n"
                                        "      }\n"
                                        "    }\n"
                                        "  }\n"
                                        "}\n");
  EXPECT_EQ(read_file(dir / ".gitignore"), kBlock);
}

TEST(ConnectionsLocal, ExamplesNamedAfterTheConnections) {
  TempDir dir;
  // A connection whose name starts with an underscore gets an example as well.
  write_file(dir / "connections.json", R"~({"serviceProviderConnections":{"B":{},"_A":{}}})~");
  ASSERT_TRUE(ensure_connections_local(dir.path()));
  EXPECT_EQ(read_file(dir / "connections.local.json"),
            kReadme + "  \"_examples\": {\n"
                      "    \"serviceProviderConnections\": {\n"
                      "      \"B\": {\n"
                      "        \"parameterValues\": {\n"
                      "          \"// override fields here, e.g.\": \"set connectionString or endpoint for local\"\n"
                      "        }\n"
                      "      },\n"
                      "      \"_A\": {\n"
                      "        \"parameterValues\": {\n"
                      "          \"// override fields here, e.g.\": \"set connectionString or endpoint for local\"\n"
                      "        }\n"
                      "      }\n"
                      "    }\n"
                      "  }\n"
                      "}\n");
  // An empty object, an array where an object belongs and text that does not parse all fall back
  // to the placeholder; none of them is an error.
  for (std::string other :
       {R"~({"serviceProviderConnections":{}})~", R"~({"serviceProviderConnections":[]})~", "{bad"}) {
    EXPECT_NE(connections_local_template(other).find("your_connection_name"), std::string::npos) << other;
  }
}

TEST(ConnectionsLocal, EnsureTwiceLeavesOneBlockAndExistingFilesUntouched) {
  TempDir dir;
  // Not valid JSON on purpose: an existing file is neither replaced nor required to parse.
  write_file(dir / "connections.local.json", "[not even json");
  write_file(dir / ".gitignore", "node_modules/\r\n.vesk-cache");
  ASSERT_TRUE(ensure_connections_local(dir.path()));
  // The second call finds both entries and must add nothing, so calling this at every start does
  // not make .gitignore grow.
  ASSERT_TRUE(ensure_connections_local(dir.path()));
  EXPECT_EQ(read_file(dir / "connections.local.json"), "[not even json");
  // A CR LF file gets its line end before the block and in it.
  EXPECT_EQ(
      read_file(dir / ".gitignore"),
      "node_modules/\r\n.vesk-cache\r\n# corvane: developer-local connection overrides\r\nconnections.local.json\r\n"
      "# corvane: copies of a file while it is saved\r\n.*.tmp-*\r\n");
}

TEST(ConnectionsLocal, GitignoreLinesThatListTheFile) {
  struct Case {
    std::string before;
    bool listed;
  };
  // A line lists the file when it equals the name after spaces, tabs and a CR around it are
  // dropped. A leading slash makes it a different line, and so does a trailing "# mine", since git
  // takes # as a comment only at the start of a line.
  const Case cases[] = {
      {"connections.local.json", true},
      {"a\n  \tconnections.local.json \t\nb\n", true},
      {"x\r\nconnections.local.json\r\n", true},
      {"/connections.local.json\n", false},
      {"connections.local.json # mine\n", false},
      {"a", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "connections.local.json", "{}");
    // The row with empty text writes no file, so it covers a .gitignore that has to be created.
    if (!c.before.empty()) write_file(dir / ".gitignore", c.before);
    ASSERT_TRUE(ensure_connections_local(dir.path()));
    const std::string after = read_file(dir / ".gitignore");
    if (c.listed) {
      // The overrides file is listed but the temporary copies are not, so that second block alone
      // is added, with the line ends the file already uses.
      std::string copies = kCopiesBlock;
      if (c.before.find("\r\n") != std::string::npos)
        copies = "# corvane: copies of a file while it is saved\r\n.*.tmp-*\r\n";
      EXPECT_EQ(after, c.before + (c.before.ends_with('\n') ? "" : "\n") + copies) << c.before;
    } else {
      // A last line without a line end gets one first: "a" becomes "a", a line break and the
      // block. Without it the block's first line would run into the last pattern.
      EXPECT_EQ(after, c.before + (c.before.empty() || c.before.ends_with('\n') ? "" : "\n") + kBlock) << c.before;
    }
  }
}

TEST(ConnectionsLocal, AGitignoreListingBothIsLeftAsItIs) {
  // The patterns count in either order and without corvane's comment lines above them.
  for (const std::string& before : {kBlock, std::string("x\n.*.tmp-*\nconnections.local.json\n")}) {
    TempDir dir;
    write_file(dir / "connections.local.json", "{}");
    write_file(dir / ".gitignore", before);
    ASSERT_TRUE(ensure_connections_local(dir.path()));
    EXPECT_EQ(read_file(dir / ".gitignore"), before);
  }
}

TEST(ConnectionsLocal, WriteFailureIsReportedAndGitignoreUntouched) {
  FullDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // Must be written before the disk is filled, as there is no room for it afterwards.
  write_file(disk.path() / ".gitignore", "keep\n");
  disk.fill();
  auto r = ensure_connections_local(disk.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write " + (disk.path() / "connections.local.json").string() + ": No space left on device");
  // A failed write leaves no partial file behind, which a later call would take for an existing
  // one and keep.
  EXPECT_FALSE(std::filesystem::exists(disk.path() / "connections.local.json"));
  EXPECT_EQ(read_file(disk.path() / ".gitignore"), "keep\n");
}

TEST(ConnectionsLocal, UnreadableGitignoreIsLeftAloneAndReported) {
  TempDir dir;
  const fs::path project = dir / "project";
  write_file(project / ".gitignore", "bin/\nsecrets.txt\n");
  fs::permissions(project / ".gitignore", fs::perms::none);
  // Root can read a file whatever its permission bits say, so the call runs without privileges.
  // The number returned tells which check failed: 2 for the call itself, 3 for the warning.
  const int rc = testing::run_unprivileged(project, [&] {
    std::vector<std::string> warnings;
    auto r = ensure_connections_local(project, &warnings);
    if (!r) return 2;
    if (warnings.size() != 1 || warnings[0].find(".gitignore could not be read") == std::string::npos) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // The permissions come back before the text is compared, or the read below would fail for an
  // ordinary user.
  fs::permissions(project / ".gitignore", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(project / ".gitignore"), "bin/\nsecrets.txt\n");
  EXPECT_TRUE(fs::exists(project / "connections.local.json"));
}

TEST(ConnectionsLocal, WriteIntoAFileInsteadOfAFolder) {
  TempDir dir;
  // A plain file stands where the project folder should be, so the path below it cannot be opened
  // and the system's own message is passed on.
  write_file(dir / "project", "a file");
  auto r = ensure_connections_local(dir / "project");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write " + (dir / "project" / "connections.local.json").string() + ": Not a directory");
}

TEST(ConnectionsLocal, Load) {
  TempDir dir;
  const std::string path = (dir / "connections.local.json").string();
  // A missing file is a success without an object, not an error.
  EXPECT_EQ(load_connections_local(dir.path()).value(), std::nullopt);
  struct Case {
    std::string text;
    std::string error;  // empty: none
  };
  // Blank text means no overrides. A lone "{" fails at column 2, just behind the brace; the rest
  // of the message is not compared, so rows give just its beginning.
  const Case cases[] = {
      {" \n\t\r\n ", ""},
      {"[]", path + ": root must be a JSON object"},
      {"{", "parse " + path + ": parse error at line 1, column 2: "},
  };
  for (const auto& c : cases) {
    write_file(dir / "connections.local.json", c.text);
    auto r = load_connections_local(dir.path());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, std::nullopt);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
  write_file(dir / "connections.local.json", R"~({"z":1,"a":{"b":null}})~");
  auto obj = load_connections_local(dir.path());
  ASSERT_TRUE(obj && *obj);
  // Members keep their order, z before a, and a null survives loading because it stands for a
  // removal when the overrides are merged.
  EXPECT_EQ(json_compact(**obj), R"~({"z":1,"a":{"b":null}})~");
  std::filesystem::remove(dir / "connections.local.json");
  // A folder of that name exists but cannot be read, so this is an error and must not pass for a
  // missing file.
  std::filesystem::create_directory(dir / "connections.local.json");
  auto folder = load_connections_local(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("read " + path + ": ")) << folder.error();
}

}  // namespace
}  // namespace corvane
