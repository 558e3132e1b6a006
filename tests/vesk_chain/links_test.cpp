#include "vesk_chain/links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "chain_test_support.h"
#include "core/fs.h"

namespace corvane {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace {

// The hash part of a stem, computed here independently of the library.
std::string hash_part(const std::string& text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(h >> 32));
  return buf;
}

}  // namespace

TEST(ChainLinksText, ParsingDropsCommentsAndBlankLinesAndTrims) {
  EXPECT_THAT(parse_chain_links("# head\r\n  A -> B : x  \r\n\r\n \t \r\n   # indented\r\nC->D\u3000\nlast->line"),
              ElementsAre("A -> B : x", "C->D", "last->line"));
  EXPECT_THAT(parse_chain_links(""), IsEmpty());
}

TEST(ChainLinksText, SanitizeFolderName) {
  EXPECT_EQ(sanitize_folder_name("My Project [v2] café_x-1"), "My-Project--v2--caf-_x-1");
  EXPECT_EQ(sanitize_folder_name("日本"), "--");
}

TEST(ChainLinksText, ValidateReportsMalformedAndUnknownNames) {
  const std::vector<std::string> names{"A", "B"};
  EXPECT_THAT(validate_chain_links({"A->B:queue:orders", "A -> B", "no arrow here", " ->B", "X->Y:lbl", "A->b"}, names),
              ElementsAre("Malformed link (expected Source->Target:label): no arrow here",
                          "Link references unknown workflow '': "
                          " ->B",
                          "Link references unknown workflow 'X': X->Y:lbl",
                          "Link references unknown workflow 'Y': X->Y:lbl",
                          "Link references unknown workflow 'b': A->b"));
}

class ChainLinksFile : public testing::TempHome {};

TEST_F(ChainLinksFile, StemAndPath) {
  const fs::path project = work_ / "My Proj (é)";
  fs::create_directories(project);
  const std::string canonical = fs::canonical(project).string();
  const std::string stem = workspace_chain_stem(project);
  EXPECT_EQ(stem, "My-Proj----" + std::string("-") + hash_part(canonical));
  EXPECT_THAT(stem, MatchesRegex("My-Proj-----[0-9a-f]{8}"));
  EXPECT_EQ(chain_links_path(project), chains_dir() / (stem + ".txt"));

  // A link to the folder gives the stem of the folder it leads to.
  fs::create_symlink(project, work_ / "alias");
  EXPECT_EQ(workspace_chain_stem(work_ / "alias"), stem);

  // A folder that can't be canonicalized is hashed as written.
  EXPECT_EQ(workspace_chain_stem("/no/such/place/logic_apps"), "logic_apps-" + hash_part("/no/such/place/logic_apps"));
  EXPECT_EQ(workspace_chain_stem("/"), "project-" + hash_part("/"));
}

TEST_F(ChainLinksFile, HashPartIsAlwaysEightDigits) {
  for (int i = 0; i < 300; ++i) {
    const std::string stem = workspace_chain_stem("/nowhere/p" + std::to_string(i));
    EXPECT_THAT(stem, MatchesRegex("p[0-9]+-[0-9a-f]{8}"));
  }
}

TEST_F(ChainLinksFile, WithoutHomeTheCurrentFolderIsUsed) {
  ::unsetenv("HOME");
  EXPECT_EQ(chain_links_path("/nowhere/x"),
            fs::path(".") / ".vesk" / "chains" / (workspace_chain_stem("/nowhere/x") + ".txt"));
}

TEST_F(ChainLinksFile, MigratesTheOlderFileOnceAndKeepsIt) {
  const fs::path project = work_ / "proj";
  testing::write_file(project / ".vesk-chain", "A->B\r\n# c\r\nB->C:queue:x");
  const fs::path target = chain_links_path(project);

  ChainLinks first = load_chain_links(project);
  EXPECT_THAT(first.links, ElementsAre("A->B", "B->C:queue:x"));
  EXPECT_THAT(first.messages, ElementsAre("Migrated repo " + (project / ".vesk-chain").string() + " to tool home " +
                                          target.string() + " — the repo copy can be deleted."));
  EXPECT_EQ(testing::read_file(target), "A->B\r\n# c\r\nB->C:queue:x");
  EXPECT_TRUE(fs::exists(project / ".vesk-chain"));

  testing::write_file(target, "A->C");
  ChainLinks second = load_chain_links(project);
  EXPECT_THAT(second.links, ElementsAre("A->C"));
  EXPECT_THAT(second.messages, IsEmpty());
}

TEST_F(ChainLinksFile, NoFilesGiveNothing) {
  ChainLinks r = load_chain_links(work_ / "proj");
  EXPECT_THAT(r.links, IsEmpty());
  EXPECT_THAT(r.messages, IsEmpty());
  EXPECT_FALSE(fs::exists(chains_dir()));
}

TEST_F(ChainLinksFile, FailedMigrationStillUsesTheOlderLinks) {
  const fs::path project = work_ / "proj";
  testing::write_file(project / ".vesk-chain", "A->B");
  testing::write_file(home_ / ".vesk", "a file where the folder should be");
  ChainLinks r = load_chain_links(project);
  EXPECT_THAT(r.links, ElementsAre("A->B"));
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_THAT(r.messages[0], ::testing::StartsWith("Found repo " + (project / ".vesk-chain").string() +
                                                   " but could not migrate to tool home: "));
}

TEST_F(ChainLinksFile, UnreadableFileIsKeptAsideNotOverwritten) {
  const fs::path project = work_ / "proj";
  testing::write_file(project / ".vesk-chain", "OLD->REPO");
  const fs::path target = chain_links_path(project);
  testing::write_file(target, "A->B\n\xFF\xFE broken bytes\n");

  ChainLinks r = load_chain_links(project);
  EXPECT_THAT(r.links, IsEmpty());  // neither the unreadable text nor the stale repo copy
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_THAT(r.messages[0], ::testing::HasSubstr(target.string() + ".unreadable-"));
  EXPECT_FALSE(fs::exists(target));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(chains_dir())) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(aside[0].filename().string(), MatchesRegex(".*\\.txt\\.unreadable-[0-9]{8}-[0-9]{6}"));
  EXPECT_EQ(testing::read_file(aside[0]), "A->B\n\xFF\xFE broken bytes\n");
  EXPECT_EQ(testing::read_file(project / ".vesk-chain"), "OLD->REPO");

  // The next scan does not take the stale repo copy in its place, and says why.
  ChainLinks next = load_chain_links(project);
  EXPECT_THAT(next.links, IsEmpty());
  ASSERT_EQ(next.messages.size(), 1u);
  EXPECT_THAT(next.messages[0], ::testing::HasSubstr("is kept aside as " + aside[0].string()));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ChainLinksFile, WriteCreatesFoldersAndReplaces) {
  const fs::path project = work_ / "proj";
  ASSERT_TRUE(write_chain_links(project, "one"));
  ASSERT_TRUE(write_chain_links(project, "two"));
  EXPECT_EQ(testing::read_file(chain_links_path(project)), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(chains_dir()), fs::directory_iterator()), 1);
}

}  // namespace corvane
