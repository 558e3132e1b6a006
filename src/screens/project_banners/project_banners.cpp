/*
 * Draws two strips: a setup banner chosen by the project's detected setup state, and an indicator
 * shown while a recording runs. The banner checks the state's alternatives one after the other;
 * missing settings, an available template and remote storage each give a single strip, while
 * missing values or keys give up to two stacked rows. Its buttons call the setup actions through
 * one set of handles, which carry a spawner tied to the banner's lifetime.
 */
#include "screens/project_banners/project_banners.h"

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screens/main_screen.h"
#include "screens/screen_tasks.h"
#include "screens/setup_actions/setup_buttons.h"
#include "services/project/setup_state.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;

namespace {

constexpr const char* kStyledButton = "background: var(--blue); margin-right: 8px;";

using Spawn = TaskSpawner;


// A null title leaves the button without a tooltip. The text goes in last, as that call consumes
// the builder.
Element banner_button(const char* text, bool styled, std::function<void()> on_click, const char* title = nullptr) {
  Element b = button().cls("setup-banner-btn");
  if (styled) b.style(kStyledButton);
  if (title) b.title(title);
  b.on_click(std::move(on_click));
  return std::move(b)(text);
}

}  // namespace

Element SetupBanner(Scope& cx, const SetupBannerProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  const std::string workspace = props.workspace;
  auto& alive = cx.use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(true); });
  // The effect returns its cleanup, which clears the flag when the banner goes away. The flag is
  // shared, so copies of the spawner still held elsewhere see the change.
  cx.use_effect([flag = alive] { return [flag] { *flag = false; }; });
  Scope* scope = &cx;
  // Holds the scope as a raw pointer, so the flag must be tested before it is used. A task handed
  // over after the cleanup is dropped without notice.
  Spawn spawn = [scope, flag = alive](std::function<rt::awaitable<void>()> task) {
    if (*flag) scope->spawn(std::move(task));
  };

  const auto& state = ctx.setup_state.get();
  // Nothing is claimed about the project's files before they have been looked at.
  if (!state) return Element();
  const SetupState& shown = *state;
  const std::optional<WorkspaceLink> link = current_workspace_link(ctx, workspace, true);
  const bool linked = link.has_value();
  // Each click handler below copies these handles, as it runs after this function has returned.
  const SetupButtonHandles h = setup_button_handles(ctx, workspace, link, spawn);

  if (std::holds_alternative<setup_state::NoSettings>(shown)) {
    return div().cls("setup-banner")(
        span()("⚠ local.settings.json is missing and no template was found."),
        banner_button("Bootstrap Default Settings", false, [h] { bootstrap_default_settings(h); }));
  }
  if (std::holds_alternative<setup_state::TemplateAvailable>(shown)) {
    return div().cls("setup-banner")(
        span()("🚀 Your environment is not initialized yet. Create local.settings.json from template?"),
        banner_button("Bootstrap Settings", false, [h] { bootstrap_settings_from_template(h); }));
  }
  if (std::holds_alternative<setup_state::RemoteStorage>(shown)) {
    return div().cls("setup-banner")(
        span()("⚠ AzureWebJobsStorage points to a remote Azure account — func cannot start locally."),
        banner_button("Fix → UseDevelopmentStorage=true", false, [h] { fix_local_storage(h); }));
  }
  // States not matched so far, other than NeedsValues, need no action and draw nothing.
  const auto* needs = std::get_if<setup_state::NeedsValues>(&shown);
  if (!needs) return Element();

  std::vector<Element> rows;
  if (!needs->need_value.empty()) {
    // Detection reads from the linked Logic App, so without a link the button offers to create one
    // first.
    Element azure = linked ? banner_button("Auto-Detect from Azure", true, [h] { auto_detect_from_azure(h); })
                           : banner_button(
                                 "🔗 Link to Azure", true, [h] { open_link_dialog(h); },
                                 "Pick this project's Logic App and fill these in from Azure");
    rows.push_back(div().key("values").cls("setup-banner-row")(
        span()(fmt::format("⚠ {} setting(s) need a value: {}", needs->need_value.size(),
                           summarize_list(needs->need_value))),
        std::move(azure), banner_button("Configure Manually", false, [h] { open_settings_view(h); })));
  }
  // The handler takes its own copy of the key list, because needs points into the setup state,
  // which may have been replaced by the time of the click.
  if (!needs->missing.empty()) {
    rows.push_back(div().key("keys").cls("setup-banner-row")(
        span()(fmt::format("⚠ {} key(s) referenced in connections.json are missing from local.settings.json: {}",
                           needs->missing.size(), summarize_list(needs->missing))),
        banner_button("Auto-stub Missing Keys", true, [h, keys = needs->missing] { auto_stub_missing_keys(h, keys); }),
        banner_button("Edit Manually", false, [h] { open_settings_view(h); })));
  }
  if (rows.empty()) return Element();
  return div().cls("setup-banner setup-banner-stack")(std::move(rows));
}

// Returns an empty element unless a recording is running.
Element recording_indicator(const MainContext& ctx) {
  const RecorderState& rec = ctx.recorder.get();
  if (!rec.recording) return Element();
  return div().cls("rec-indicator")(
      span().cls("rec-dot"), span().cls("rec-name")(rec.name),
      span().cls("rec-count")(fmt::format("{} step(s)", rec.steps.size())),
      button().cls("btn btn-small btn-danger").title("Stop recording and review the captured steps").on_click([ctx] {
        // Stopping clears the running flag and the time of the last step but leaves the name and
        // the steps in place, so they are still there for the review in the Tests view opened
        // next.
        ctx.recorder.update([](RecorderState& r) {
          r.recording = false;
          r.last_step_at.reset();
        });
        open_view(ctx, MainView::Tests);
      })("■ Stop"));
}

}  // namespace corvane::screens
