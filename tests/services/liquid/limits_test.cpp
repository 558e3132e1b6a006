// Templates and inputs built to exhaust the engine: each ends with a clear error or the
// right output, never with a crash or an output that grows without end.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "services/liquid/engine.h"
#include "services/maps_check/liquid_render.h"

namespace corvane {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "PARSE ERROR: …", "RENDER ERROR: …" or the output.
std::string outcome(const std::string& tpl, const liquid::RenderLimits& limits = {}) {
  liquid::Parser p;
  auto t = p.parse(tpl);
  if (!t) return "PARSE ERROR: " + t.error();
  auto out = t->render({}, limits);
  if (!out) return "RENDER ERROR: " + out.error();
  return *out;
}

TEST(LiquidLimits, RangesNearTheIntegerLimitsAreRefused) {
  struct Case {
    std::string tpl;
    std::string expected;
  } cases[] = {
      {"{% for i in (-9223372036854775807..9223372036854775807) %}x{% endfor %}",
       "RENDER ERROR: range (-9223372036854775807..9223372036854775807) is too large"},
      {"{% for i in (-9223372036854775808..9223372036854775807) %}x{% endfor %}",
       "RENDER ERROR: range (-9223372036854775808..9223372036854775807) is too large"},
      {"{{ (-9223372036854775800..9223372036854775800) | size }}",
       "RENDER ERROR: range (-9223372036854775800..9223372036854775800) is too large"},
      // the last items before the limit still count, without overflow
      {"{% for i in (9223372036854775805..9223372036854775807) %}{{ i }} {% endfor %}",
       "9223372036854775805 9223372036854775806 9223372036854775807 "},
      {"{{ (3..1) | size }}", "0"},
      {"{{ (1..1000000) | size }}", "1000000"},
      {"{{ (1..1000001) | size }}", "RENDER ERROR: range (1..1000001) is too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.tpl), c.expected) << c.tpl;
}

TEST(LiquidLimits, DeepTagNestingIsAParseError) {
  const auto nested = [](size_t n) { return repeat("{% if true %}", n) + "x" + repeat("{% endif %}", n); };
  EXPECT_EQ(outcome(nested(liquid::kMaxTagDepth)), "x");
  for (size_t n : {liquid::kMaxTagDepth + 1, size_t{20'000}, size_t{200'000}}) {
    EXPECT_EQ(outcome(nested(n)), "PARSE ERROR: line 1: tags nested deeper than 100 levels") << n;
  }
  // every kind of block counts
  EXPECT_EQ(outcome(repeat("{% for i in (1..1) %}{% capture c %}", 60)),
            "PARSE ERROR: line 1: tags nested deeper than 100 levels");
}

TEST(LiquidLimits, DeepExpressionsAreAParseError) {
  const auto chain = [](size_t terms) {
    std::string c = "true";
    for (size_t i = 1; i < terms; ++i) c += i % 2 ? " and true" : " or true";
    return "{% if " + c + " %}yes{% endif %}";
  };
  EXPECT_EQ(outcome(chain(50)), "yes");
  for (size_t n : {size_t{100'000}, size_t{1'000'000}}) {
    const std::string out = outcome(chain(n));
    EXPECT_TRUE(out.starts_with("PARSE ERROR: line 1: expression nested deeper than 100 levels in 'true and true"))
        << out.substr(0, 200);
    EXPECT_LT(out.size(), 400u) << "the message quotes only the start of the expression";
  }
  // bracketed indexes nest as deeply
  EXPECT_TRUE(outcome("{{ a" + repeat("[a", 5'000) + repeat("]", 5'000) + " }}")
                  .starts_with("PARSE ERROR: line 1: expression nested deeper than 100 levels in 'a[a[a[a"));
}

TEST(LiquidLimits, ManyTagsTokeniseInOnePass) {
  // Many output tags, with a tag ("{%") found only at the very end: each search for the
  // next tag must not scan the rest of the source again.
  for (size_t n : {size_t{20'000}, size_t{200'000}}) {
    const std::string tpl = repeat("{{ 1 }}\n", n) + "{% assign z = 1 %}{{ z }}";
    const std::string out = outcome(tpl);
    ASSERT_EQ(out.size(), 2 * n + 1) << n;
    EXPECT_EQ(out.substr(0, 4), "1\n1\n");
  }
  // line numbers of errors late in a long source are still right
  EXPECT_EQ(outcome(repeat("{{ 1 }}\n", 100'000) + "{% bogus %}"), "PARSE ERROR: line 100001: unknown tag 'bogus'");
}

TEST(LiquidLimits, OutputAndTimeLimitsEndTheRender) {
  liquid::RenderLimits small;
  small.output_bytes = 1000;
  EXPECT_EQ(outcome("{% for i in (1..2000) %}x{% endfor %}", small), "RENDER ERROR: output is larger than 1000 bytes");
  EXPECT_EQ(outcome(repeat("x", 999)), repeat("x", 999));
  // a text that doubles on each step is stopped when it passes the limit, not much later
  EXPECT_EQ(outcome("{% assign s = 'ab' %}{% for i in (1..100) %}{% assign s = s | append: s %}{% endfor %}{{ s | size }}",
                    small),
            "RENDER ERROR: output is larger than 1000 bytes");
  liquid::RenderLimits instant;
  instant.time = std::chrono::milliseconds(0);
  EXPECT_EQ(outcome("{% for i in (1..1000000) %}{% for j in (1..1000000) %}{% endfor %}{% endfor %}", instant),
            "RENDER ERROR: render took longer than 0 ms");
}

TEST(LiquidLimits, DeeplyNestedInputIsRefusedAsJson) {
  for (size_t n : {size_t{100'000}, size_t{1'000'000}}) {
    const std::string input = "{\"a\":" + repeat("[", n) + repeat("]", n) + "}";
    auto r = render_liquid_map("{{ a | size }}", input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Invalid JSON input: parse error at line 1, column 261: nested deeper than 256 levels");
  }
}

}  // namespace
}  // namespace corvane
