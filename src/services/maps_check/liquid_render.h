#pragma once
// Rendering a Liquid map against a JSON input: DotLiquid through `dotnet script` when
// `dotnet` answers, the built-in engine otherwise or when that road fails.
#include <chrono>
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

// The name and version of the built-in engine, as the screens show it.
inline constexpr const char* kBuiltinLiquidEngine = "Corvane Liquid 1.0";

// A `dotnet script` render still running after this long is killed and the built-in
// engine renders instead: the runner's first use fetches DotLiquid, which an offline
// machine can't finish.
inline constexpr std::chrono::milliseconds kDotnetRenderLimit{60'000};

// Blocks until done (it runs `dotnet` as a child process and waits for it, at most
// `dotnet_limit`).
std::expected<LiquidRender, std::string> render_liquid_map(std::string_view tpl, std::string_view input,
                                                           std::chrono::milliseconds dotnet_limit = kDotnetRenderLimit);

// The C# script that renders the template file with the input file through DotLiquid, in
// DotLiquid's C# naming (`Upcase`, `forloop.Last`), as Logic Apps maps are written.
std::string dotnet_render_script(const std::filesystem::path& template_path, const std::filesystem::path& input_path);

}  // namespace corvane
