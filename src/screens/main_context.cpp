#include "screens/main_context.h"

namespace corvane {

MainContext new_main_context(ui::Signal<bool> light_theme, ui::Signal<bool> app_flag) {
  // Every member starts as a new signal holding its type's empty value (Stopped, none,
  // empty, false, checking); the rest are set here.
  MainContext ctx;
  ctx.config = ui::Signal<AppConfig>(load_app_config());
  for (auto* slot : {&ctx.azurite_process, &ctx.func_process, &ctx.java_process, &ctx.sb_process, &ctx.cosmos_process,
                     &ctx.sql_process})
    *slot = ui::Signal<std::shared_ptr<ManagedProcess>>(std::make_shared<ManagedProcess>());
  ctx.mock_server = ui::Signal<std::shared_ptr<MockServerSlot>>(std::make_shared<MockServerSlot>());
  ctx.view = ui::Signal<std::string>("Workflows");
  ctx.detail_tab = ui::Signal<std::string>("Source");
  ctx.opened_views = ui::Signal<NameSet>(NameSet{"Workflows"});
  ctx.auto_trigger = ui::Signal<bool>(true);
  // Until the scan has answered, where the blobs live is not known.
  ctx.storage_env = ui::Signal<StorageEnvironment>(StorageEnvironment::Unknown);
  ctx.light_theme = std::move(light_theme);
  ctx.app_flag = std::move(app_flag);
  return ctx;
}

std::optional<WorkspaceLink> current_workspace_link(const MainContext& ctx, const std::string& workspace, bool track) {
  const AppConfig& held = track ? ctx.config.get() : ctx.config.peek();
  const AppConfig fresh = load_app_config();
  for (const AppConfig* cfg : {&fresh, &held})
    if (auto it = cfg->workspace_links.find(workspace); it != cfg->workspace_links.end()) return it->second;
  return std::nullopt;
}

}  // namespace corvane
