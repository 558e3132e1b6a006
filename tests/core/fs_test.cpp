#include "core/fs.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace corvane {
namespace fs = std::filesystem;
using testing::TempDir;

TEST(WriteFileAtomic, ReplacesContentAndKeepsMode) {
  TempDir dir;
  auto p = dir / "local.settings.json";
  testing::write_file(p, "old");
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file_atomic(p, "new content"));
  EXPECT_EQ(*read_file(p), "new content");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, FailureOnAFullDiskLeavesOldFileWhole) {
  testing::FullFolder disk;
  auto p = disk / "connections.json";
  testing::write_file(p, "original");
  disk.full();
  EXPECT_FALSE(write_file_atomic(p, std::string(8192, 'r')));
  EXPECT_EQ(*read_file(p), "original");
  for (const auto& e : fs::directory_iterator(disk.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST(WriteFileAtomic, FailureInReadOnlyFolderLeavesOldFileWhole) {
  testing::as_unprivileged([&] {
    TempDir dir;
    auto p = dir / "connections.json";
    testing::write_file(p, "original");
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(write_file_atomic(p, "replacement"));
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(*read_file(p), "original");
  });
}

TEST(ReadFile, MissingFileIsAnError) {
  TempDir dir;
  auto r = read_file(dir / "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(ReadFile, FolderIsAnError) {
  TempDir dir;
  auto r = read_file(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
}

}  // namespace corvane
