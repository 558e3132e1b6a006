#pragma once
// Desktop facilities: colour scheme, message box and notifications.
#include <string>
#include <string_view>

namespace corvane::platform {

enum class Theme { Light, Dark };

// The desktop's colour scheme (GSettings org.gnome.desktop.interface color-scheme, read
// without starting a process); light when it can't be read.
Theme system_theme();
// The scheme a color-scheme value names ("prefer-dark", also quoted, is dark).
Theme theme_from_color_scheme(std::string_view gsettings_output);

// True when a window can be shown (an X11 or Wayland display is named).
bool has_display();

// Shows a modal error box when a display is there, else writes to standard error.
// Meant for moments when no window runs (a failed start, a crash).
void show_message_box(std::string_view title, std::string_view text);

// A desktop notification; silently nothing when no notification service answers.
void notify(std::string_view summary, std::string_view body);

// Whether `url` is one the desktop's browser or mail program may be handed: http, https
// or mailto, with no control characters.
bool is_external_url(std::string_view url);
// Hands an external URL to the desktop (xdg-open, the URL as its one argument) and returns
// at once; false when the URL is not external.
bool open_external(std::string_view url);

}  // namespace corvane::platform
