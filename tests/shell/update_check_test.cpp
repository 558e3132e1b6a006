#include "update_check.h"

#include <gtest/gtest.h>

namespace corvane {

TEST(UpdateCheck, VersionsAgainstTheBuiltInOne) {
  struct Case {
    const char* manifest_version;
    bool newer;
  } cases[] = {
      {"0.5.24", false},   {"0.5.24-rc1", false}, {"0.5.25", true},        {"v0.5.25", true},
      {"vv0.5.25", true},  {"0.6.0", true},       {"1.0.0", true},         {"0.5.25.1", true},
      {"0.5.25+build7", true}, {"0.5.3", false},  {"0.5", false},          {"V0.5.25", false},
      {" 0.5.25", false},  {"0.5.x", false},      {"0.5.-1", false},       {"4294967296.0.0", false},
      {"+0.+5.25", true}, {"0.5.+25", false}, {"0..25", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.manifest_version, kAppVersion), c.newer) << c.manifest_version;
  EXPECT_EQ(parse_version("4294967295.0.1"), (Version{4294967295u, 0, 1}));
  EXPECT_EQ(parse_version("1.2.3-beta"), (Version{1, 2, 3}));
}

TEST(UpdateCheck, ManifestReading) {
  const std::string page = "https://example.test/en/apps";
  EXPECT_EQ(update_from_manifest(R"({"version":"v0.5.25","tag":"t"})", page), (UpdateInfo{"v0.5.25", "t", page}));
  EXPECT_EQ(update_from_manifest(R"({"version":"0.6.0","tag":"t","notes":[1]})", page)->version, "0.6.0");
  EXPECT_EQ(update_from_manifest(R"(["0.6.0","t"])", page)->tag, "t");
  const char* unusable[] = {
      R"({"version":"0.9.0"})",                        // no tag
      R"({"version":"0.9.0","tag":"a","tag":"b"})",    // key twice
      R"({"version":0.9,"tag":"t"})",                  // wrong type
      R"({"version":"0.9.0","tag":"t"} trailing)",
      "<html><body>404 Not Found</body></html>",
      R"(["0.9.0"])",
  };
  for (const char* body : unusable) EXPECT_FALSE(update_from_manifest(body, page)) << body;
  EXPECT_FALSE(update_from_manifest(R"({"version":"0.5.24","tag":"t"})", page));
}

}  // namespace corvane
