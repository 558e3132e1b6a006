#pragma once
// The modal in which the user picks the Logic App (Standard) site the open workspace
// deploys to. It lists the sites of the Azure CLI's active subscription once, when it
// is mounted; a pick stores the workspace's link (subscription, resource group, tenant,
// site name) and fills the Azure settings of the project's local.settings.json. One
// site is linked without a choice.
//
// Properties:
//   workspace   the workspace root folder: the key of its link in config.json
//   open        the host's visibility flag; the dialog clears it to close itself
//   on_linked   told the summary of the filled settings after a successful link
#include <expected>
#include <string>

#include "services/azure_cli/logic_app_sites.h"
#include "ui/component.h"

namespace corvane::screens {

struct AzureLinkDialogProps {
  std::string workspace;
  ui::Signal<bool> open;
  ui::Callback<std::string> on_linked;
  bool operator==(const AzureLinkDialogProps&) const = default;
};
ui::Element AzureLinkDialog(ui::Scope& cx, const AzureLinkDialogProps& props);
inline ui::Element azure_link_dialog(AzureLinkDialogProps props) {
  return ui::component(AzureLinkDialog, std::move(props), "AzureLinkDialog");
}

// Links `workspace` to `site` (blocks): the tenant of `az account show` when it answers,
// the whole link replaced in config.json, then the settings filled from the site; the
// result is the fill's summary.
std::expected<std::string, std::string> link_workspace(const std::string& workspace, const LogicAppSite& site);

}  // namespace corvane::screens
