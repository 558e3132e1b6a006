#include "window_state/main_context.h"

namespace corvane {

MainContext::MainContext() = default;
MainContext::MainContext(const MainContext&) = default;
MainContext::MainContext(MainContext&&) noexcept = default;
MainContext& MainContext::operator=(const MainContext&) = default;
MainContext& MainContext::operator=(MainContext&&) noexcept = default;
MainContext::~MainContext() = default;

RunStore run_store(const MainContext& ctx) {
  return RunStore{.selected_workflow = ctx.selected_workflow,
                  .runs = ctx.runs,
                  .run_actions = ctx.run_actions,
                  .opened_runs = ctx.opened_run_actions,
                  .cutoffs = ctx.flush_cutoffs,
                  .live = ctx.running_workflows,
                  .workflows_with_runs = ctx.workflows_with_runs};
}

MainContext new_main_context(ui::Signal<bool> light_theme, ui::Signal<bool> app_flag,
                             std::span<const ServiceKind> kinds) {
  // Every member starts as a new signal holding its type's empty value (Stopped, none,
  // empty, false, checking); the rest are set here.
  MainContext ctx;
  ctx.config = ui::Signal<AppConfig>(load_app_config());
  auto services = std::make_shared<std::vector<LocalService>>();
  services->reserve(kServiceCount);
  for (std::size_t i = 0; i < kServiceCount; ++i) {
    LocalService s;
    s.key = static_cast<ServiceKey>(i);
    s.status = ui::Signal<ServiceStatus>(ServiceStatus::Stopped);
    const ServiceKind* kind = nullptr;
    for (const auto& k : kinds)
      if (k.key == s.key) kind = &k;
    if (kind) {
      s.label = std::string(kind->label);
      if (kind->command) s.command = kind->command();
      if (kind->child_slot) s.slot = std::make_shared<ManagedProcess>();
      if (kind->server_slot) s.server = std::make_shared<MockServerSlot>();
      if (kind->log_tab) s.log_tab = ui::Signal<std::vector<std::string>>();
      s.needs = kind->needs;
      s.start = kind->start;
      s.stop = kind->stop;
      s.reset = kind->reset;
      s.reset_title = std::string(kind->reset_title);
      s.close = kind->close;
    }
    services->push_back(std::move(s));
  }
  ctx.services = std::move(services);
  ctx.view = ui::Signal<MainView>(MainView::Workflows);
  ctx.detail_tab = ui::Signal<std::string>("Source");
  ctx.opened_views = ui::Signal<MainViewSet>(MainViewSet{MainView::Workflows});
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
