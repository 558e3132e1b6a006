#include "services/maps_check/liquid_render.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdlib>

#include "core/fs.h"
#include "core/json.h"
#include "core/utf8.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "services/liquid/engine.h"
#include "services/maps_check/dotnet_script.h"
#include "services/maps_check/liquid_compat_filters.h"
#include "services/maps_check/liquid_values.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// The built-in engine stops a map that renders longer or larger than this with an error.
const liquid::RenderLimits kBuiltinRenderLimits{std::chrono::seconds(5), std::size_t{16} << 20};

// A C# string literal holding `text` exactly.
std::string csharp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out += char(c);
    }
  }
  return out + "\"";
}

// A folder of its own for one render (0700, unique name), so that no other local user can
// swap the files that are then run and overlapping renders keep apart.
std::expected<fs::path, std::string> make_render_dir() {
  std::string templ = (platform::temp_dir() / "corvane-liquid-XXXXXX").string();
  if (!mkdtemp(templ.data())) return std::unexpected(std::string("cannot create the render folder"));
  return fs::path(templ);
}

std::optional<std::string> render_with_dotnet(std::string_view tpl, std::string_view input,
                                              std::chrono::milliseconds limit) {
  auto dir = make_render_dir();
  if (!dir) return std::nullopt;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{*dir};
  const fs::path tpl_path = *dir / "template.liquid";
  const fs::path input_path = *dir / "input.json";
  const fs::path script_path = *dir / "run.csx";
  const auto mode = fs::perms::owner_read | fs::perms::owner_write;
  if (!write_file_atomic(tpl_path, tpl, mode)) return std::nullopt;
  if (!write_file_atomic(input_path, input, mode)) return std::nullopt;
  if (!write_file_atomic(script_path, dotnet_render_script(tpl_path, input_path), mode)) return std::nullopt;

  platform::Command cmd;
  cmd.program = "dotnet";
  cmd.args = {"script", decode_utf8_lossy(script_path.native())};
  auto r = platform::run_capture(std::move(cmd), limit);
  if (!r || r->exit_code != 0) return std::nullopt;
  return decode_utf8_lossy(r->out);
}

}  // namespace

std::string dotnet_render_script(const fs::path& template_path, const fs::path& input_path) {
  return fmt::format("\n"
                     "#r \"nuget: DotLiquid, 2.1.0\"\n"
                     "using DotLiquid;\n"
                     "using System.IO;\n"
                     "\n"
                     "Template.NamingConvention = new DotLiquid.NamingConventions.CSharpNamingConvention();\n"
                     "var template = Template.Parse(File.ReadAllText({}));\n"
                     "var input    = File.ReadAllText({});\n"
                     "var hash     = Hash.FromJson(input);\n"
                     "Console.Write(template.Render(hash));\n",
                     csharp_literal(template_path.native()), csharp_literal(input_path.native()));
}

namespace {

std::expected<std::string, std::string> render_builtin(std::string_view tpl, const Json& value) {
  // Output tags that hold nothing would be an error in the engine; they print nothing.
  static const RE2 empty_tag(R"(\{\{-?\s*-?\}\})");
  std::string cleaned(tpl);
  RE2::GlobalReplace(&cleaned, empty_tag, "");

  liquid::Parser parser(liquid::Dialect::DotLiquid20);
  for (auto f : std::initializer_list<std::shared_ptr<const liquid::ParseFilter>>{
           std::make_shared<JsonFilter>(), std::make_shared<Base64Encode>(), std::make_shared<Base64Decode>()}) {
    if (auto r = parser.register_filter(f); !r) return std::unexpected(fmt::format("Parser build: {}", r.error()));
  }
  auto parsed = parser.parse(cleaned);
  if (!parsed) return std::unexpected(fmt::format("Template parse: {}", parsed.error()));

  liquid::Object globals;
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) {
      auto lv = json_to_liquid(v);
      if (!lv) return std::unexpected(fmt::format("Input conversion: {}", lv.error()));
      globals.set(k, std::move(*lv));
    }
  } else {
    auto lv = json_to_liquid(value);
    if (!lv) return std::unexpected(fmt::format("Input conversion: {}", lv.error()));
    globals.set("content", std::move(*lv));
  }
  auto out = parsed->render(globals, kBuiltinRenderLimits);
  if (!out) return std::unexpected(fmt::format("Render: {}", out.error()));
  return *out;
}

}  // namespace

std::expected<LiquidRender, std::string> render_liquid_map(std::string_view tpl, std::string_view input,
                                                           std::chrono::milliseconds dotnet_limit) {
  auto value = parse_json(input);
  if (!value) return std::unexpected(fmt::format("Invalid JSON input: {}", value.error().message));
  if (check_dotnet()) {
    if (auto out = render_with_dotnet(tpl, input, dotnet_limit))
      return LiquidRender{std::move(*out), LiquidEngine::Dotnet};
  }
  auto out = render_builtin(tpl, *value);
  if (!out) return std::unexpected(out.error());
  return LiquidRender{std::move(*out), LiquidEngine::Builtin};
}

}  // namespace corvane
