#pragma once
// The screen of a window with no project: the folder picker, the recent folders and,
// for a chosen folder without a link, the choice between opening it locally and
// linking it to a deployed Logic App first.
#include <filesystem>
#include <optional>
#include <string>

#include "services/app/app_config.h"
#include "services/azure_cli/logic_app_sites.h"
#include "ui/component.h"

namespace corvane::screens {

struct WelcomeScreenProps {
  ui::Signal<AppConfig> config;
  ui::Callback<std::string> on_open;
  bool operator==(const WelcomeScreenProps&) const = default;
};

ui::Element WelcomeScreen(ui::Scope& cx, const WelcomeScreenProps& props);

inline ui::Element welcome_screen(WelcomeScreenProps props) {
  return ui::component(WelcomeScreen, std::move(props), "WelcomeScreen");
}

// The second line of a recent folder: the linked Logic App's name, else the linked
// resource group, else "Not linked". Keys compare as exact texts.
std::string recent_link_line(const AppConfig& cfg, const std::string& folder);

// Asks for the platform repository's folder with the native folder dialog ("Select VESK
// Platform folder"); none when cancelled. Blocks until the user answers.
std::optional<std::string> pick_platform_folder(const std::optional<std::string>& start_dir);

}  // namespace corvane::screens
