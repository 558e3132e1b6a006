#pragma once
// The project window's main screen. So far it carries the window title and moves the
// start-up notices into the console log; its panels come with the main screen's work.
#include <string>

#include "ui/component.h"

namespace corvane::screens {

struct MainScreenProps {
  std::string workspace;
  ui::Callback<> on_back;
  bool operator==(const MainScreenProps&) const = default;
};

ui::Element MainScreen(ui::Scope& cx, const MainScreenProps& props);

// "Corvane 0.5.24 — <last path component of the workspace>", the whole text when it has none.
std::string main_window_title(const std::string& workspace);

}  // namespace corvane::screens
