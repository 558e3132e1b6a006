// Detection and installation of the script runner, and the map render on both roads, with
// a fake `dotnet` (tests/peers/fake-dotnet) or none on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "services/maps_check/dotnet_script.h"
#include "services/maps_check/liquid_render.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class DotnetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PATH");
    old_path_ = p ? p : "";
    setenv("FAKE_DOTNET_RECORD", record_.path().c_str(), 1);
    for (const char* v :
         {"FAKE_DOTNET_SCRIPT", "FAKE_DOTNET_RUN_EXIT", "FAKE_DOTNET_INSTALL_EXIT", "FAKE_DOTNET_INSTALL_STDERR"})
      unsetenv(v);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  void without_dotnet() { setenv("PATH", empty_.path().c_str(), 1); }
  void with_fake_dotnet() { setenv("PATH", (testing::peer("fake-dotnet").string() + ":" + old_path_).c_str(), 1); }
  std::string calls() { return testing::read_file(record_ / "calls.log"); }

  std::string old_path_;
  testing::TempDir record_, empty_;
};

TEST_F(DotnetTest, NoDotnetOnPath) {
  without_dotnet();
  EXPECT_FALSE(check_dotnet());
  EXPECT_FALSE(check_dotnet_script());
  auto r = install_dotnet_script();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to run dotnet: No such file or directory");
}

TEST_F(DotnetTest, DotnetWithoutTheScriptRunner) {
  with_fake_dotnet();
  setenv("FAKE_DOTNET_SCRIPT", "absent", 1);
  EXPECT_TRUE(check_dotnet());
  EXPECT_FALSE(check_dotnet_script());
  EXPECT_EQ(calls(), "--version\nscript --version\n");
}

TEST_F(DotnetTest, FakeToolPresent) {
  with_fake_dotnet();
  EXPECT_TRUE(check_dotnet());
  EXPECT_TRUE(check_dotnet_script());
}

TEST_F(DotnetTest, InstallPinsTheVersionAndReportsTrimmedStderr) {
  with_fake_dotnet();
  EXPECT_TRUE(install_dotnet_script().has_value());
  EXPECT_EQ(calls(), std::string("tool install -g dotnet-script --version ") + kDotnetScriptVersion + "\n");

  setenv("FAKE_DOTNET_INSTALL_EXIT", "1", 1);
  setenv("FAKE_DOTNET_INSTALL_STDERR", "\n  Tool 'dotnet-script' failed \xff to install.\n\n", 1);
  auto r = install_dotnet_script();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Tool 'dotnet-script' failed \xEF\xBF\xBD to install.");

  setenv("FAKE_DOTNET_INSTALL_STDERR", "", 1);
  r = install_dotnet_script();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "");
}

TEST_F(DotnetTest, InvalidJsonStopsBothEngines) {
  with_fake_dotnet();
  for (const char* input : {"", "{"}) {
    auto r = render_liquid_map("x", input);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), StartsWith("Invalid JSON input: parse error at line 1"));
  }
  EXPECT_FALSE(fs::exists(record_ / "calls.log"));
}

TEST_F(DotnetTest, BuiltinRoadWithoutDotnet) {
  without_dotnet();
  struct Case {
    const char* tpl;
    const char* input;
    const char* output;
  } cases[] = {
      {"Hello {{ name }}", R"({"name":"Ann"})", "Hello Ann"},
      {"{{ content.size }}", "[1,2,3]", "3"},
      {"{{ content | size }}", "[1,2,3]", "3"},
      {"<{{ content }}>", R"("just text")", "<just text>"},
      {"{{ content }}", "null", ""},
      {"A{{ }}B", "{}", "AB"},
      {"A{{-\n-}}B{{-}}C", "{}", "ABC"},
      {"{{ o | json }}", R"({"o":{"a":1}})", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    auto r = render_liquid_map(c.tpl, c.input);
    ASSERT_TRUE(r.has_value()) << c.tpl << ": " << r.error();
    EXPECT_EQ(r->output, c.output) << c.tpl;
    EXPECT_EQ(r->engine, LiquidEngine::Builtin);
  }
}

TEST_F(DotnetTest, BuiltinRoadErrors) {
  without_dotnet();
  // A blank-dash-blank tag is not an empty tag: it reaches the engine and fails there.
  auto r = render_liquid_map("A{{ - }}B", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("Template parse: "));
  r = render_liquid_map("{% if %}", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("Template parse: "));
  // A limit of the engine ends the render; a bad value only prints DotLiquid's error in place.
  r = render_liquid_map("{% for i in (1..2000000) %}{% endfor %}", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Render: range (1..2000000) is too large");
  r = render_liquid_map("a{{ 1 | divided_by: 0 }}b", "{}");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->output, "aLiquid error: Attempted to divide by zero.b");
}

TEST_F(DotnetTest, RunnerRoadWritesPrivateFilesAndUsesTheOutput) {
  with_fake_dotnet();
  auto r = render_liquid_map("T {{ x }}", R"({"x": 1})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->engine, LiquidEngine::Dotnet);
  EXPECT_EQ(r->output, "dotnet rendered: T {{ x }}");
  EXPECT_EQ(testing::read_file(record_ / "template.liquid"), "T {{ x }}");
  EXPECT_EQ(testing::read_file(record_ / "input.json"), R"({"x": 1})");
  EXPECT_THAT(testing::read_file(record_ / "dir-mode"), StartsWith("drwx------"));

  std::string log = calls();
  ASSERT_THAT(log, StartsWith("--version\nscript /"));
  std::string script_path = log.substr(std::string("--version\nscript ").size());
  script_path.pop_back();
  fs::path dir = fs::path(script_path).parent_path();
  EXPECT_THAT(dir.filename().string(), StartsWith("corvane-liquid-"));
  EXPECT_EQ(testing::read_file(record_ / "run.csx"), dotnet_render_script(dir / "template.liquid", dir / "input.json"));
  EXPECT_FALSE(fs::exists(dir));  // each render's folder goes when it is done
}

TEST_F(DotnetTest, FailedScriptRunFallsBackToTheBuiltinEngine) {
  with_fake_dotnet();
  setenv("FAKE_DOTNET_RUN_EXIT", "3", 1);
  auto r = render_liquid_map("Hello {{ name }}", R"({"name":"Ann"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->engine, LiquidEngine::Builtin);
  EXPECT_EQ(r->output, "Hello Ann");
}

TEST(DotnetScript, ScriptTextAndEscapedPaths) {
  EXPECT_EQ(dotnet_render_script("/tmp/a/template.liquid", "/tmp/a/input.json"),
            "\n#r \"nuget: DotLiquid, 2.1.0\"\nusing DotLiquid;\nusing System.IO;\n\n"
            "Template.NamingConvention = new DotLiquid.NamingConventions.CSharpNamingConvention();\n"
            "var template = Template.Parse(File.ReadAllText(\"/tmp/a/template.liquid\"));\n"
            "var input    = File.ReadAllText(\"/tmp/a/input.json\");\n"
            "var hash     = Hash.FromJson(input);\n"
            "Console.Write(template.Render(hash));\n");
  std::string s = dotnet_render_script("/t/we\"ird\\\n/template.liquid", "/t/x.json");
  EXPECT_THAT(s, HasSubstr("File.ReadAllText(\"/t/we\\\"ird\\\\\\n/template.liquid\")"));
}

}  // namespace
}  // namespace corvane
