#pragma once
// Rendering a Liquid map against a JSON input: DotLiquid through `dotnet script` when
// `dotnet` answers, the built-in engine otherwise or when that road fails.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

enum class LiquidEngine { Dotnet, Builtin };

struct LiquidRender {
  std::string output;
  LiquidEngine engine;
};

// Blocks until done (it runs `dotnet` as a child process and waits for it).
std::expected<LiquidRender, std::string> render_liquid_map(std::string_view tpl, std::string_view input);

// The C# script that renders the template file with the input file through DotLiquid.
std::string dotnet_render_script(const std::filesystem::path& template_path, const std::filesystem::path& input_path);

}  // namespace corvane
