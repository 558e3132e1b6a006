#include "screens/azure_link_dialog/azure_link_dialog.h"

#include <optional>
#include <vector>

#include "runtime/blocking.h"
#include "services/azure_cli/logic_app_sites.h"
#include "services/app/app_config.h"
#include "services/azure_cli/az_words.h"
#include "services/project/setup_state.h"

namespace corvane::screens {

using namespace ui;
using rt::run_blocking;
namespace asio = boost::asio;

std::expected<std::string, std::string> link_workspace(const std::string& workspace, const LogicAppSite& site) {
  auto tenant = run_az_cli({"account", "show", "--query", "tenantId", "-o", "tsv"});
  WorkspaceLink link = link_for_site(site);
  if (tenant && !tenant->empty()) link.tenant_id = *tenant;
  update_app_config([&](AppConfig& cfg) { cfg.workspace_links[workspace] = link; });
  return auto_detect_azure_settings(workspace, site.subscription_id, site.resource_group, site.name);
}

namespace {

struct DialogState {
  Signal<std::vector<LogicAppSite>> sites;
  Signal<bool> loading;
  Signal<bool> linking;
  Signal<std::optional<std::string>> error;
};

void apply_workspace_link(Scope& cx, const DialogState& st, const AzureLinkDialogProps& props, LogicAppSite site) {
  cx.spawn([st, site = std::move(site), workspace = props.workspace, open = props.open,
            on_linked = props.on_linked]() -> asio::awaitable<void> {
    auto job = [workspace, site] { return link_workspace(workspace, site); };
    auto ran = co_await run_blocking(std::move(job));
    st.linking.set(false);
    if (!ran) {
      st.error.set("Linking stopped before it finished — try again.");
      co_return;
    }
    if (!*ran) {
      st.error.set(ran->error());
      co_return;
    }
    open.set(false);
    on_linked(**ran);
  });
}

void load_link_candidates(Scope& cx, const DialogState& st, const AzureLinkDialogProps& props) {
  Scope* scope = &cx;
  cx.spawn([scope, st, props]() -> asio::awaitable<void> {
    auto job = [] { return list_logic_app_sites(std::nullopt); };
    auto ran = co_await run_blocking(std::move(job));
    st.loading.set(false);
    AzResult<std::vector<LogicAppSite>> sites =
        ran ? std::move(*ran) : std::unexpected(AzCliError::other("the look-up stopped before it finished"));
    if (!sites) {
      st.error.set(az_failure_words(sites.error()));
    } else if (sites->empty()) {
      st.error.set(
          "No Logic Apps Standard sites found in your active subscription. Switch subscription with `az account set` "
          "and try again.");
    } else if (sites->size() == 1) {
      st.linking.set(true);
      apply_workspace_link(*scope, st, props, sites->front());
    } else {
      st.sites.set(std::move(*sites));
    }
  });
}

}  // namespace

Element AzureLinkDialog(Scope& cx, const AzureLinkDialogProps& props) {
  DialogState st{cx.use_signal(std::vector<LogicAppSite>{}), cx.use_signal(true), cx.use_signal(false),
                 cx.use_signal(std::optional<std::string>{})};
  cx.use_hook<bool>([&] {
    load_link_candidates(cx, st, props);
    return true;
  });
  Scope* scope = &cx;

  Element body;
  if (const auto& error = st.error.get()) {
    body = div().cls("onboarding-error")(*error);
  } else if (st.loading.get()) {
    body = div().cls("onboarding-loading")("Looking for Logic Apps in your subscription…");
  } else if (st.linking.get()) {
    body = div().cls("onboarding-loading")("Linking and filling in settings…");
  } else {
    std::vector<Element> items;
    for (const auto& site : st.sites.get()) {
      items.push_back(
          div()
              .key(site.subscription_id + "/" + site.resource_group + "/" + site.name)
              .cls("onboarding-item")
              .on_click([scope, st, props, site] {
                st.linking.set(true);
                apply_workspace_link(*scope, st, props, site);
              })(span().cls("onboarding-item-name")(site.name), span().cls("onboarding-item-rg")(site.resource_group)));
    }
    body = fragment({div().cls("az-link-hint")(
                         "Pick the Logic App this project deploys to. Its subscription, resource group and site name "
                         "go straight into local.settings.json."),
                     div().cls("onboarding-list")(std::move(items))});
  }
  auto close = [open = props.open] { open.set(false); };
  return fragment({div().cls("az-link-backdrop").on_click(close),
                   div()
                       .cls("az-link-modal")
                       .attr("role", "dialog")
                       .attr("aria-modal", "true")(
                           div().cls("az-link-title")("🔗 Link this workspace to Azure"), std::move(body),
                           div().cls("az-link-actions")(button().cls("btn btn-small").on_click(close)("Cancel")))});
}

}  // namespace corvane::screens
