#include "services/project/mock_lease.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/unprivileged.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One lease per workspace: a second taker (another window of this program counts) is
// refused with the holder's program and port, and the lease is free again once the holder
// lets it go.
TEST(MockLease, OneHolderPerWorkspaceNamedToTheOthers) {
  TempDir dir;
  EXPECT_FALSE(mock_lease_holder(dir.path()));
  auto first = MockLease::take(dir.path());
  ASSERT_TRUE(first);
  const MockLeaseHolder starting{static_cast<std::uint32_t>(::getpid()), 0};
  EXPECT_EQ(mock_lease_holder(dir.path()), starting);
  auto second = MockLease::take(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), starting) << "a holder still starting has no port yet";
  first->note_port(7079);
  const MockLeaseHolder listening{static_cast<std::uint32_t>(::getpid()), 7079};
  EXPECT_EQ(mock_lease_holder(dir.path()), listening);
  EXPECT_EQ(MockLease::take(dir.path()).error(), listening);
  // Another workspace has a lease of its own.
  TempDir other;
  EXPECT_TRUE(MockLease::take(other.path()));
  *first = MockLease();
  EXPECT_FALSE(mock_lease_holder(dir.path()));
  auto again = MockLease::take(dir.path());
  EXPECT_TRUE(again);
  EXPECT_EQ(fs::status(mock_lease_path(dir.path())).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A project folder that can't hold the lease file doesn't keep the mock from starting.
TEST(MockLease, AProjectWithoutRoomForTheFileIsNotRefused) {
  TempDir dir;
  testing::as_unprivileged(
      [&] {
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        auto first = MockLease::take(dir.path());
        EXPECT_TRUE(first);
        EXPECT_TRUE(MockLease::take(dir.path())) << "no file: no lease either";
        EXPECT_FALSE(mock_lease_holder(dir.path()));
        fs::permissions(dir.path(), fs::perms::owner_all);
      },
      {dir.path()});
}

}  // namespace
}  // namespace corvane
