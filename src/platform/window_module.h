#pragma once
// The desktop window (GTK with a WebKitGTK view, and the toolkit's file dialogs,
// clipboard and message box) lives in a module of its own, corvane-window.so, loaded
// only when a window is to be shown: a process that serves its pages to a browser never
// maps the toolkit's libraries. The module links nothing of the program; what it needs
// from it comes through WindowHost.
#include "platform/dialogs.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::platform {

// How every window looks when it opens.
struct WindowLook {
  std::string title;
  int width = 1280;
  int height = 820;
  bool maximized = true;
  std::vector<std::uint8_t> icon_rgba;  // RGBA rows from the top; none when the sizes do not fit
  int icon_width = 0;
  int icon_height = 0;
  std::filesystem::path data_dir;  // where the web views keep their storage and caches
  // Addresses under this prefix are the program's own pages; a link elsewhere goes to
  // the desktop's browser.
  std::string own_prefix;
};

// What the module calls back in the program, on the toolkit's thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void window_closed(int index) = 0;
  // A link the user followed away from the program's pages.
  virtual void open_external(const std::string& url) = 0;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // Connects to the display; false when there is none to open. Call it first, on the
  // thread that is to run the loop.
  virtual bool open_display() = 0;
  // Makes the web views' context; `host` outlives run().
  virtual void start(const WindowLook& look, WindowHost* host) = 0;
  // From any thread: queues a window showing `url` onto the loop.
  virtual void open_window(int index, const std::string& url) = 0;
  // Runs the toolkit's loop until the last window has closed.
  virtual void run() = 0;
  // Backends that work through the running loop (callers wait on another thread).
  virtual std::shared_ptr<FileDialogs> file_dialogs() = 0;
  virtual std::shared_ptr<Clipboard> clipboard() = 0;
  // A modal error box with a loop of its own, for moments when no window runs.
  virtual void message_box(const std::string& title, const std::string& text) = 0;
};

inline constexpr const char* kWindowModuleFile = "corvane-window.so";
inline constexpr const char* kWindowModuleEntry = "corvane_window_module_create";
// Raised whenever the classes above change, so that a stale module is refused.
inline constexpr int kWindowModuleInterface = 1;
// The entry point: a new object, or null when the module was built for another interface.
using WindowModuleEntry = DesktopWindows* (*)(int interface_version);

// Where the module is looked for: beside the running program, then where the build put it.
std::vector<std::filesystem::path> window_module_candidates();
// Loads the module from the first of `candidates` that exists and returns its entry
// point; the module stays loaded. The error names every place looked at.
std::expected<WindowModuleEntry, std::string> load_window_module(const std::vector<std::filesystem::path>& candidates);
// A new window object from the module of window_module_candidates() (loaded once).
std::expected<std::unique_ptr<DesktopWindows>, std::string> make_desktop_windows();

}  // namespace corvane::platform
