#include "platform/window_module.h"

#include "platform/process.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

namespace corvane::platform {

namespace fs = std::filesystem;

std::vector<fs::path> window_module_candidates() {
  std::vector<fs::path> out;
  if (auto dir = program_dir()) out.push_back(*dir / kWindowModuleFile);
#ifdef CORVANE_WINDOW_MODULE_BUILD_PATH
  // The build tree's copy, for the test programs that are not built beside it.
  fs::path built = CORVANE_WINDOW_MODULE_BUILD_PATH;
  if (out.empty() || out.front() != built) out.push_back(std::move(built));
#endif
  return out;
}

std::expected<WindowModuleEntry, std::string> load_window_module(const std::vector<fs::path>& candidates) {
  std::string looked;
  for (const auto& path : candidates) {
    if (!looked.empty()) looked += ", ";
    looked += path.string();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    // Never unloaded: the toolkit cannot be torn down once it ran.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return std::unexpected("the window module " + path.string() +
                             " cannot be loaded: " + (why ? why : "unknown error"));
    }
    void* entry = ::dlsym(handle, kWindowModuleEntry);
    if (!entry) {
      return std::unexpected("the window module " + path.string() + " has no entry point " + kWindowModuleEntry);
    }
    return reinterpret_cast<WindowModuleEntry>(entry);
  }
  return std::unexpected(std::string("the window module ") + kWindowModuleFile +
                         " was not found (looked at: " + (looked.empty() ? std::string("nowhere") : looked) + ")");
}

std::expected<std::unique_ptr<DesktopWindows>, std::string> make_desktop_windows() {
  static std::once_flag once;
  static std::expected<WindowModuleEntry, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] { loaded = load_window_module(window_module_candidates()); });
  if (!loaded) return std::unexpected(loaded.error());
  DesktopWindows* windows = (*loaded)(kWindowModuleInterface);
  if (!windows)
    return std::unexpected(std::string("the window module ") + kWindowModuleFile +
                           " was built for another version of Corvane");
  return std::unique_ptr<DesktopWindows>(windows);
}

}  // namespace corvane::platform
