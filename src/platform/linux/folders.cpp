#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {
// Only absolute values count: the folder conventions ignore relative ones.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> xdg(const char* var, const char* under_home) {
  if (auto p = absolute_env(var)) return p;
  if (auto home = home_dir()) return *home / under_home;
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> local_data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> roaming_data_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }

fs::path temp_dir() {
  if (auto t = absolute_env("TMPDIR")) return *t;
  return "/tmp";
}

fs::path app_data_dir() { return local_data_dir().value_or(temp_dir()) / "Corvane"; }

}  // namespace corvane::platform
