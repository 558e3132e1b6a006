#include "startup.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unicode/unistr.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>

#include "core/build_info.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "ui/component.h"
#include "services/azurite_health.h"
#include "services/tools.h"
#include <cmath>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>

namespace corvane {

namespace {

std::string lower_trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  s = s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toLower().toUTF8String(out);
  return out;
}

std::filesystem::path crash_log_path;
// Set once a crash has been reported, so the abort that follows a terminate is not reported again.
volatile std::sig_atomic_t crash_reported = 0;
CrashMessageBox crash_box = nullptr;

void on_terminate() {
  std::string what = "std::terminate called";
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      const char* type = abi::__cxa_current_exception_type() ? abi::__cxa_current_exception_type()->name() : "";
      int status = 0;
      char* name = abi::__cxa_demangle(type, nullptr, nullptr, &status);
      what = fmt::format("uncaught exception {}: {}", name && status == 0 ? name : type, e.what());
      std::free(name);
    } catch (...) {
      what = "uncaught exception of unknown type";
    }
  }
  if (!crash_reported) {
    crash_reported = 1;
    report_crash(what);
  }
  std::abort();
}

void on_fatal_signal(int sig) {
  // Only one crash is reported; a second fault while reporting ends the process at once.
  if (!crash_reported) {
    crash_reported = 1;
    const char* name = sig == SIGSEGV ? "SIGSEGV (segmentation fault)"
                       : sig == SIGABRT ? "SIGABRT (aborted)"
                       : sig == SIGBUS  ? "SIGBUS (bus error)"
                       : sig == SIGFPE  ? "SIGFPE (arithmetic error)"
                       : sig == SIGILL  ? "SIGILL (illegal instruction)"
                                        : "fatal signal";
    report_crash(fmt::format("fatal signal {}", name));
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon() {
  std::vector<std::uint8_t> px(kIconSize * kIconSize * 4);
  const float dlen2 = 16.0f * 16.0f + 14.08f * 14.08f;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      auto* p = &px[(y * kIconSize + x) * 4];
      const float cx = fx - 31.5f, cy = fy - 31.5f;
      p[3] = (cx * cx + cy * cy <= 1024.0f) ? 255 : 0;
      bool white = std::hypot(fx - 16.0f, fy - 32.0f) < 6.4f || std::hypot(fx - 48.0f, fy - 32.0f) < 6.4f ||
                   std::hypot(fx - 32.0f, fy - 17.92f) < 5.12f || (y >= 31 && y <= 33 && x >= 17 && x <= 47);
      if (!white) {
        const float t = (16.0f * (fx - 16.0f) - 14.08f * (fy - 32.0f)) / dlen2;
        white = t >= 0.15f && t <= 0.85f && std::hypot(fx - (16.0f + 16.0f * t), fy - (32.0f - 14.08f * t)) < 1.6f;
      }
      if (white) {
        p[0] = p[1] = p[2] = 255;
      } else {
        const float g = static_cast<float>(x + y) * 0.0078125f;
        auto clamp = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
        p[0] = clamp(20.0f * g);
        p[1] = clamp(120.0f - 30.0f * g);
        p[2] = clamp(212.0f - 40.0f * g);
      }
    }
  }
  return px;
}

std::string append_missing_tool_dirs(std::string path_value, const std::vector<std::filesystem::path>& tool_dirs,
                                     char sep) {
  if (tool_dirs.empty()) return path_value;
  std::set<std::string> present;
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(sep, start);
    if (end == std::string::npos) end = path_value.size();
    present.insert(lower_trimmed(std::string_view(path_value).substr(start, end - start)));
    start = end + 1;
  }
  for (const auto& dir : tool_dirs) {
    const std::string text = dir.string();
    if (present.contains(lower_trimmed(text))) continue;
    path_value += sep;
    path_value += text;
  }
  return path_value;
}

void write_crash_log_line(const std::filesystem::path& crash_log, const std::string& text) {
  std::ofstream out(crash_log, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out << fmt::format("[{:%Y-%m-%d %H:%M:%S}] {}\n", fmt::localtime(std::time(nullptr)), text);
}

void report_crash(const std::string& description) {
  if (!crash_log_path.empty()) write_crash_log_line(crash_log_path, "PANIC: " + description);
  const std::string text = fmt::format("{}\n\nSee crash.log in:\n{}", description, crash_log_path.string());
  if (crash_box) crash_box("Corvane — Startup Error", text);
}

void install_crash_reporter(const std::filesystem::path& crash_log, CrashMessageBox show) {
  crash_log_path = crash_log;
  crash_box = show;
  std::set_terminate(on_terminate);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
  }
}

ui::WindowConfig build_window_config(const std::filesystem::path& data_dir) {
  ui::WindowConfig config;
  config.title = fmt::format("Corvane {}", build::version);
  config.icon_rgba = draw_app_icon();
  config.icon_width = config.icon_height = kIconSize;
  config.data_dir = data_dir;
  return config;
}

std::filesystem::path run_startup() {
  const char* inherited = std::getenv("PATH");
  std::string path = append_missing_tool_dirs(inherited ? inherited : "", extra_tool_dirs());
  ::setenv("PATH", path.c_str(), 1);

  const std::filesystem::path data_dir = platform::app_data_dir();
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const auto crash_log = data_dir / "crash.log";
  write_crash_log_line(crash_log, "corvane starting");
  install_crash_reporter(crash_log, [](const std::string& caption, const std::string& text) {
    platform::show_message_box(caption, text);
  });
  // A component that fails shows an error box; the program goes on and crash.log says why.
  ui::set_failure_reporter([crash_log](const ui::ComponentFailure& f) {
    std::fprintf(stderr, "corvane ui: component %s failed in %s: %s\n", f.component.c_str(), f.during.c_str(),
                 f.message.c_str());
    write_crash_log_line(crash_log, fmt::format("UI: {} failed in {}: {}", f.component, f.during, f.message));
  });
  for (auto& note : repair_azurite_state(azurite_data_dir())) {
    write_crash_log_line(crash_log, note);
    queue_startup_notice(std::move(note));
  }
  write_crash_log_line(crash_log, "WebView2 data dir: " + data_dir.string());
  return data_dir;
}

}  // namespace corvane
