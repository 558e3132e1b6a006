// The built-in Liquid engine against a table of templates; cases of standard Liquid are also
// rendered by liquidjs and must match it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/liquid/oracle.h"
#include "services/liquid/engine.h"
#include "services/maps_check/liquid_values.h"

namespace corvane {
namespace {

struct EngineCase {
  const char* tpl;
  const char* input;  // JSON object
  const char* expected;
  bool standard;  // compare with liquidjs too
};

const EngineCase kCases[] = {
    // objects and lookups
    {"Hello {{ name }}!", R"({"name":"Ann"})", "Hello Ann!", true},
    {"{{ order.customer.name }}", R"({"order":{"customer":{"name":"Bo"}}})", "Bo", true},
    {"{{ items[1] }} {{ items[-1] }} {{ items.size }} {{ items.first }} {{ items.last }}", R"({"items":[1,2,3]})",
     "2 3 3 1 3", true},
    {"{{ o['a b'] }}{{ o[k] }}", R"({"o":{"a b":1,"x":2},"k":"x"})", "12", true},
    {"[{{ missing }}][{{ missing.deep.path }}]", "{}", "[][]", true},
    {"{{ 'lit' }} {{ \"dq\" }} {{ 42 }} {{ -3 }} {{ 1.5 }} {{ true }} {{ nil }}", "{}", "lit dq 42 -3 1.5 true ", true},
    {"{{ s.size }}", R"({"s":"hello"})", "5", true},
    {"{{ arr }}", R"({"arr":[1,"a",2]})", "1a2", true},
    // conditions
    {"{% if a %}yes{% else %}no{% endif %}", R"({"a":true})", "yes", true},
    {"{% if a %}yes{% else %}no{% endif %}", R"({"a":false})", "no", true},
    {"{% if a %}yes{% endif %}", R"({"a":""})", "yes", true},
    {"{% if a %}yes{% endif %}", R"({"a":0})", "yes", true},
    {"{% if n > 5 %}big{% elsif n > 2 %}mid{% else %}small{% endif %}", R"({"n":3})", "mid", true},
    {"{% if n == 3.0 %}eq{% endif %}", R"({"n":3})", "eq", true},
    {"{% if a and b or c %}T{% else %}F{% endif %}", R"({"a":false,"b":true,"c":true})", "F", true},
    {"{% if true or false and false %}T{% else %}F{% endif %}", "{}", "T", true},
    {"{% unless a %}not a{% else %}a{% endunless %}", R"({"a":false})", "not a", true},
    {"{% if s contains 'ell' %}1{% endif %}{% if arr contains 2 %}2{% endif %}{% if s contains 'x' %}3{% endif %}",
     R"({"s":"hello","arr":[1,2]})", "12", true},
    {"{% if s == empty %}E{% endif %}{% if arr == empty %}A{% endif %}{% if b == blank %}B{% endif %}",
     R"({"s":"","arr":[],"b":"  "})", "EAB", true},
    {"{% if a != 'x' %}ne{% endif %}{% if a <> 'y' %}ne2{% endif %}", R"({"a":"y"})", "ne", true},
    {"{% if 'b' > 'a' %}gt{% endif %}{% if 1 < 'a' %}odd{% endif %}", "{}", "gt", true},
    {"{% case x %}{% when 1 %}one{% when 2, 3 %}two-three{% when 'a' or 'b' %}ab{% else %}other{% endcase %}",
     R"({"x":3})", "two-three", true},
    {"{% case x %}{% when 1 %}one{% when 2, 3 %}two-three{% when 'a' or 'b' %}ab{% else %}other{% endcase %}",
     R"({"x":"b"})", "ab", true},
    {"{% case x %}{% when 1 %}one{% else %}other{% endcase %}", R"({"x":9})", "other", true},
    {"{% case x %}{% when 1 %}a{% when 1 %}b{% endcase %}", R"({"x":1})", "ab", true},
    // loops
    {"{% for i in items %}{{ forloop.index }}:{{ i }}{% unless forloop.last %},{% endunless %}{% endfor %}",
     R"({"items":["a","b","c"]})", "1:a,2:b,3:c", true},
    {"{% for i in items %}{{ forloop.index0 }}{{ forloop.rindex }}{{ forloop.rindex0 }}{{ forloop.first }}{{ forloop.length }}|{% endfor %}",
     R"({"items":[1,2]})", "021true2|110false2|", true},
    {"{% for i in (1..5) limit:2 offset:1 %}{{ i }}{% endfor %}", "{}", "23", true},
    {"{% for i in (1..5) reversed %}{{ i }}{% endfor %}", "{}", "54321", true},
    {"{% for i in (1..6) reversed limit:3 offset:1 %}{{ i }}{% endfor %}", "{}", "432", true},
    {"{% for i in (a..b) %}{{ i }}{% endfor %}", R"({"a":2,"b":4})", "234", true},
    {"{% for i in (1..9) %}{% if i == 2 %}{% continue %}{% endif %}{% if i == 5 %}{% break %}{% endif %}{{ i }}{% endfor %}",
     "{}", "134", true},
    {"{% for i in empty_list %}x{% else %}none{% endfor %}", R"({"empty_list":[]})", "none", true},
    {"{% for i in missing %}x{% else %}none{% endfor %}", "{}", "none", true},
    {"{% for row in rows %}{% for c in row %}{{ forloop.parentloop.index }}.{{ forloop.index }}={{ c }} {% endfor %}{% endfor %}",
     R"({"rows":[["a","b"],["c"]]})", "1.1=a 1.2=b 2.1=c ", true},
    {"{% for p in obj %}{{ p[0] }}={{ p[1] }};{% endfor %}", R"({"obj":{"x":1,"y":2}})", "x=1;y=2;", true},
    {"{% for i in (1..3) %}{% cycle 'a', 'b' %}{% endfor %}", "{}", "aba", true},
    {"{% for x in items %}{% for y in items %}{% if y == 2 %}{% break %}{% endif %}{{ x }}{{ y }} {% endfor %}{% endfor %}",
     R"({"items":[1,2]})", "11 21 ", true},
    // assignment
    {"{% assign x = 'hi' | upcase %}{{ x }}", "{}", "HI", true},
    {"{% for i in (1..3) %}{% assign last = i %}{% endfor %}{{ last }}", "{}", "3", true},
    {"{% capture greeting %}Hello {{ name }}{% endcapture %}[{{ greeting }}]", R"({"name":"Ann"})", "[Hello Ann]",
     true},
    {"{% increment c %}{% increment c %}{% decrement d %}{% decrement d %}{{ c }}", "{}", "01-1-22", true},
    {"{% assign c = 10 %}{% increment c %}{{ c }}", "{}", "010", true},
    {"{% assign name = 'local' %}{{ name }}", R"({"name":"input"})", "local", true},
    // comment and raw
    {"a{% comment %} {{ x }} {% if %} {% endcomment %}b", "{}", "ab", true},
    {"{% raw %}{{ not parsed }} {% if %}{% endraw %}", "{}", "{{ not parsed }} {% if %}", true},
    {"a{% # inline note %}b", "{}", "ab", true},
    // whitespace control
    {"a  {{- 'b' -}}  c", "{}", "abc", true},
    {"<ul>\n  {%- for i in items -%}\n    <li>{{ i }}</li>\n  {%- endfor -%}\n</ul>", R"({"items":[1,2]})",
     "<ul><li>1</li><li>2</li></ul>", true},
    {"x \n{%- assign y = 1 %} \nz", "{}", "x \nz", true},
    {"x {% assign y = 1 -%}\n\n z", "{}", "x z", true},
    // standard filters
    {"{{ 'abc' | append: 'd' | prepend: '>' }}", "{}", ">abcd", true},
    {"{{ -5 | abs }} {{ 4 | at_least: 5 }} {{ 4 | at_most: 3 }}", "{}", "5 5 3", true},
    {"{{ 'hELLO world' | capitalize }} {{ 'Ab' | downcase }} {{ 'ab' | upcase }}", "{}", "Hello world ab AB", true},
    {"{{ 1.2 | ceil }} {{ 1.8 | floor }} {{ 2.5 | round }} {{ 3.14159 | round: 2 }}", "{}", "2 1 3 3.14", true},
    {"{{ 2 | plus: 3 }} {{ 2 | minus: 5 }} {{ 3 | times: 4 }} {{ 7 | modulo: 3 }} {{ 1.5 | plus: 1 }}", "{}",
     "5 -3 12 1 2.5", true},
    {"{{ '3' | plus: 2 }}", "{}", "5", true},
    {"{{ 10 | divided_by: 2 }}", "{}", "5", true},
    {"{{ nothing | default: 'dflt' }} {{ '' | default: 'e' }} {{ 'v' | default: 'x' }} {{ f | default: 'd', allow_false: true }}",
     R"({"f":false})", "dflt e v false", true},
    {"{{ '<a href=\"x\">&amp;</a>' | escape }}", "{}", "&lt;a href=&#34;x&#34;&gt;&amp;amp;&lt;/a&gt;", true},
    {"{{ '&amp; &' | escape_once }}", "{}", "&amp; &amp;", true},
    {"{{ items | first }} {{ items | last }} {{ items | join: '-' }} {{ items | join }}", R"({"items":["a","b","c"]})",
     "a c a-b-c a b c", true},
    {"[{{ '  x  ' | lstrip }}][{{ '  x  ' | rstrip }}][{{ '  x  ' | strip }}]", "{}", "[x  ][  x][x]", true},
    {"{{ people | map: 'name' | join: ',' }}", R"({"people":[{"name":"a"},{"name":"b"}]})", "a,b", true},
    {"{{ 'a\nb' | newline_to_br }}", "{}", "a<br />\nb", true},
    {"{{ 'aXbXc' | remove: 'X' }} {{ 'aXbXc' | remove_first: 'X' }} {{ 'aXbXc' | replace: 'X', '-' }} {{ 'aXbXc' | replace_first: 'X', '-' }}",
     "{}", "abc abXc a-b-c a-bXc", true},
    {"{{ items | reverse | join: '' }} {{ items | size }} {{ 'héllo' | size }}", R"({"items":[1,2,3]})", "321 3 5",
     true},
    {"{{ 'hello' | slice: 1, 3 }} {{ 'hello' | slice: -3, 2 }} {{ 'hello' | slice: 0 }}", "{}", "ell ll h", true},
    {"{{ items | sort | join: ',' }} {{ words | sort_natural | join: ',' }}",
     R"({"items":[3,1,2],"words":["b","A","c"]})", "1,2,3 A,b,c", true},
    {"{{ people | sort: 'age' | map: 'name' | join: ',' }}",
     R"({"people":[{"name":"x","age":3},{"name":"y","age":1}]})", "y,x", true},
    {"{{ 'a,b,,c' | split: ',' | size }} {{ 'abc' | split: '' | join: '.' }}", "{}", "4 a.b.c", true},
    {"{{ '<p>Hi <b>there</b></p><script>x()</script>' | strip_html }}", "{}", "Hi there", true},
    {"{{ 'a\r\nb\nc' | strip_newlines }}", "{}", "abc", true},
    {"{{ 'Ground control to Major Tom.' | truncate: 20 }} {{ 'abc' | truncate: 5 }} {{ 'abcdef' | truncate: 4, '' }}",
     "{}", "Ground control to... abc abcd", true},
    {"{{ 'one two three four' | truncatewords: 2 }} {{ 'one two' | truncatewords: 5 }}", "{}", "one two... one two",
     true},
    {"{{ items | uniq | join: ',' }} {{ items | compact | size }}", R"({"items":[1,2,1,null,2]})", "1,2, 4", true},
    {"{{ items | uniq | join: ',' }}", R"({"items":[1,2,1,2]})", "1,2", true},
    {"{{ a | concat: b | join: ',' }}", R"({"a":[1],"b":[2,3]})", "1,2,3", true},
    {"{{ 'a b&c' | url_encode }} {{ 'a+b%26c' | url_decode }}", "{}", "a+b%26c a b&c", true},
    {"{{ people | where: 'active' | map: 'name' | join: ',' }} {{ people | where: 'name', 'b' | size }}",
     R"({"people":[{"name":"a","active":true},{"name":"b","active":false}]})", "a 1", true},
    {"{{ '2024-03-05T14:07:09Z' | date: '%Y-%m-%d %H:%M:%S %a %b %j' }}", "{}", "2024-03-05 14:07:09 Tue Mar 065",
     true},
    {"{{ '2024-03-05' | date: '%d/%m/%y' }}", "{}", "05/03/24", true},
    {"{{ 'not a date' | date: '%Y' }}", "{}", "not a date", true},
    {"{{ items | sum }}", R"({"items":[1,2,3.5]})", "6.5", true},
    // where standard Liquid and liquidjs part ways, the engine keeps integer arithmetic
    {"{{ 7 | divided_by: 2 }} {{ -7 | divided_by: 2 }} {{ 7.0 | divided_by: 2 }}", "{}", "3 -4 3.5", false},
    {"{{ -7 | modulo: 3 }}", "{}", "2", false},
    // a loop object that the template keeps stays as it was at that item: each item has a
    // loop object of its own, as DotLiquid's loops give (liquidjs's change in place)
    {"{% for i in (1..3) %}{% if forloop.first %}{% assign first = forloop %}{% endif %}{% endfor %}"
     "{{ first.index }}-{{ first.last }}-{{ first.length }}",
     "{}", "1-false-3", false},
    {"{% for a in (1..3) %}{% for b in (1..2) %}{% if forloop.first %}{% assign p = forloop.parentloop %}{% endif %}"
     "{% endfor %}{% if a == 2 %}{% assign keep = p %}{% endif %}{% endfor %}{{ keep.index }}{{ p.index }}",
     "{}", "23", false},
    {"{% for x in xs %}{% assign last = x %}{% endfor %}{{ last.n }}{% for x in xs reversed %}{{ x.n }}{% endfor %}",
     R"({"xs":[{"n":1},{"n":2}]})", "221", false},
    // pairs of an object's iteration also answer to Key and Value
    {"{% for p in obj %}{{ p.Key }}={{ p.Value }}{{ p.first }};{% endfor %}", R"({"obj":{"x":1,"y":2}})", "x=1x;y=2y;",
     false},
    {"{{ 'x y' | url_encode }}", "{}", "x+y", false},
};

liquid::Object globals_of(const char* input) {
  auto v = json_to_liquid(Json::parse(input));
  EXPECT_TRUE(v.has_value());
  return v->as_object();
}

std::string render(const liquid::Parser& p, const std::string& tpl, const char* input) {
  auto t = p.parse(tpl);
  if (!t) return "PARSE ERROR: " + t.error();
  auto out = t->render(globals_of(input));
  if (!out) return "RENDER ERROR: " + out.error();
  return *out;
}

TEST(LiquidEngine, RendersTheTable) {
  liquid::Parser p;
  for (const auto& c : kCases) EXPECT_EQ(render(p, c.tpl, c.input), c.expected) << c.tpl;
}

TEST(LiquidEngine, StandardCasesMatchLiquidjs) {
  setenv("TZ", "UTC", 1);
  std::vector<testing::OracleCase> cases;
  std::vector<const EngineCase*> which;
  for (const auto& c : kCases) {
    if (!c.standard) continue;
    cases.push_back({c.tpl, Json::parse(c.input)});
    which.push_back(&c);
  }
  auto results = testing::liquidjs_render(cases);
  ASSERT_EQ(results.size(), cases.size()) << "node with liquidjs could not be run";
  liquid::Parser p;
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << "liquidjs failed on " << which[i]->tpl;
    EXPECT_EQ(render(p, which[i]->tpl, which[i]->input), *results[i]) << which[i]->tpl;
  }
}

TEST(LiquidEngine, ParseErrorsNameTheFault) {
  liquid::Parser p;
  struct Bad {
    const char* tpl;
    const char* fragment;
  } bad[] = {
      {"{% if a %}x", "'if' tag was never closed"},
      {"{% for i in x %}", "'for' tag was never closed"},
      {"{% bogus %}", "unknown tag 'bogus'"},
      {"{% endif %}", "unknown tag 'endif'"},
      {"{{ x | nofilter }}", "unknown filter 'nofilter'"},
      {"{{ x", "was not closed"},
      {"{{ 'abc }}", "unterminated string"},
      {"{% if a %}{% else %}{% elsif b %}{% endif %}", "after 'else'"},
      {"{{ x | append }}", "filter 'append' takes 1 argument(s), 0 given"},
      {"line1\n{{ a b }}", "line 2"},
  };
  for (const auto& b : bad) {
    auto t = p.parse(b.tpl);
    ASSERT_FALSE(t.has_value()) << b.tpl;
    EXPECT_NE(t.error().find(b.fragment), std::string::npos) << b.tpl << " gave " << t.error();
  }
}

TEST(LiquidEngine, RenderErrorsEndTheRender) {
  liquid::Parser p;
  auto t = p.parse("a{{ 1 | divided_by: 0 }}");
  ASSERT_TRUE(t.has_value());
  auto out = t->render({});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "divided by 0");
}

TEST(LiquidEngine, RegisteringAFilterTwiceIsRefused) {
  liquid::Parser p;
  class Dup : public liquid::ParseFilter {
    std::string name() const override { return "upcase"; }
    std::string description() const override { return ""; }
    std::unique_ptr<liquid::FilterEval> parse(liquid::FilterArguments) const override { return nullptr; }
  };
  auto r = p.register_filter(std::make_shared<Dup>());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "filter 'upcase' is already registered");
}

}  // namespace
}  // namespace corvane
