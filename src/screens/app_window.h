#pragma once
// The root of every window: routes between the welcome screen, the start-up checklist
// and the project window, owns the window-wide settings copy, the theme and the update
// banner.
#include <optional>
#include <string>
#include <variant>

#include "ui/component.h"

namespace corvane::screens {

namespace route {
struct Welcome {
  bool operator==(const Welcome&) const = default;
};
struct Loading {
  std::string workspace;
  bool operator==(const Loading&) const = default;
};
struct Main {
  std::string workspace;
  bool operator==(const Main&) const = default;
};
}  // namespace route

using AppScreen = std::variant<route::Welcome, route::Loading, route::Main>;

struct AppWindowProps {
  std::optional<std::string> workspace;  // absent for the first window
  bool operator==(const AppWindowProps&) const = default;
};

ui::Element AppWindow(ui::Scope& cx, const AppWindowProps& props);

inline ui::Element app_window(AppWindowProps props) { return ui::component(AppWindow, std::move(props), "AppWindow"); }

// True for the light theme: the desktop's colour scheme, light when it can't be read.
bool read_light_theme();

// Opens a further window whose root starts at the checklist for `workspace`. Call from a
// component, handler or task of a window; nothing happens when the window can't open one.
void open_new_window(const std::string& workspace);

// The script the theme effect runs.
std::string theme_script(bool light);
// The script that keeps browser autocorrection off every text input, present and future.
extern const char* const kInputPatchScript;

}  // namespace corvane::screens
