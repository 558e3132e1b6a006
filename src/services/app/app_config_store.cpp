// Where the settings file lives, and its loads and saves (app_config.cpp reads and writes
// its text).
#include "services/app/app_config.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <mutex>

#include "core/fs.h"
#include "platform/folders.h"
#include "common/startup_notices.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& notices() {
  static std::vector<std::string> n;
  return n;
}

}  // namespace

fs::path app_config_path() {
  auto base = platform::roaming_data_dir().value_or(fs::path("."));
  return base / "corvane" / "config.json";
}

AppConfig load_app_config() {
  auto text = read_file(app_config_path());
  if (!text) return {};
  return parse_app_config(*text).value_or(AppConfig{});
}

namespace {

// What a save found at the settings file's place: read once, so that an update changes
// the very settings its save judges (a second read could find a file the first could not
// read, and write defaults over it).
struct OnDisk {
  bool present = false;
  std::expected<std::string, std::string> text;
  std::optional<AppConfig> parsed;
};

OnDisk read_on_disk(const fs::path& path) {
  std::error_code ec;
  OnDisk d{fs::exists(fs::symlink_status(path, ec)), std::string(), std::nullopt};
  if (d.present) d.text = read_file(path);
  if (d.present && d.text) d.parsed = parse_app_config(*d.text);
  return d;
}

void save_locked(const AppConfig& cfg, const OnDisk& old) {
  const fs::path path = app_config_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto tell = [](std::string text) {
    notices().push_back(text);
    queue_startup_notice(std::move(text));
  };
  // A file that is there but cannot be opened or read as settings may still hold
  // what the user wants: it is moved aside (rename keeps its mode), and when that
  // fails nothing is written.
  if (old.present && !old.parsed) {
    const auto stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr)));
    fs::path aside = path;
    aside += ".unreadable-" + stamp;
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
      aside = path;
      aside += fmt::format(".unreadable-{}-{}", stamp, n);
    }
    fs::rename(path, aside, ec);
    if (ec) {
      tell(fmt::format("⚠ Settings file {} could not be read and could not be kept aside ({}); settings not saved",
                       path.string(), ec.message()));
      return;
    }
    tell(fmt::format("⚠ Settings file {} could not be read; kept it as {} and saved new settings", path.string(),
                     aside.string()));
  }
  if (auto written = write_file_atomic(path, serialize_app_config(cfg)); !written) {
    tell(fmt::format("⚠ Settings could not be saved to {}: {}", path.string(), written.error()));
  }
}

}  // namespace

void save_app_config(const AppConfig& cfg) {
  std::lock_guard lock(store_mutex());
  save_locked(cfg, read_on_disk(app_config_path()));
}

AppConfig update_app_config(const std::function<void(AppConfig&)>& change) {
  std::lock_guard lock(store_mutex());
  const OnDisk old = read_on_disk(app_config_path());
  AppConfig cfg = old.parsed.value_or(AppConfig{});
  change(cfg);
  save_locked(cfg, old);
  return cfg;
}

AppConfig update_workspace_link(const std::string& workspace, const std::function<void(WorkspaceLink&)>& change) {
  return update_app_config([&](AppConfig& cfg) { change(link_for(cfg, workspace)); });
}

std::string current_local_sql_password() {
  return load_app_config().local_sql_password.value_or(std::string(kDefaultLocalSqlPassword));
}

std::vector<std::string> take_app_config_notices() {
  std::lock_guard lock(store_mutex());
  return std::exchange(notices(), {});
}

}  // namespace corvane
