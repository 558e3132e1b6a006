// Maps as users write them for DotLiquid: a table of cases from the public Liquid and
// DotLiquid documentation, grouped by filter and tag, each with the output DotLiquid gives
// (at the syntax level Logic Apps runs, DotLiquid 2.0) and, where a case follows one page,
// issue or example, that source. The built-in road must give it; where `dotnet` with its
// script runner is installed, the DotLiquid road must give it too; cases of standard Liquid
// must also match liquidjs, except where liquidjs itself departs from Liquid (integer
// division, tablerow's line breaks, no ifchanged).
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/liquid/oracle.h"
#include "services/maps_check/dotnet_script.h"
#include "services/maps_check/liquid_render.h"
#include "support/test_support.h"

namespace corvane {
namespace {

struct Case {
  const char* group;
  const char* tpl;
  const char* input;         // JSON
  const char* dotliquid;     // what DotLiquid renders
  bool standard;             // standard Liquid: liquidjs renders the same
  const char* follows = "";  // the public behaviour the answer follows
};

// Where DotLiquid's answers below come from.
constexpr const char* kLogicAppsPage =
    "Logic Apps, 'Transform JSON and XML using Liquid templates': forloop.Last in the sample map";
constexpr const char* kCasing = "DotLiquid for Designers, 'Filter and output casing': C# naming";
constexpr const char* kIssue43 = "dotliquid issue #43: naming conventions do not apply to dictionary keys";
constexpr const char* kIssue404 = "dotliquid issue #404 (2.0.366): '5' | plus: 5 is 55, '5' | minus: 5 fails";
constexpr const char* kIssue396 =
    "dotliquid issue #396: true == \"TRUE\" holds, \"TRUE\" == true does not (right side takes the left's type)";
constexpr const char* kPairs =
    "dotliquid PR #443 / issue #157: a hash's pairs in a for loop, Key, Value, value members";
constexpr const char* kDecimalDivide =
    ".NET Decimal.Divide documentation: 65.15 / 5.15 = 12.650485436893203883495145631";
constexpr const char* kDivideByZero = ".NET DivideByZeroException text, printed as DotLiquid prints errors";
constexpr const char* kBase64 = ".NET Convert.FromBase64String's FormatException text";
constexpr const char* kToInt32 = ".NET FormatException text for text read as a whole number";

const char* const kItems = R"({"items":[1,2,3,4,5],"s":"hello","o":{"a":1,"b":"x"},"n":null})";

const Case kTable[] = {
    // Filter names in DotLiquid's C# naming, and the lower-case names beside them
    {"names", "{{ s | Upcase }} {{ s | upcase }}", kItems, "HELLO HELLO", false},
    {"names", "{{ 'HeLLo' | Downcase }}", "{}", "hello", false},
    {"names", "{{ 'hello world' | Capitalize }}", "{}", "Hello world", false},
    {"names", "{{ items | Size }} {{ s | Size }}", kItems, "5 5", false},
    {"names", "{{ s | Append: '!' }}{{ s | Prepend: '>' }}", kItems, "hello!>hello", false},
    {"names", "{{ 'a,b,c' | Split: ',' | Join: '-' }}", "{}", "a-b-c", false},
    {"names", "{{ s | Replace: 'l', 'L' }} {{ s | ReplaceFirst: 'l', 'L' }} {{ s | Remove: 'l' }}", kItems,
     "heLLo heLlo heo", false},
    {"names", "{{ 20 | DividedBy: 7 }} {{ 4 | Plus: 2 }} {{ 3 | Times: 2 }} {{ 9 | Minus: 4 }} {{ 9 | Modulo: 4 }}",
     "{}", "2 6 6 5 1", false},
    {"names", "{{ items | First }}{{ items | Last }}{{ items | Reverse | Join: '' }}", kItems, "1554321", false},
    {"names", "{{ n | Default: 'none' }}", kItems, "none", false},
    {"names", "{{ 'a & b' | Escape }} {{ 'a<br>b' | StripHtml }}", "{}", "a &amp; b ab", false},
    {"names", "{{ 'a b' | UrlEncode }} {{ 'a\nb' | NewlineToBr }}", "{}", "a+b a<br />\nb", false},
    {"names", "{{ '  x  ' | Strip }}|{{ '  x' | Lstrip }}|{{ 'x  ' | Rstrip }}", "{}", "x|x|x", false},
    // numbers: decimal texts compute as decimals
    {"numbers", "{{ 10.1 | minus: 2.2 }}", "{}", "7.9", false},
    {"numbers", "{{ 148387.77 | modulo: 10 }}", "{}", "7.77", false},
    {"numbers", "{{ 0.1 | plus: 0.2 }} {{ 1.1 | times: 3 }}", "{}", "0.3 3.3", false},
    // a number that arrives as text is text to plus and times, and fails minus, divided_by
    // and modulo
    {"numbers", "{{ p | plus: 0.05 }}", R"({"p":"19.9"})", "19.90.05", false, kIssue404},
    {"text arithmetic", "{{ '5' | plus: 5 }} {{ '5' | times: 5 }}", "{}", "55 55555", false, kIssue404},
    {"text arithmetic", "{{ n | Plus: 1 }} {{ n | Times: 2 }} {{ m | Plus: 1 }}", R"({"n":"5","m":5})", "51 55 6",
     false, kIssue404},
    {"text arithmetic", "{{ '5' | minus: 5 }}|{{ '21' | divided_by: 3 }}|{{ '8888' | modulo: 10 }}", "{}",
     "Liquid error: Parameter count mismatch.|Liquid error: Parameter count mismatch.|"
     "Liquid error: Parameter count mismatch.",
     false, kIssue404},
    // decimal division: as many places as a decimal holds
    {"decimal division", "{{ 65.15 | DividedBy: 5.15 }}", "{}", "12.650485436893203883495145631", false,
     kDecimalDivide},
    {"decimal division", "{{ total | DividedBy: 3.0 }} {{ 2 | divided_by: 3.0 }}", R"({"total":10})",
     "3.3333333333333333333333333333 0.6666666666666666666666666667", false, kDecimalDivide},
    {"decimal division", "{{ 7.0 | divided_by: 2 }} {{ 1 | divided_by: 0.5 }}", "{}", "3.5 2", false, kDecimalDivide},
    {"numbers", "{{ 4 | plus: 2 }} {{ 16 | divided_by: 4 }} {{ 5 | divided_by: 3 }}", "{}", "6 4 1", false},
    {"numbers", "{{ -17 | abs }} {{ 1.2 | ceil }} {{ 1.8 | floor }} {{ 2.5 | round }}", "{}", "17 2 1 3", false},
    {"numbers", "{{ 4 | at_least: 5 }} {{ 4 | at_most: 3 }}", "{}", "5 3", true},
    // currency, in en-US when no culture is named
    {"currency", "{{ 1234.5 | currency }}", "{}", "$1,234.50", false},
    {"currency", "{{ '-7' | currency }} {{ 0.125 | currency }}", "{}", "-$7.00 $0.13", false},
    {"currency", "{{ 1234.5 | currency: 'de-DE' }}", "{}", "1.234,50\u00a0\u20ac", false},
    {"currency", "{{ 'abc' | currency }}", "{}", "abc", false},
    // dates: .NET format strings, and the date texts .NET reads
    {"date", "{{ '2016-03-14T10:05:09' | Date: 'yyyy-MM-dd' }}", "{}", "2016-03-14", false},
    {"date", "{{ 'March 14, 2016' | date: 'yyyy-MM-dd' }}", "{}", "2016-03-14", false},
    {"date", "{{ '14 March 2016' | date: 'dd/MM/yy' }}", "{}", "14/03/16", false},
    {"date", "{{ '2016-03-14' | date: 'MMMM d, yyyy' }}", "{}", "March 14, 2016", false},
    {"date", "{{ '2016-03-14 22:05:09' | date: 'dddd h:mm tt' }}", "{}", "Monday 10:05 PM", false},
    {"date", "{{ '3/4/2016 10:30 AM' | date: 'ddd MMM dd HH:mm' }}", "{}", "Fri Mar 04 10:30", false},
    {"date", "{{ '2016-03-14T10:05:09' | date: \"yyyy-MM-dd'T'HH:mm:ss\" }}", "{}", "2016-03-14T10:05:09", false},
    {"date", "{{ '2016-03-14T10:05:09' | date: 'd' }} {{ '2016-03-14T10:05:09' | date: 's' }}", "{}",
     "3/14/2016 2016-03-14T10:05:09", false},
    {"date", "{{ 'not a date' | date: 'yyyy' }}", "{}", "not a date", false},
    // strings
    {"strings", "{{ 'Ground control to Major Tom.' | truncate: 20 }}", "{}", "Ground control to...", true},
    {"strings", "{{ 'Ground control to Major Tom.' | truncate: 25, ', and so on' }}", "{}", "Ground control, and so on",
     true},
    {"strings", "{{ 'Ground control to Major Tom.' | truncate_words: 3 }} {{ 'a b c d' | TruncateWords: 2 }}", "{}",
     "Ground control to... a b...", false},
    {"strings", "{{ 'Ground control to Major Tom.' | truncatewords: 3, '--' }}", "{}", "Ground control to--", true},
    {"strings", "{{ 'hello' | slice: 1, 3 }} {{ 'hello' | slice: -3, 2 }}", "{}", "ell ll", true},
    {"strings", "{{ 'one two' | base64_encode }} {{ 'b25lIHR3bw==' | base64_decode }}", "{}", "b25lIHR3bw== one two",
     false},
    {"strings", "{{ '?>>' | base64_url_safe_encode }} {{ 'Pz4-' | base64_url_safe_decode }}", "{}", "Pz4- ?>>", false},
    {"strings", "{{ 'one two' | Base64Encode }}", "{}", "b25lIHR3bw==", false},
    // operators
    {"operators",
     "{% if s startswith 'he' %}a{% endif %}{% if s endswith 'lo' %}b{% endif %}{% if s startsWith 'lo' %}c{% endif %}",
     kItems, "ab", false},
    {"operators", "{% if items startswith 1 %}a{% endif %}{% if items endswith 5 %}b{% endif %}", kItems, "ab", false},
    {"operators", "{% if o haskey 'a' %}a{% endif %}{% if o hasKey 'z' %}z{% endif %}", kItems, "a", false},
    {"operators", "{% if s contains 'ell' %}a{% endif %}{% if items contains 2 %}b{% endif %}", kItems, "ab", true},
    // case: each value of a `when` that matches is a branch of its own
    {"case", "{% case x %}{% when 1 %}one{% when 2, 3 %}two or three{% else %}other{% endcase %}", R"({"x":3})",
     "two or three", true},
    {"case", "{% case x %}{% when 1, 1 %}a{% when 1 %}b{% endcase %}", R"({"x":1})", "aab", false},
    // for
    {"for", "{% for i in items limit: 2 %}{{ i }}{% endfor %}|{% for i in items offset: continue %}{{ i }}{% endfor %}",
     kItems, "12|345", true},
    {"for",
     "{% for i in items limit: 2 %}{{ i }}{% endfor %}{% for i in items offset: continue limit: 2 %}{{ i }}{% endfor %}"
     "{% for i in items offset: continue %}{{ i }}{% endfor %}",
     kItems, "12345", true},
    {"for", "{% for i in (3..5) reversed %}{{ forloop.index }}{{ i }}{% endfor %}", "{}", "152433", true},
    // iterating an object gives [key, value] pairs, with Key and Value and the value's members
    {"for", "{% for p in o %}{{ p }};{% endfor %}", kItems, "[a, 1];[b, x];", false},
    {"pairs", "{% for p in o %}{{ p.Key }}={{ p.Value }};{% endfor %}", kItems, "a=1;b=x;", false, kPairs},
    {"pairs", "{% for item in People %}{{ item.First }} {{ item.Key }},{% endfor %}",
     R"({"People":{"ID1":{"First":"Jane","Last":"Green"},"ID2":{"First":"Mike","Last":"Doe"}}})", "Jane ID1,Mike ID2,",
     false, kPairs},
    // the loop objects' members in C# naming, and as Liquid writes them
    {"members", "{% for i in (1..3) %}[{{ forloop.Index }}|{{ forloop.First }}|{{ forloop.Last }}]{% endfor %}", "{}",
     "[1|true|false][2|false|false][3|false|true]", false, kLogicAppsPage},
    {"members",
     "{% for d in xs %}{% if forloop.Last == true %}\"{{ d }}\"{% else %}\"{{ d }}\",{% endif %}{% endfor %}",
     R"({"xs":["a","b"]})", "\"a\",\"b\"", false, kLogicAppsPage},
    {"members",
     "{% for i in items limit: 2 %}{{ forloop.Length }}{{ forloop.Index0 }}{{ forloop.Rindex }}{{ forloop.Rindex0 }};{% endfor %}",
     kItems, "2021;2110;", false, kCasing},
    {"members",
     "{% tablerow i in items cols: 2 limit: 3 %}{{ tablerowloop.Col }}{{ tablerowloop.Col0 }}{% endtablerow %}", kItems,
     "<tr class=\"row1\">\n<td class=\"col1\">10</td><td class=\"col2\">21</td></tr>\n<tr class=\"row2\"><td class=\"col1\">10</td></tr>\n",
     false, kCasing},
    {"members", "{{ items.Size }} {{ items.First }} {{ items.Last }} {{ s.Size }}", kItems, "5 1 5 5", false, kCasing},
    // the input's own members answer to their names as written only
    {"members", "[{{ o.A }}][{{ o.a }}]", kItems, "[][1]", false, kIssue43},
    // a boolean and its text
    {"boolean text",
     "{% if t == 'true' %}a{% endif %}{% if t == 'TRUE' %}b{% endif %}{% if f == 'false' %}c{% endif %}",
     R"({"t":true,"f":false})", "abc", false, kIssue396},
    {"boolean text", "{% if 'True' == t %}a{% endif %}{% if 'true' == t %}b{% endif %}{% if t != 'true' %}c{% endif %}",
     R"({"t":true})", "a", false, kIssue396},
    {"boolean text", "{% case t %}{% when 'true' %}yes{% else %}no{% endcase %}", R"({"t":true})", "yes", false,
     kIssue396},
    // bad values and arguments show "Liquid error: …" where the tag stands, and the render goes on
    {"errors", "a{{ 1 | DividedBy: 0 }}b{{ 5 | Modulo: 0 }}c", "{}",
     "aLiquid error: Attempted to divide by zero.bLiquid error: Attempted to divide by zero.c", false, kDivideByZero},
    {"errors", "{% for i in (1..2) %}[{{ 'x' | Minus: 1 }}]{% endfor %}", "{}",
     "[Liquid error: Parameter count mismatch.][Liquid error: Parameter count mismatch.]", false, kIssue404},
    {"errors", "[{{ 'not base64!' | base64_decode }}][{{ 'aGVsbG8' | Base64Decode }}]", "{}",
     "[Liquid error: The input is not a valid Base-64 string as it contains a non-base 64 character, more than two "
     "padding characters, or an illegal character among the padding characters.][Liquid error: The input is not a "
     "valid Base-64 string as it contains a non-base 64 character, more than two padding characters, or an illegal "
     "character among the padding characters.]",
     false, kBase64},
    {"errors",
     "[{% for i in items offset: o %}{{ i }}{% endfor %}][{% for i in items limit: 'two' %}{{ i }}{% endfor %}]",
     R"({"items":[1,2,3],"o":"x"})",
     "[Liquid error: Input string was not in a correct format.][Liquid error: Input string was not in a correct format.]",
     false, kToInt32},
    {"errors", "[{% for i in items offset: '1' limit: ' 1 ' %}{{ i }}{% endfor %}]", R"({"items":[1,2,3]})", "[2]",
     false, kToInt32},
    {"errors", "[{{ 'hello' | Slice: 'a' }}][{{ 'hello' | Slice: '1', 'b' }}][{{ 'hello' | Slice: '1', '3' }}]", "{}",
     "[Liquid error: Input string was not in a correct format.][Liquid error: Input string was not in a correct "
     "format.][ell]",
     false, kToInt32},
    {"errors", "{% assign x = 1 | DividedBy: 0 %}[{{ x }}]", "{}", "Liquid error: Attempted to divide by zero.[]",
     false, kDivideByZero},
    // tags
    {"tags", "{% tablerow i in items cols: 2 limit: 3 %}{{ i }}{% endtablerow %}", kItems,
     "<tr class=\"row1\">\n<td class=\"col1\">1</td><td class=\"col2\">2</td></tr>\n<tr class=\"row2\"><td class=\"col1\">3</td></tr>\n",
     false},
    {"tags", "{% for i in xs %}{% ifchanged %}{{ i }}{% endifchanged %}{% endfor %}", R"({"xs":[1,1,2,2,1]})", "121",
     false},
    {"tags", "{% raw %}a {% b {{ c }}{% endraw %}", "{}", "a {% b {{ c }}", true},
    {"tags", "{% capture c %}x{{ s }}{% endcapture %}{{ c | upcase }}", kItems, "XHELLO", true},
    {"tags", "{% assign t = 0 %}{% for i in items %}{% assign t = t | plus: i %}{% endfor %}{{ t }}", kItems, "15",
     true},
    {"tags", "{% comment %}gone{% endcomment %}kept", "{}", "kept", true},
};

class DotLiquidTable : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PATH");
    path_ = p ? p : "";
    setenv("TZ", "UTC", 1);
  }
  void TearDown() override { setenv("PATH", path_.c_str(), 1); }
  std::string path_;
  testing::TempDir empty_;
};

TEST_F(DotLiquidTable, TheBuiltinRoadGivesDotLiquidsOutput) {
  setenv("PATH", empty_.path().c_str(), 1);
  for (const auto& c : kTable) {
    auto r = render_liquid_map(c.tpl, c.input);
    ASSERT_TRUE(r.has_value()) << c.group << ": " << c.tpl << ": " << r.error();
    EXPECT_EQ(r->output, c.dotliquid) << c.group << ": " << c.tpl;
    EXPECT_EQ(r->engine, LiquidEngine::Builtin);
  }
}

TEST_F(DotLiquidTable, TheDotnetRoadGivesTheSame) {
  if (!check_dotnet() || !check_dotnet_script()) GTEST_SKIP() << "dotnet with its script runner is not installed here";
  for (const auto& c : kTable) {
    auto r = render_liquid_map(c.tpl, c.input);
    ASSERT_TRUE(r.has_value()) << c.tpl << ": " << r.error();
    EXPECT_EQ(r->engine, LiquidEngine::Dotnet) << c.tpl;
    EXPECT_EQ(r->output, c.dotliquid) << c.group << ": " << c.tpl;
  }
}

TEST_F(DotLiquidTable, StandardCasesMatchLiquidjs) {
  std::vector<testing::OracleCase> cases;
  std::vector<const Case*> which;
  for (const auto& c : kTable) {
    if (!c.standard) continue;
    cases.push_back({c.tpl, Json::parse(c.input)});
    which.push_back(&c);
  }
  auto results = testing::liquidjs_render(cases);
  ASSERT_EQ(results.size(), cases.size()) << "node with liquidjs could not be run";
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << "liquidjs failed on " << which[i]->tpl;
    EXPECT_EQ(*results[i], which[i]->dotliquid) << which[i]->tpl;
  }
}

}  // namespace
}  // namespace corvane
