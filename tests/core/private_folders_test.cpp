#include "core/private_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HeldFolder, IsPrivateNamedAfterItsPrefixAndHeldWhileItLives) {
  TempDir dir;
  auto made = make_held_private_folder(dir.path(), "corvane-files-");
  ASSERT_TRUE(made) << made.error();
  const fs::path path = made->path();
  EXPECT_EQ(path.parent_path(), dir.path());
  const std::string name = path.filename().string();
  ASSERT_EQ(name.size(), std::string("corvane-files-").size() + 6);
  EXPECT_TRUE(name.starts_with("corvane-files-"));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name}) << "no hidden name is left";
  testing::write_file(path / "upload.bin", "the user's file");
  // Held: a cleaner leaves it.
  EXPECT_TRUE(remove_abandoned_private_folders(dir.path(), "corvane-files-").empty());
  EXPECT_TRUE(fs::exists(path / "upload.bin"));
  // A moved hold is still a hold.
  HeldFolder moved = std::move(*made);
  EXPECT_TRUE(remove_abandoned_private_folders(dir.path(), "corvane-files-").empty());
  moved = HeldFolder();  // the holder ends, as a killed program's hold does
  EXPECT_EQ(remove_abandoned_private_folders(dir.path(), "corvane-files-"), std::vector<std::string>{name});
  EXPECT_FALSE(fs::exists(path));
}

TEST(RemoveAbandonedPrivateFolders, TakesOnlyUnheldFoldersOfThatExactShape) {
  TempDir dir;
  for (const char* name : {"corvane-files-Ab12cd", ".corvane-files-XyZ789", "corvane-files-e2e-Ab12cd",
                           "corvane-files-abc", "corvane-files-held01", "corvane-files-ab_cd!"}) {
    fs::create_directory(dir / name);
    testing::write_file(dir / name / "f", "x");
  }
  testing::write_file(dir / "corvane-files-file01", "a file, not a folder");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "corvane-files-link01");
  // Another process of this user holds one (the lock is on the folder itself).
  const int held = ::open((dir / "corvane-files-held01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto removed = remove_abandoned_private_folders(dir.path(), "corvane-files-");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{".corvane-files-XyZ789", "corvane-files-Ab12cd"}));
  EXPECT_EQ(
      names_in(dir.path()),
      (std::vector<std::string>{"corvane-files-ab_cd!", "corvane-files-abc", "corvane-files-e2e-Ab12cd",
                                "corvane-files-file01", "corvane-files-held01", "corvane-files-link01", "elsewhere"}));
  ::close(held);
  EXPECT_EQ(remove_abandoned_private_folders(dir.path(), "corvane-files-"),
            std::vector<std::string>{"corvane-files-held01"});
  EXPECT_TRUE(remove_abandoned_private_folders(dir / "missing", "corvane-files-").empty());
}

}  // namespace
}  // namespace corvane
