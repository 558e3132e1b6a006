#pragma once
// The project window's main views: one record each in the table of main_views.cpp, from
// which the frame makes the view switch, the views it hosts and their order on the page.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "screens/main_screen.h"
#include "ui/component.h"
#include "window_state/main_context.h"

namespace corvane::screens {

// What a view's mount is handed.
struct MainViewInputs {
  const MainContext& ctx;
  const MainScreenProps& props;
  const std::string& java_folder;
};

// How the frame holds a view. OnFirstOpen: mounted when it is first opened, inside a
// container that shows or hides it, and kept mounted (its page state stays) while the
// window lives. Always: mounted from the start; the view shows and hides itself.
enum class MainViewHosting : std::uint8_t { OnFirstOpen, Always };

// One view. `key` is its MainView; `name` keys its elements on the page (and names the
// pending container "view-<name in lower case>"); its button shows `icon` with `title`
// as its tooltip; consecutive records with the same `switch_class` share one group of
// the switch; `place` is its place among the views in the main area, whose order is not
// the switch's; `mount` makes its panel, none for a view whose panel is not built yet
// (an empty container stands there). Checked at compile time.
struct MainViewRecord {
  using Mount = ui::Element (*)(const MainViewInputs&);
  consteval MainViewRecord(MainView key_, std::string_view name_, std::string_view icon_, std::string_view title_,
                           std::string_view switch_class_, std::size_t place_, MainViewHosting hosting_, Mount mount_)
      : key(key_), name(name_), icon(icon_), title(title_), switch_class(switch_class_), place(place_),
        hosting(hosting_), mount(mount_) {
    if (name.empty() || icon.empty() || title.empty() || switch_class.empty()) throw "a main view needs its parts";
    if (hosting == MainViewHosting::Always && !mount) throw "a view mounted from the start needs its mount";
  }
  MainView key;
  std::string_view name;
  std::string_view icon;
  std::string_view title;
  std::string_view switch_class;
  std::size_t place;
  MainViewHosting hosting;
  Mount mount;
};

// The views in the order of the view switch.
std::span<const MainViewRecord> main_views();

// The record of `key`.
const MainViewRecord& main_view(MainView key);

}  // namespace corvane::screens
