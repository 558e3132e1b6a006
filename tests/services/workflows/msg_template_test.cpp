/*
 * Follows message templates from JSON files in a workspace folder to the finished message body.
 * The folder tests write files into a temporary workspace and check which load, in what order, and
 * the exact problem line for those that fail. The rendering tests skip the files: make builds a
 * template, match_message_template runs its pattern on a blob name, and named groups join built-in
 * variables such as filename and env in filling the placeholders. Failures come back as error
 * text, which the tests compare word for word.
 */
#include "services/workflows/msg_template.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>

#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

fs::path templates_dir(const fs::path& ws) { return ws / ".corvane" / "message-templates"; }

// `file` may include a subfolder, as "sub/deep.json" does below.
void put(const fs::path& ws, const std::string& file, const std::string& text) {
  testing::write_file(templates_dir(ws) / file, text);
}

MessageTemplate make(const std::string& match, const std::string& body_json, const std::string& name = "t") {
  // A bad pattern records a failure but doesn't stop the test; the template then carries a null
  // pattern.
  auto re = compile_template_pattern(match);
  EXPECT_TRUE(re.has_value()) << (re ? "" : re.error());
  // The queue is a fixed "q", since the rendering tests don't look at it.
  return MessageTemplate{name, "q", match, re ? *re : nullptr, Json::parse(body_json)};
}

TEST(MessageTemplates, FolderGivesExactProblemLinesInOrder) {
  TempDir ws;
  // The unknown key "extra" is ignored and doesn't keep the template from loading.
  put(ws.path(), "a-good.json", R"j({"name": "Orders", "queue": "orders", "match": "^in/(?P<id>\\d+)\\.csv$",
                                    "body": {"id": "{{id}}"}, "extra": 1})j");
  put(ws.path(), "b-broken.json", R"j({"name": "B", "queue": "q", "match": "(abc", "body": {}})j");
  put(ws.path(), "c-nobody.json", R"j({"name": "C", "queue": "q", "match": "x"})j");
  // This file appears neither among the templates nor among the problems: the extension must be a
  // lower-case .json.
  put(ws.path(), "D.JSON", R"j({"name": "D", "queue": "q", "match": "x", "body": 1})j");
  put(ws.path(), "e-notes.txt", "not a template");
  put(ws.path(), "f-invalid.json", "{ nope");
  // A name of the wrong type is reported as missing, and so is the null "match" further down.
  put(ws.path(), "g-noname.json", R"j({"name": 3, "queue": "q", "match": "x", "body": 1})j");
  put(ws.path(), "h-noqueue.json", R"j({"name": "H", "match": "x", "body": 1})j");
  put(ws.path(), "i-nomatch.json", R"j({"name": "I", "queue": "q", "match": null, "body": 1})j");
  // A folder whose name ends in .json is not taken for a template, and files inside subfolders are
  // not searched for.
  fs::create_directories(templates_dir(ws.path()) / "sub.json");
  put(ws.path(), "sub/deep.json", R"j({"name": "Deep", "queue": "q", "match": "x", "body": 1})j");

  auto loaded = load_message_templates(ws.path());
  const std::string dir = templates_dir(ws.path()).string();
  ASSERT_EQ(loaded.problems.size(), 6u);
  EXPECT_EQ(loaded.problems[0], dir + "/b-broken.json: invalid \"match\" regex: missing ): (abc");
  EXPECT_EQ(loaded.problems[1], dir + "/c-nobody.json: missing \"body\"");
  // The rest of this line is the JSON parser's own wording, so the test checks the start and then
  // that some detail follows.
  EXPECT_TRUE(loaded.problems[2].starts_with(dir + "/f-invalid.json: invalid JSON: ")) << loaded.problems[2];
  EXPECT_GT(loaded.problems[2].size(), (dir + "/f-invalid.json: invalid JSON: ").size());
  EXPECT_EQ(loaded.problems[3], dir + "/g-noname.json: missing \"name\"");
  EXPECT_EQ(loaded.problems[4], dir + "/h-noqueue.json: missing \"queue\"");
  EXPECT_EQ(loaded.problems[5], dir + "/i-nomatch.json: missing \"match\"");
  ASSERT_EQ(loaded.templates.size(), 1u);
  EXPECT_EQ(loaded.templates[0].name, "Orders");
  EXPECT_EQ(loaded.templates[0].queue, "orders");
  EXPECT_EQ(loaded.templates[0].match_source, "^in/(?P<id>\\d+)\\.csv$");
  // The group captures 42 from "in/42.csv", and the body is written with an indent of two blanks.
  EXPECT_EQ(match_message_template(loaded.templates[0], "in/42.csv", "DEV", ""), "{\n  \"id\": \"42\"\n}");
}

TEST(MessageTemplates, SortedByNameWithEqualNamesInListingOrder) {
  TempDir ws;
  put(ws.path(), "1.json", R"j({"name": "b", "queue": "q1", "match": "x", "body": 1})j");
  put(ws.path(), "2.json", R"j({"name": "B", "queue": "q2", "match": "x", "body": 1})j");
  put(ws.path(), "3.json", R"j({"name": "b", "queue": "q3", "match": "x", "body": 1})j");
  put(ws.path(), "4.json", R"j({"name": "a", "queue": "q4", "match": "x", "body": null})j");
  auto loaded = load_message_templates(ws.path());
  std::vector<std::string> order;
  for (const auto& t : loaded.templates) order.push_back(t.name + "/" + t.queue);
  // Names sort by byte value, so "B" comes before "a". The two templates named "b" keep their file
  // order, q1 before q3.
  EXPECT_EQ(order, (std::vector<std::string>{"B/q2", "a/q4", "b/q1", "b/q3"}));
  EXPECT_TRUE(loaded.problems.empty());
  // A null body loads and renders as the JSON literal null.
  EXPECT_EQ(match_message_template(loaded.templates[1], "x", "DEV", ""), "null");
}

TEST(MessageTemplates, ParentFolderIsTheFallback) {
  TempDir ws;
  fs::create_directories(ws / "logic_apps");
  put(ws.path(), "t.json", R"j({"name": "P", "queue": "q", "match": "x", "body": 1})j");
  // logic_apps has no templates of its own, so its parent's are used.
  EXPECT_EQ(load_message_templates(ws / "logic_apps").templates.size(), 1u);
  // The search goes up a single level: the parent here is "missing", and the templates two levels
  // up in `ws` are not found.
  EXPECT_TRUE(load_message_templates(ws / "missing/deeper").templates.empty());
  TempDir empty;
  auto none = load_message_templates(empty.path());
  EXPECT_TRUE(none.templates.empty());
  // Having no templates folder is a normal state and gives no problem line.
  EXPECT_TRUE(none.problems.empty());
}

TEST(MessageTemplates, LinksOutOfTheFolderAreNotFollowed) {
  TempDir ws;
  TempDir elsewhere;
  testing::write_file(elsewhere / "secret.json", R"j({"name": "S", "queue": "q", "match": "x", "body": 1})j");
  put(ws.path(), "ok.json", R"j({"name": "Ok", "queue": "q", "match": "x", "body": 1})j");
  // The target is a valid template, so it can only be its place outside the folder that keeps it
  // from loading.
  fs::create_symlink(elsewhere / "secret.json", templates_dir(ws.path()) / "link.json");
  auto loaded = load_message_templates(ws.path());
  ASSERT_EQ(loaded.templates.size(), 1u);
  EXPECT_EQ(loaded.templates[0].name, "Ok");
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_EQ(loaded.problems[0],
            templates_dir(ws.path()).string() + "/link.json: link leads out of .corvane/message-templates");

  // The templates folder itself pointing elsewhere is not read either.
  TempDir ws2;
  fs::create_directories(ws2 / ".corvane");
  // The target folder holds ok.json, which would load if the link were followed; the empty result
  // shows that it wasn't.
  fs::create_symlink(templates_dir(ws.path()), templates_dir(ws2.path()));
  auto via_link = load_message_templates(ws2.path());
  EXPECT_TRUE(via_link.templates.empty());
  EXPECT_TRUE(via_link.problems.empty());
}

TEST(MessageTemplates, PatternSpellings) {
  // Both spellings of a named group are accepted in one pattern.
  auto angle = compile_template_pattern("^(?<year>\\d{4})-(?P<rest>.*)$");
  ASSERT_TRUE(angle.has_value()) << angle.error();
  EXPECT_EQ((*angle)->NumberOfCapturingGroups(), 2);
  // Escaped parentheses and character classes are left as written.
  auto literal = compile_template_pattern("\\(?<x>[(?<]");
  ASSERT_TRUE(literal.has_value()) << literal.error();
  // The first parenthesis is escaped and the second stands in a character class, so neither opens
  // a group.
  EXPECT_EQ((*literal)->NumberOfCapturingGroups(), 0);
  auto quoted = compile_template_pattern("\\Q(?<q>\\E(?<after>x)");
  ASSERT_TRUE(quoted.has_value()) << quoted.error();
  // Text between \Q and \E is literal, so "(?<q>" must appear in the input as written; the group
  // after \E is a real one.
  EXPECT_TRUE(RE2::FullMatch("(?<q>x", **quoted));
  EXPECT_EQ((*quoted)->NumberOfCapturingGroups(), 1);
  // RE2 has neither lookbehind nor back-references, so both patterns must give an error.
  EXPECT_FALSE(compile_template_pattern("(?<=a)b").has_value());
  EXPECT_FALSE(compile_template_pattern("(a)\\1").has_value());
}

struct RenderCase {
  const char* label;
  const char* match;
  // JSON text, so a plain string body needs its own quotes inside the literal.
  const char* body;
  const char* blob;
  const char* expected;  // the body, or the error text
};

class RenderTemplate : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTemplate, GivesBodyOrError) {
  const auto& c = GetParam();
  // The name "Tpl" matters just for the row whose blob doesn't match, because that error quotes
  // it.
  auto tpl = make(c.match, c.body, "Tpl");
  auto got = match_message_template(tpl, c.blob, "DEV", "http://127.0.0.1:10000/devstoreaccount1");
  // Body and error share one expected column, so a row that fails where it should render shows the
  // error text in the difference.
  EXPECT_EQ(got ? *got : got.error(), c.expected) << c.label;
}

// The iso8601 filter counts digits and ignores separators: "2024-05-06" has 8 and becomes
// midnight, "20240506071809" has 14 and includes the time, and "2024-05-06-0718" has 12 and is
// refused. In the key row "{{k}}" renders to "key", so the later "key": 3 replaces its value but
// keeps the first place. Placeholders are filled in one pass, so a captured "{{env}}" stays as it
// is.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTemplate,
    ::testing::Values(
        RenderCase{"blanks inside the braces don't matter", "x", R"j(["{{filename}}", "{{  filename  }}"])j", "a/x.csv",
                   "[\n  \"a/x.csv\",\n  \"a/x.csv\"\n]"},
        RenderCase{"filters upper and lower use full Unicode rules", ".",
                   R"j(["{{ filename | upper }}", "{{filename|lower}}"])j", "straße-ÄX",
                   "[\n  \"STRASSE-ÄX\",\n  \"straße-äx\"\n]"},
        RenderCase{"a filter written Upper is unknown", "x", R"j("{{filename | Upper}}")j", "x",
                   "unknown filter 'Upper'"},
        RenderCase{"the empty filter is unknown", "x", R"j("{{filename |}}")j", "x", "unknown filter ''"},
        RenderCase{"iso8601 of a date", "(?P<d>\\d{4}-\\d{2}-\\d{2})", R"j("{{d|iso8601}}")j", "in/2024-05-06.csv",
                   "\"2024-05-06T00:00:00.000Z\""},
        RenderCase{"iso8601 of a date and time", "(?P<d>\\d{14})", R"j("{{d|iso8601}}")j", "f20240506071809",
                   "\"2024-05-06T07:18:09.000Z\""},
        RenderCase{"iso8601 with 12 digits", "(?P<d>[0-9-]+)", R"j("{{d|iso8601}}")j", "2024-05-06-0718",
                   "iso8601 expects 8 or 14 digits, got '2024-05-06-0718' (12 digits)"},
        RenderCase{"one unknown variable fails the whole body", "x", R"j({"a": "{{env}} {{nope}}"})j", "x",
                   "unknown variable '{{nope}}'"},
        RenderCase{"an unclosed placeholder quotes the whole string", "x", R"j({"a": "ok {{env}} then {{broken"})j",
                   "x", "unclosed '{{' in \"ok {{env}} then {{broken\""},
        RenderCase{"a named group hides the built-in variable", "^in/(?P<filename>[^.]+)", R"j("{{filename}}")j",
                   "in/orders.csv", "\"orders\""},
        RenderCase{"keys are rendered; equal keys keep the earlier place", "(?P<k>key)",
                   R"j({"{{k}}": 1, "other": 2, "key": 3, "n": [true, null, 1.5]})j", "key",
                   "{\n  \"key\": 3,\n  \"other\": 2,\n  \"n\": [\n    true,\n    null,\n    1.5\n  ]\n}"},
        RenderCase{"caller's variables and inserted values are not rendered again", "(?P<v>.+)",
                   R"j("{{env}}|{{blobEndpoint}}|{{v}}")j", "{{env}}",
                   "\"DEV|http://127.0.0.1:10000/devstoreaccount1|{{env}}\""},
        RenderCase{"a group that took no part is no variable", "(?P<a>z)?x", R"j("{{a}}")j", "x",
                   "unknown variable '{{a}}'"},
        RenderCase{"a pattern without anchors matches anywhere", "data", R"j("{{filename}}")j", "in/data/x.csv",
                   "\"in/data/x.csv\""},
        RenderCase{"an anchored pattern does not", "^data", R"j("{{filename}}")j", "in/data/x.csv",
                   "'in/data/x.csv' does not match template 'Tpl'"}),
    testing::NamedBy<&RenderCase::label>());

TEST(RenderTemplate, NowAndGuidAreOnePerRendering) {
  auto tpl = make("x", R"j(["{{now}}", "{{now}}", "{{guid}}", "{{guid}}"])j");
  auto got = match_message_template(tpl, "x", "DEV", "");
  ASSERT_TRUE(got.has_value()) << got.error();
  Json arr = Json::parse(*got);
  // Both variables are fixed once for the whole body, so repeated placeholders agree with each
  // other.
  EXPECT_EQ(arr[0], arr[1]);
  EXPECT_EQ(arr[2], arr[3]);
  // The time is in UTC, written as +00:00, and its fraction has no digits or 3, 6 or 9 of them.
  EXPECT_TRUE(RE2::FullMatch(arr[0].get<std::string>(),
                             R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)"))
      << arr[0];
  EXPECT_TRUE(
      RE2::FullMatch(arr[2].get<std::string>(), "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << arr[2];
}

TEST(RenderTemplate, GuidFromTheClock) {
  // The guid depends on the seed alone; this pair fixes the algorithm, so a change to the mixing
  // fails here.
  EXPECT_EQ(template_guid(1234567890123456789ULL), "61040d35-b431-4fc0-a471-b8ec649fa59c");
  for (std::uint64_t seed : {0ULL, 1ULL, 2ULL, 0xFFFFFFFFFFFFFFFFULL, 1700000000123456789ULL}) {
    const std::string g = template_guid(seed);
    // Index 14 is the version digit, 4, and index 19 the variant digit, one of 8, 9, a or b. The
    // seeds include both ends of the 64-bit range.
    EXPECT_EQ(g[14], '4') << g;
    EXPECT_NE(std::string("89ab").find(g[19]), std::string::npos) << g;
  }
}

TEST(RenderTemplate, BodyRendererAlone) {
  TemplateVariables vars{{"a", "1"}, {"a", "2"}, {"b", "x"}};
  // The first of two equal names wins, so a gives 1. A closing "}}" without an opening, and a
  // single brace, are ordinary text.
  EXPECT_EQ(render_template_body("{{a}}{{b}}-}}{", vars), "1x-}}{");
  EXPECT_EQ(render_template_body("", vars), "");
  // Empty braces are looked up as a variable with an empty name, so they give an error and not
  // empty text.
  EXPECT_EQ(render_template_body("{{}}", vars).error(), "unknown variable '{{}}'");
}

}  // namespace
}  // namespace corvane
