#include "platform/desktop.h"

#include "platform/process.h"
#include "platform/window_module.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace corvane::platform {

Theme theme_from_color_scheme(std::string_view out) {
  return out.find("prefer-dark") != std::string_view::npos ? Theme::Dark : Theme::Light;
}

Theme system_theme() {
  // Read in-process through GIO: asking the gsettings program costs a process start
  // before the first window can be drawn. A machine without the GNOME schema (no
  // desktop installed) has no scheme to follow.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return Theme::Light;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return Theme::Light;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return Theme::Light;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  GVariant* value = g_settings_get_value(settings, "color-scheme");
  Theme theme = Theme::Light;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    theme = theme_from_color_scheme(g_variant_get_string(value, nullptr));
  if (value) g_variant_unref(value);
  g_object_unref(settings);
  return theme;
}

bool has_display() {
  auto set = [](const char* v) {
    const char* s = std::getenv(v);
    return s && *s;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

void show_message_box(std::string_view title, std::string_view text) {
  std::string t(title), body(text);
  if (has_display()) {
    // The toolkit is loaded for the box alone; without it the message still goes out.
    if (auto windows = make_desktop_windows(); windows && (*windows)->open_display()) {
      (*windows)->message_box(t, body);
      return;
    }
  }
  std::fprintf(stderr, "%s: %s\n", t.c_str(), body.c_str());
  std::fflush(stderr);
}

void notify(std::string_view summary, std::string_view body) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = notify_init("Corvane"); });
  if (!ready) return;
  std::string s(summary), b(body);
  NotifyNotification* n = notify_notification_new(s.c_str(), b.c_str(), nullptr);
  if (!n) return;
  GError* err = nullptr;
  if (!notify_notification_show(n, &err) && err) g_error_free(err);
  g_object_unref(G_OBJECT(n));
}

bool is_external_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  auto lower = std::string(url.substr(0, 8));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
}

bool open_external(std::string_view url) {
  if (!is_external_url(url)) return false;
  // Its own thread waits for the opener, so it is reaped without holding up the caller.
  std::thread([u = std::string(url)] {
    pthread_setname_np(pthread_self(), "url-opener");
    Command cmd;
    cmd.program = "xdg-open";
    cmd.args = {u};
    cmd.pipe_stdout = false;
    cmd.pipe_stderr = false;
    cmd.stdin_null = true;
    if (auto child = spawn(cmd)) child->wait();
  }).detach();
  return true;
}

}  // namespace corvane::platform
