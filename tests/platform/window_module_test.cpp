#include "platform/window_module.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

TEST(WindowModule, LookedForBesideTheProgramThenWhereTheBuildPutIt) {
  const auto candidates = window_module_candidates();
  ASSERT_GE(candidates.size(), 1u);
  for (const auto& c : candidates) EXPECT_EQ(c.filename(), "corvane-window.so");
  // The test program is not built beside the module; the build's copy is there.
  EXPECT_TRUE(std::ranges::any_of(candidates, [](const fs::path& p) { return fs::is_regular_file(p); }));
}

TEST(WindowModule, AMissingModuleNamesEveryPlaceLookedAt) {
  TempDir t;
  auto loaded = load_window_module({t / "a/corvane-window.so", t / "b/corvane-window.so"});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "the window module corvane-window.so was not found (looked at: " + (t / "a/corvane-window.so").string() +
                ", " + (t / "b/corvane-window.so").string() + ")");
  EXPECT_EQ(load_window_module({}).error(), "the window module corvane-window.so was not found (looked at: nowhere)");
}

TEST(WindowModule, AFileThatIsNoModuleIsRefusedWithTheLoadersReason) {
  TempDir t;
  const fs::path bogus = t / "corvane-window.so";
  std::ofstream(bogus) << "not a shared object\n";
  auto loaded = load_window_module({t / "missing.so", bogus});
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("the window module " + bogus.string() + " cannot be loaded: "))
      << loaded.error();
}

TEST(WindowModule, TheBuiltModuleGivesWindowsOnlyForItsOwnInterface) {
  auto entry = load_window_module(window_module_candidates());
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ((*entry)(kWindowModuleInterface + 1), nullptr);
  auto made = make_desktop_windows();
  ASSERT_TRUE(made) << made.error();
  EXPECT_NE(made->get(), nullptr);
}

}  // namespace
}  // namespace corvane::platform
