#include "screens/app_window.h"

#include <fmt/format.h>

#include "components/global_style.h"
#include "platform/desktop.h"
#include "screens/loading_screen.h"
#include "screens/main_screen_provider.h"
#include "screens/welcome_screen.h"
#include "services/app/app_config.h"
#include "services/app/update_check.h"

namespace corvane::screens {

using namespace ui;

bool read_light_theme() { return platform::system_theme() == platform::Theme::Light; }

std::string theme_script(bool light) { return fmt::format("document.body.className = '{}';", light ? "light" : ""); }

const char* const kInputPatchScript = R"JS(
const patch = (el) => {
  el.setAttribute('autocorrect', 'off');
  el.setAttribute('autocapitalize', 'none');
  el.setAttribute('autocomplete', 'off');
  el.setAttribute('spellcheck', 'false');
};
const isText = (n) => n.tagName === 'INPUT' || n.tagName === 'TEXTAREA';
document.querySelectorAll('input, textarea').forEach(patch);
if (!window.__corvaneInputPatch) {
  window.__corvaneInputPatch = new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType !== Node.ELEMENT_NODE) continue;
        if (isText(n)) patch(n);
        n.querySelectorAll('input, textarea').forEach(patch);
      }
    }
  });
  window.__corvaneInputPatch.observe(document.body, { childList: true, subtree: true });
}
)JS";

void open_new_window(const std::string& workspace) {
  App* app = App::current();
  if (!app || !app->host()) return;
  auto* io = &app->io();
  app->host()->open_window([io, workspace](int) -> std::unique_ptr<PageSession> {
    return make_app(*io, AppWindow, AppWindowProps{workspace}, "AppWindow");
  });
}

namespace {

Element update_banner(const UpdateInfo& info, Signal<bool> dismissed) {
  return div().cls("update-banner")(
      span().cls("update-banner-text")("corvane ", strong()(info.version),
                                       fmt::format(" is available (you have {}).", kAppVersion)),
      a().cls("update-banner-link").attr("href", info.url).attr("target", "_blank")("Download"),
      button().cls("update-banner-dismiss").on_click([dismissed] { dismissed.set(true); })("×"));
}

}  // namespace

Element AppWindow(Scope& cx, const AppWindowProps& props) {
  auto route = cx.use_signal_with([&]() -> AppScreen {
    if (props.workspace) return route::Loading{*props.workspace};
    return route::Welcome{};
  });
  auto config = cx.use_signal_with([] { return load_app_config(); });
  auto light_theme = cx.use_signal_with([] { return read_light_theme(); });
  auto app_flag = cx.use_signal(false);
  auto update = cx.use_signal(std::optional<UpdateInfo>());
  auto dismissed = cx.use_signal(false);

  // Scripts change the live page only, so a reloaded page gets them again.
  auto page_loads = cx.app().page_loads();
  cx.use_effect([light_theme, page_loads] {
    page_loads.get();
    run_script(theme_script(light_theme.get()));
  });
  cx.use_effect([page_loads] {
    page_loads.get();
    run_script(kInputPatchScript);
  });
  cx.use_coroutine([update]() -> asio::awaitable<void> {
    auto info = co_await check_for_update();
    if (info) update.set(std::move(*info));
  });

  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));

  Scope* scope = &cx;
  Callback<> on_back = [scope, route] {
    scope->set_title(fmt::format("Corvane {}", kAppVersion));
    route.set(route::Welcome{});
  };

  Element banner;
  if (const auto& info = update.get(); info && !dismissed.get()) banner = update_banner(*info, dismissed);

  Element screen = std::visit(
      [&](const auto& r) -> Element {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, route::Welcome>) {
          return welcome_screen({.config = config, .on_open = [config](std::string folder) {
                                   AppConfig cfg = update_app_config([&](AppConfig& c) { add_recent_dir(c, folder); });
                                   config.set(std::move(cfg));
                                   open_new_window(folder);
                                 }});
        } else if constexpr (std::is_same_v<R, route::Loading>) {
          return loading_screen({.workspace = r.workspace,
                                 .light_theme = light_theme,
                                 .app_flag = app_flag,
                                 .on_open = [route](std::string folder) { route.set(route::Main{std::move(folder)}); },
                                 .on_back = on_back,
                                 .steps = nullptr});
        } else {
          return main_screen_with_context({r.workspace, on_back, light_theme, app_flag});
        }
      },
      route.get());

  return fragment({std::move(banner), std::move(screen)});
}

}  // namespace corvane::screens
