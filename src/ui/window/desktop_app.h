#pragma once
// The program's windows: each one a page of the transport, shown in a GTK window
// with a WebKitGTK web view (the window module, loaded only for a window), or, without
// a display, in the user's own browser.
#include "runtime/runtime.h"
#include "ui/protocol.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane::ui {

// How long a browser-mode window lives on after its page went away.
inline constexpr std::chrono::seconds kBrowserPageGrace{10};

// How every window of the program looks when it opens.
struct WindowConfig {
  std::string title;
  int width = 1280;  // logical pixels
  int height = 820;
  bool maximized = true;
  // RGBA pixels, rows from the top; no icon when the sizes do not fit them.
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  // Where the web view keeps its data (storage, caches).
  std::filesystem::path data_dir;
  // Browser mode: how long a window lives on after its page went away.
  std::chrono::milliseconds page_grace = kBrowserPageGrace;
  // Run on the calling thread once the page server is up and the first window's address
  // given out: start-up work the first page does not wait for.
  std::function<void()> after_first_window;
};

enum class UiMode {
  Window,   // GTK window with a web view
  Browser,  // serve only; each window's page URL goes to standard output
};

// Browser with CORVANE_UI=browser or when no display is named, else Window.
UiMode ui_mode_from_environment();

// Opens the first window with the session `root` makes and runs until the last
// window closes. A window that cannot be shown (no display, no window module) is
// said on standard error and served to a browser instead. Call on the main thread
// (GTK's loop runs there); the sessions live
// on `rt`'s UI thread, which this starts. Returns the process exit code.
int run_windows(rt::Runtime& rt, const WindowConfig& config, SessionFactory root, UiMode mode);

}  // namespace corvane::ui
