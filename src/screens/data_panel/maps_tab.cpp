#include "screens/data_panel/maps_tab.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/utils.h"
#include "core/fs.h"
#include "core/project_dir.h"
#include "screens/screen_tasks.h"
#include "services/maps_check/dotnet_script.h"
#include "services/maps_check/sample_input.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;

namespace {

struct MapsScan {
  std::vector<MapFile> files;
  MapUsageIndex usage;
};

struct ToolChecks {
  bool dotnet = false;
  bool script_runner = false;
};

// The tab's state; every member lives as long as the tab.
struct MapsState {
  Signal<std::optional<MapsScan>> scan{std::nullopt};
  Signal<std::optional<ToolChecks>> tools{std::nullopt};
  Signal<std::optional<std::string>> open_map{std::nullopt};
  Signal<std::string> map_input{std::string()};
  Signal<std::string> map_output{std::string()};
  Signal<bool> map_output_failed{false};
  Signal<std::string> map_engine{std::string()};
  Signal<bool> installing_runner{false};
  Signal<std::string> install_message{std::string()};
  Signal<bool> install_failed{false};
  // Bumped by every Run and every opening of a tester: a result that comes back after a
  // newer one started is dropped.
  std::shared_ptr<std::uint64_t> runs = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<std::uint64_t> openings = std::make_shared<std::uint64_t>(0);
};

const std::string kBuiltinLabel = kBuiltinLiquidEngine;
constexpr const char* kMuted = "font-size:10px; color:var(--text3); font-style:italic;";
constexpr const char* kGreen = "font-size:10px; color:var(--green); font-style:italic;";

Element engine_label(Scope& cx, const MapsState& s) {
  const auto& tools = s.tools.get();
  if (!tools) return span().style(kMuted)(kBuiltinLabel);
  if (tools->script_runner) return span().style(kGreen)("✓ DotLiquid via dotnet-script");
  if (!tools->dotnet) return span().style(kMuted)(kBuiltinLabel + " — install .NET for DotLiquid");
  if (s.installing_runner.get()) return span().style(kMuted)("Installing dotnet-script…");
  const std::string& message = s.install_message.get();
  if (message.empty()) {
    Scope* scope = &cx;
    return fragment({span().style(kMuted)(kBuiltinLabel),
                     button()
                         .cls("btn btn-small")
                         .style("font-size:10px; padding:0 7px; height:22px;")
                         .title("Install dotnet-script for exact DotLiquid compatibility")
                         .on_click([scope, s] {
                           s.installing_runner.set(true);
                           s.install_message.set({});
                           scope->spawn([s]() -> asio::awaitable<void> {
                             auto job = [] { return install_dotnet_script(); };
                             auto done = co_await run_blocking(std::move(job));
                             s.installing_runner.set(false);
                             std::optional<std::string> failure;
                             if (!done) failure = done.error();
                             else if (!*done) failure = done->error();
                             if (failure) {
                               s.install_message.set(fmt::format("✗ {}", *failure));
                               s.install_failed.set(true);
                             } else {
                               s.install_message.set("✓ dotnet-script installed — restart to use DotLiquid");
                               s.install_failed.set(false);
                             }
                           });
                         })("Install dotnet-script")});
  }
  return span().style(s.install_failed.get() ? "font-size:10px; color:var(--red);"
                                             : "font-size:10px; color:var(--green);")(message);
}

void toggle_tester(Scope& cx, const MapsState& s, const MapFile& f, bool was_open) {
  if (was_open) {
    s.open_map.set(std::nullopt);
    return;
  }
  const std::uint64_t opening = ++*s.openings;
  ++*s.runs;  // a render still under way belonged to the tester as it was
  s.open_map.set(f.name);
  s.map_output.set({});
  s.map_output_failed.set(false);
  s.map_engine.set({});
  s.map_input.set({});
  cx.spawn([s, path = f.path, opening]() -> asio::awaitable<void> {
    auto job = [path] {
      auto text = read_file(fs::path(path));
      return text ? build_sample_input(*text) : std::string("{}");
    };
    auto sample = co_await run_blocking(std::move(job));
    if (*s.openings != opening) co_return;
    s.map_input.set(sample ? std::move(*sample) : std::string("{}"));
  });
}

void run_test(Scope& cx, const MapsState& s, const std::string& path, std::chrono::milliseconds limit) {
  const std::uint64_t run = ++*s.runs;
  std::string input = s.map_input.peek();
  cx.spawn([s, path, input = std::move(input), limit, run]() -> asio::awaitable<void> {
    auto job = [path, input, limit] {
      auto text = read_file(fs::path(path));
      const std::string tpl = text ? *text : fmt::format("read error: {}", text.error());
      return render_liquid_map(tpl, input, limit);
    };
    auto rendered = co_await run_blocking(std::move(job));
    if (*s.runs != run) co_return;
    std::optional<std::string> error;
    if (!rendered) error = rendered.error();
    else if (!*rendered) error = rendered->error();
    if (error) {
      s.map_output.set(std::move(*error));
      s.map_output_failed.set(true);
      s.map_engine.set({});
      co_return;
    }
    const LiquidRender& r = **rendered;
    s.map_output.set(r.output);
    s.map_output_failed.set(false);
    s.map_engine.set(r.engine == LiquidEngine::Dotnet ? std::string("DotLiquid via dotnet")
                                                      : kBuiltinLabel + " + DotLiquid filters");
  });
}

Element tester(Scope& cx, const MapsState& s, const MapFile& f, std::chrono::milliseconds limit) {
  Scope* scope = &cx;
  std::optional<Element> engine;
  if (const std::string& e = s.map_engine.get(); !e.empty())
    engine = span().cls("maps-tester-engine").style(kGreen)(fmt::format("✓ {}", e));
  return div().cls("maps-tester")(
      div().cls("maps-tester-row")(
          div().cls("maps-tester-col")(div().cls("maps-tester-label")("Input JSON"),
                                       textarea()
                                           .cls("maps-tester-area")
                                           .attr("placeholder", "Paste JSON input here")
                                           .value(s.map_input.get())
                                           .on_input([s](const Event& e) { s.map_input.set(e.value); })),
          div().cls("maps-tester-col")(div().cls("maps-tester-label")("Output"),
                                       pre().cls(s.map_output_failed.get() ? "maps-tester-area maps-tester-err"
                                                                           : "maps-tester-area")(s.map_output.get()))),
      div()
          .cls("sftp-row-header maps-tester-footer")
          .style("border-top:1px solid var(--border2); border-bottom:none; background:transparent; padding:6px 10px;")(
              button().cls("btn btn-run btn-small").on_click([scope, s, path = f.path, limit] {
                run_test(*scope, s, path, limit);
              })("▶ Run"),
              std::move(engine)));
}

Element map_row(Scope& cx, const MapsState& s, const MapFile& f, std::chrono::milliseconds limit) {
  const bool liquid = f.kind == MapKind::Liquid;
  const std::string display = fmt::format("{}.{}", f.name, liquid ? "liquid" : "xslt");
  const std::string folder = map_folder_text(f.rel_path);
  const auto& opened = s.open_map.get();
  const bool open = liquid && opened && *opened == f.name;
  const auto& usage = s.scan.get()->usage;
  const auto users = usage.find(f.name);
  const bool has_users = users != usage.end() && !users->second.empty();
  Scope* scope = &cx;

  std::optional<Element> folder_line;
  if (!folder.empty())
    folder_line = div()
                      .cls("maps-folder")
                      .style("font-size:10px; color:var(--text3); overflow:hidden; text-overflow:ellipsis; "
                             "white-space:nowrap;")(folder);
  std::optional<Element> test_button;
  if (liquid)
    test_button = button()
                      .cls(open ? "btn btn-run btn-small" : "btn btn-small")
                      .title("Test this template")
                      .on_click([scope, s, f, open] { toggle_tester(*scope, s, f, open); })("▶ Test");
  Element header = div().cls("sftp-row-header")(
      span().style("font-size:14px;")(liquid ? "🔄" : "📄"),
      div().style("flex:1; min-width:0;")(div()
                                              .cls("sftp-name")
                                              .title(f.path)
                                              .style("font-family:var(--mono); font-size:12px; overflow:hidden; "
                                                     "text-overflow:ellipsis; white-space:nowrap;")(display),
                                          std::move(folder_line)),
      button().cls("btn btn-small").title("Open in editor").on_click([path = f.path] {
        open_in_editor(fs::path(path));
      })("✎"),
      std::move(test_button));

  std::optional<Element> details;
  if (has_users || open) {
    std::optional<Element> users_line;
    if (has_users) {
      std::vector<Element> chips;
      for (const auto& wf : users->second)
        chips.push_back(span().key(wf).cls("wf-chip wf-chip-http").style("font-size:10px; padding:1px 6px;")(wf));
      users_line = div()
                       .cls("maps-users")
                       .style("display:flex; flex-wrap:wrap; gap:4px; align-items:center;")(
                           span().cls("sftp-label")("Used by"), std::move(chips));
    }
    std::optional<Element> test_area;
    if (open) test_area = tester(cx, s, f, limit);
    details = div().cls("sftp-details")(std::move(users_line), std::move(test_area));
  }
  // Two files can share a stem, never a path: the path keys the row.
  return div().key(f.path).cls("sftp-row")(std::move(header), std::move(details));
}

}  // namespace

std::string map_folder_text(const std::string& rel_path) {
  std::size_t cut = rel_path.rfind('/');
  if (cut == std::string::npos) cut = rel_path.rfind('\\');
  if (cut == std::string::npos || cut == 0) return {};
  return rel_path.substr(0, cut);
}

Element MapsTab(Scope& cx, const MapsTabProps& props) {
  const auto& s = cx.use_hook<MapsState>([] { return MapsState{}; });
  std::chrono::milliseconds limit = kDotnetRenderLimit;
  if (auto* l = cx.try_use_context<MapsTabLimits>()) limit = l->dotnet_render;

  // The scan first, then the tool checks, which may wait on a slow `dotnet`.
  cx.use_coroutine([s, workspace = props.workspace]() -> asio::awaitable<void> {
    // Jobs are named before they are awaited: g++ 12 destroys a temporary lambda there twice.
    auto scan_job = [workspace] {
      const fs::path root(workspace);
      return MapsScan{list_map_files(root), build_map_usage_index(resolve_project_dir(root))};
    };
    auto scan = co_await run_blocking(std::move(scan_job));
    const bool any = scan && !scan->files.empty();
    s.scan.set(scan ? std::move(*scan) : MapsScan{});
    // Without maps the engine is never shown: nothing to ask `dotnet`.
    if (!any) co_return;
    auto tools_job = [] {
      ToolChecks t;
      t.dotnet = check_dotnet();
      t.script_runner = t.dotnet && check_dotnet_script();
      return t;
    };
    auto tools = co_await run_blocking(std::move(tools_job));
    s.tools.set(tools ? *tools : ToolChecks{});
  });

  const auto& scan = s.scan.get();
  if (!scan) return div().cls("empty-state maps-loading")("Looking for .liquid / .xslt files…");
  if (scan->files.empty()) return div().cls("empty-state")("No .liquid / .xslt files found under this directory.");

  std::vector<Element> rows;
  for (const auto& f : scan->files) rows.push_back(map_row(cx, s, f, limit));
  return div().cls("db-scroll")(div().cls("db-section")(
      div().cls("db-section-title")(
          "🔄 Maps",
          span().style("font-size:11px; color:var(--text3); font-weight:normal; margin-left:8px;")(
              fmt::format("{} file(s)", scan->files.size())),
          div()
              .cls("maps-engine")
              .attr("data-checked", s.tools.get() ? "1" : "0")
              .cls("dp-end-actions")(engine_label(cx, s))),
      std::move(rows)));
}

}  // namespace corvane::screens
