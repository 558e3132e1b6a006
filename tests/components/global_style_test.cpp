/*
 * Checks the assembled stylesheet as plain text, without a CSS parser. It cuts out the two theme
 * blocks and compares their variables, then looks for rules that must or must not exist, and last
 * for the order in which the source files were joined.
 */
#include "components/global_style.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

using namespace corvane::components;

namespace {

TEST(GlobalStylesheet, CarriesBothThemesAndTheComponentRules) {
  std::string css(global_stylesheet());
  ASSERT_FALSE(css.empty());
  // Each theme block declares the same variables.
  auto block = [&](const std::string& sel) {
    // A missing selector fails here and then makes substr throw, which ends the test. The block is
    // taken to end at the first closing brace, so a theme block must not contain nested braces.
    auto at = css.find(sel + " {");
    EXPECT_NE(at, std::string::npos) << sel;
    return css.substr(at, css.find('}', at) - at);
  };
  auto dark = block(":root");
  auto light = block("body.light");
  for (auto [name, dv, lv] : {std::tuple{"--bg0", "#140a1a", "#faf7ff"}, std::tuple{"--green", "#52d97c", "#1f7a45"},
                              std::tuple{"--accent", "#9d7aff", "#6b3fb8"}, std::tuple{"--cyan", "#4fd0e0", "#0d7684"},
                              std::tuple{"--miss-val", "#7d6d8a", "#8b7aa3"}}) {
    EXPECT_NE(dark.find(std::string(name) + ": " + dv + ";"), std::string::npos) << name;
    EXPECT_NE(light.find(std::string(name) + ": " + lv + ";"), std::string::npos) << name;
  }
  // The colon limits matches to declarations; a use such as var(--green) is not counted.
  std::regex var(R"((--[a-z0-9-]+):)");
  auto names = [&](const std::string& b) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(b.begin(), b.end(), var), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  };
  // Compares the names as ordered lists, so a variable that is moved or repeated in one theme
  // fails as well as a missing one.
  EXPECT_EQ(names(dark), names(light));
  EXPECT_EQ(names(dark).size(), 27u);
  for (const char* sel : {".service-block-btn.svc-starting", ".dot.starting", ".tooltip-container",
                          ".tooltip-text.bottom", ".update-banner-dismiss", "#app"}) {
    EXPECT_NE(css.find(sel), std::string::npos) << sel;
  }
  EXPECT_EQ(css.find(".tooltip-text.right"), std::string::npos);
  // The run detail's rules live here too, their colours the theme's.
  for (const char* rule : {".run-status.succeeded { color: var(--green); }", ".live-badge { color: var(--red);",
                           ".timing-bar.running, .timing-bar.waiting { background: var(--yellow); }", "#source-pre {"})
    EXPECT_NE(css.find(rule), std::string::npos) << rule;
  // The page-wide file first, opening with the two themes and the base rules; then each
  // shared piece's, screen's and view's own file, under a comment that names it, in the
  // order of the build's list.
  size_t at = 0;
  for (const char* part :
       {"/* assets/global.css */", ":root {", "body.light {", "\n* {", "\nbody {", "\n#app {",
        "/* src/components/tooltip/tooltip.css */", "/* src/screens/app_window.css */", ".update-banner {",
        "/* src/screens/data_panel/data_panel.css */", "/* src/screens/run_detail/run_detail.css */", "Run detail view",
        "/* src/screens/tests_panel/tests_panel.css */"}) {
    // Each search starts at the previous match, so a part that only occurs earlier is not found.
    // The assertion stops the loop before npos could become the next start.
    auto p = css.find(part, at);
    ASSERT_NE(p, std::string::npos) << part;
    at = p;
  }
  const auto rd = css.find("/* src/screens/run_detail/run_detail.css */");
  // The section runs to the next file marker, searched from rd + 1 to pass over its own. If none
  // follows, the length is still large enough for substr to reach the end.
  const std::string run_detail = css.substr(rd, css.find("/* src/", rd + 1) - rd);
  for (const char* fixed : {"#f85149", "#3fb950", "#d29922", "#8b949e"})
    EXPECT_EQ(run_detail.find(fixed), std::string::npos) << fixed;
}

}  // namespace
