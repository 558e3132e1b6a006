#include "core/fs.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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

TEST(WriteFileAtomic, AGivenModeIsTheFilesModeWhateverItHad) {
  TempDir dir;
  auto p = dir / "local.settings.json.original";
  testing::write_file(p, "old");
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_file_atomic(p, "secret", fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Without one, a new file is 0644 and an old one keeps its mode, whatever the umask.
  const mode_t old = ::umask(077);
  auto fresh = dir / "package.json";
  ASSERT_TRUE(write_file_atomic(fresh, "{}"));
  auto kept = dir / "kept.json";
  testing::write_file(kept, "x");
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_file_atomic(kept, "y"));
  ::umask(old);
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Writers killed at random points of their writes: a copy left with a name is never
// readable by more than the file itself, the file keeps its mode, and the sweep takes
// away every copy that is left.
TEST(WriteFileAtomic, AKillDuringTheWriteLeavesNoCopyOthersCanRead) {
  TempDir dir;
  auto p = dir / "local.settings.json";
  testing::write_file(p, "{}");
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  const auto wide = owner | fs::perms::group_read | fs::perms::others_read;
  const std::string big(4 << 20, 's');
  for (int round = 0; round < 12; ++round) {
    const auto mode = round % 2 == 0 ? owner : wide;
    fs::permissions(p, mode);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (int i = 0;; ++i) {
        (void)write_file_atomic(p, big);
        if (i == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(round * 1500));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, mode) << "round " << round;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path() == p) continue;
      const auto left = fs::symlink_status(e.path()).permissions() & fs::perms::all;
      EXPECT_TRUE(left == owner || left == mode) << e.path();
    }
    (void)remove_abandoned_temp_files(dir.path());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"local.settings.json"}) << "round " << round;
  }
}

TEST(RemoveAbandonedTempFiles, RemovesOnlyUnheldCopiesOfThisShape) {
  TempDir dir;
  for (const char* name : {".local.settings.json.tmp-3141592", ".config.json.tmp-7", ".a.b.tmp-12", "keep.json",
                           "local.settings.json.tmp-5", ".x.tmp-12a", ".x.tmp-", ".tmp-44", ".held.json.tmp-9"}) {
    testing::write_file(dir / name, "secret");
  }
  fs::create_directory(dir / ".dir.json.tmp-1");
  fs::create_symlink(dir / "keep.json", dir / ".link.json.tmp-2");
  // A writer still at work holds its copy locked.
  const int held = ::open((dir / ".held.json.tmp-9").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto removed = remove_abandoned_temp_files(dir.path());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed,
            (std::vector<std::string>{".a.b.tmp-12", ".config.json.tmp-7", ".local.settings.json.tmp-3141592"}));
  for (const char* name : {"keep.json", "local.settings.json.tmp-5", ".x.tmp-12a", ".x.tmp-", ".tmp-44",
                           ".held.json.tmp-9", ".dir.json.tmp-1", ".link.json.tmp-2"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
  }
  ::close(held);
  EXPECT_EQ(remove_abandoned_temp_files(dir.path()), std::vector<std::string>{".held.json.tmp-9"});
  EXPECT_TRUE(remove_abandoned_temp_files(dir / "missing").empty());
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
