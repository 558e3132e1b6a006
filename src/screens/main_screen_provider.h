#pragma once
// Creates the project window's shared state once per mounted instance, provides it to
// the subtree and renders the main screen.
#include <string>

#include "ui/component.h"

namespace corvane::screens {

struct MainScreenWithContextProps {
  std::string workspace;
  ui::Callback<> on_back;
  ui::Signal<bool> light_theme;
  ui::Signal<bool> app_flag;
  bool operator==(const MainScreenWithContextProps&) const = default;
};

ui::Element MainScreenWithContext(ui::Scope& cx, const MainScreenWithContextProps& props);

inline ui::Element main_screen_with_context(MainScreenWithContextProps props) {
  return ui::component(MainScreenWithContext, std::move(props), "MainScreenWithContext");
}

}  // namespace corvane::screens
