// Templates and inputs built to exhaust the engine: each ends with a clear error or the
// right output, never with a crash or an output that grows without end.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

#include "core/json.h"
#include "services/liquid/engine.h"
#include "services/maps_check/liquid_compat_filters.h"
#include "services/maps_check/liquid_render.h"
#include "services/maps_check/sample_input.h"
#include "support/test_support.h"

namespace corvane {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "PARSE ERROR: …", "RENDER ERROR: …" or the output.
std::string outcome(const std::string& tpl, const liquid::RenderLimits& limits = {},
                    const liquid::Object& globals = {}) {
  liquid::Parser p;
  auto t = p.parse(tpl);
  if (!t) return "PARSE ERROR: " + t.error();
  auto out = t->render(globals, limits);
  if (!out) return "RENDER ERROR: " + out.error();
  return *out;
}

// The process's peak resident memory so far, in MB.
long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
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
  EXPECT_EQ(
      outcome("{% assign s = 'ab' %}{% for i in (1..100) %}{% assign s = s | append: s %}{% endfor %}{{ s | size }}",
              small),
      "RENDER ERROR: output is larger than 1000 bytes");
  liquid::RenderLimits instant;
  instant.time = std::chrono::milliseconds(0);
  EXPECT_EQ(outcome("{% for i in (1..1000000) %}{% for j in (1..1000000) %}{% endfor %}{% endfor %}", instant),
            "RENDER ERROR: render took longer than 0 ms");
}

// The map the Maps tab's browser test renders: it reaches the value limit before the engine
// first looks at its clock, so even a render limit of 0 ms can't end it first, nor can a
// busy machine that stretches the render past 5 s.
TEST(LiquidLimits, TheMapsTabsOversizedMapEndsOnTheSizeBeforeAnyLookAtTheClock) {
  const std::string tpl = testing::read_file(testing::fixture("liquid-limits/value-over-limit.liquid"));
  liquid::RenderLimits instant;
  instant.time = std::chrono::milliseconds(0);
  for (auto dialect : {liquid::Dialect::Liquid, liquid::Dialect::DotLiquid20}) {
    liquid::Parser p(dialect);
    auto t = p.parse(tpl);
    ASSERT_TRUE(t) << t.error();
    auto out = t->render({}, instant);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "a value is larger than 16777216 bytes");
  }
}

TEST(LiquidLimits, IntegersFromTheTemplateAreCheckedBeforeUse) {
  liquid::Object g;
  g.set("items", liquid::Value(liquid::Array{1, 2, 3}));
  g.set("big", liquid::Value(1e26));
  g.set("small", liquid::Value(-1e26));
  g.set("nan", liquid::Value(std::nan("")));
  g.set("top", liquid::Value(int64_t{INT64_MAX}));
  struct Case {
    std::string tpl;
    std::string expected;
  } cases[] = {
      {"[{{ '' | truncate: 18446744073709551615 }}]", "[]"},
      {"[{{ 'abcdef' | truncate: 18446744073709551615 }}]", "[abcdef]"},
      {"[{{ 'abcdef' | truncate: -18446744073709551615 }}]", "[...]"},
      {"[{{ 'abcdef' | truncate: 4, 'xxxxxxxxxx' }}]", "[xxxxxxxxxx]"},
      {"[{{ 'abc' | slice: 1, 9223372036854775807 }}]", "[bc]"},
      {"[{{ 'abc' | slice: 18446744073709551615, 18446744073709551615 }}]", "[]"},
      {"[{{ 'abc' | slice: -9223372036854775808, 2 }}]", "[ab]"},
      {"[{{ items | slice: 2, 9223372036854775807 }}]", "[3]"},
      {"[{{ items | slice: -18446744073709551615, 18446744073709551615 }}]", "[123]"},
      {"[{{ items[big] }}{{ items[small] }}{{ items[nan] }}{{ items[-9223372036854775808] }}]", "[1]"},
      {"[{% for i in items offset: 99999999999999999999 %}{{ i }}{% endfor %}]", "[]"},
      {"[{% for i in items offset: big limit: big %}{{ i }}{% endfor %}]", "[]"},
      {"[{% for i in items limit: 99999999999999999999 %}{{ i }}{% endfor %}]", "[123]"},
      {"[{% for i in items limit: small offset: small %}{{ i }}{% endfor %}]", "[]"},
      {"[{{ 1.5 | round: 18446744073709551615 }}]", "[1.5]"},
      {"[{{ 'a b c' | truncatewords: 18446744073709551615 }}]", "[a b c]"},
      {"[{{ big | date: 'yyyy' }}{{ small | date: '%Y' }}]", "[1e+26-1e+26]"},
      {"{% increment top %}", "RENDER ERROR: counter 'top' is at the end of the integer range"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.tpl, {}, g), c.expected) << c.tpl;
}

// Each template is a few hundred bytes that would otherwise take seconds and gigabytes.
TEST(LiquidLimits, LimitsHoldInsideFilterChainsAndOnArrays) {
  std::string json_chain = "{{ 'a\"b' ";
  for (int i = 0; i < 30; ++i) json_chain += "| json ";
  json_chain += "}}";
  std::string replace_chain = "{{ 'a' ";
  for (int i = 0; i < 30; ++i) replace_chain += "| replace: 'a', 'aaaaaaaaaa' ";
  replace_chain += "}}";
  std::string doubling = "{% assign a = (1..2) %}";
  for (int i = 0; i < 40; ++i) doubling += "{% assign a = a | concat: a %}";
  doubling += "{{ a | size }}";
  const std::string join = "{{ (1..1000000) | join: '" + repeat("-", 1000) + "' }}";
  const std::string split = "{% assign s = '" + repeat("x", 4000) +
                            "' %}{% for i in (1..12) %}{% assign s = s | append: s %}{% endfor %}"
                            "{{ s | split: '' | size }}";
  const std::string empty_replace =
      "{% assign s = '" + repeat("x", 20000) + "' %}{{ s | replace: '', '" + repeat("y", 1000) + "' }}";
  const struct {
    const std::string& tpl;
    const char* expected;
  } cases[] = {
      {json_chain, "RENDER ERROR: output is larger than 16777216 bytes"},
      {replace_chain, "RENDER ERROR: a value is larger than 16777216 bytes"},
      {doubling, "RENDER ERROR: a value is larger than 16777216 bytes"},
      {join, "RENDER ERROR: a value is larger than 16777216 bytes"},
      {split, "RENDER ERROR: a value is larger than 16777216 bytes"},
      {empty_replace, "RENDER ERROR: a value is larger than 16777216 bytes"},
  };
  // Only the size limits may stop these: the time limit is set past what a loaded machine
  // could reach first (a case the size limits miss runs into the test's own timeout).
  liquid::RenderLimits patient;
  patient.time = std::chrono::minutes(10);
  liquid::Parser p;
  ASSERT_TRUE(p.register_filter(std::make_shared<JsonFilter>()));
  for (const auto& c : cases) {
    auto t = p.parse(c.tpl);
    ASSERT_TRUE(t) << t.error();
    auto r = t->render({}, patient);
    ASSERT_FALSE(r.has_value()) << c.tpl.substr(0, 80);
    EXPECT_EQ("RENDER ERROR: " + r.error(), c.expected) << c.tpl.substr(0, 80);
  }
  // the time limit holds inside one filter too
  liquid::RenderLimits instant;
  instant.time = std::chrono::milliseconds(0);
  EXPECT_EQ(outcome("{{ (1..1000000) | join: ',' }}", instant), "RENDER ERROR: render took longer than 0 ms");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps freed memory for a while
  EXPECT_LT(peak_rss_mb(), 200) << "a case took more memory than its limit allows";
#endif
}

// Filters that once did work quadratic in their input, at sizes where that would run for
// minutes or hours: each gives its right answer within the render's own limits.
TEST(LiquidLimits, FiltersStayLinearInTheirInput) {
  constexpr int64_t n = 300'000;
  int64_t digits = 0;
  for (int64_t i = 1; i <= n; ++i) digits += int64_t(std::to_string(i).size());
  liquid::Object g;
  g.set("amps", liquid::Value(repeat("&", size_t(n))));
  g.set("words", liquid::Value(repeat("b a ", 50'000)));
  g.set("long", liquid::Value(repeat("a", size_t{1} << 20)));
  g.set("needle", liquid::Value(repeat("a", size_t{1} << 19) + "b"));
  const struct {
    std::string tpl;
    std::string expected;
  } cases[] = {
      // an opening tag whose closing one never comes
      {"{{ (1..300000) | join: '<style>' | strip_html | size }}", std::to_string(digits)},
      {"{{ (1..300000) | join: '<SCRIPT>' | strip_html | size }}", std::to_string(digits)},
      {"{{ (1..300000) | join: '<style></style>' | strip_html | size }}", std::to_string(digits)},
      // ampersands with no entity after them
      {"{{ amps | escape_once | size }}", std::to_string(5 * n)},
      {"{{ (1..100000) | uniq | size }} {{ (1..50000) | concat: (1..50000) | uniq | size }}", "100000 50000"},
      {"{{ words | split: ' ' | sort_natural | uniq | join: ',' }}", "a,b"},
      // a long text sought in a long text that nearly holds it at every place
      {"{{ long | remove: needle | size }} {{ long | split: needle | size }} {{ long | replace_last: needle, 'x' | size }}"
       "{% if long contains needle %} found{% endif %}",
       "1048576 1 1048576"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.tpl, {}, g), c.expected) << c.tpl;
}

TEST(LiquidLimits, TheSampleInputIsLinearAndReadsBack) {
  for (size_t n : {size_t{300}, size_t{10'000}, size_t{100'000}}) {
    std::string path = "a";
    for (size_t i = 1; i < n; ++i) path += ".a";
    const auto start = std::chrono::steady_clock::now();
    const std::string sample = build_sample_input("{{ " + path + " }}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << n;
    EXPECT_LT(sample.size(), size_t{1} << 20) << n;
    auto back = parse_json(sample);
    ASSERT_TRUE(back.has_value()) << n << ": " << back.error().message;
    // Test with the program's own sample renders, rather than failing on its input
    auto r = render_liquid_map("{{ a.a.a }}", sample);
    EXPECT_TRUE(r.has_value()) << n;
  }
  // the deepest path that fits keeps all its segments: 255 objects and the value
  std::string path = "a";
  for (size_t i = 1; i < kJsonMaxDepth; ++i) path += ".a";
  const std::string sample = build_sample_input("{{ " + path + " }}");
  EXPECT_EQ(std::count(sample.begin(), sample.end(), '{'), std::ptrdiff_t(kJsonMaxDepth));
  EXPECT_NE(sample.find("\"a\": \"\""), std::string::npos);
  const std::string longer = build_sample_input("{{ " + path + ".a.a }}");
  EXPECT_EQ(std::count(longer.begin(), longer.end(), '{'), std::ptrdiff_t(kJsonMaxDepth));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peak_rss_mb(), 200);
#endif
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
