#include "app/startup.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>

#include "core/build_info.h"
#include "core/fs.h"
#include "core/private_folders.h"
#include "services/app/app_config.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "ui/component.h"
#include "ui/transport/page_server.h"
#include "platform/process.h"
#include "runtime/signal_stack.h"
#include "services/app/process.h"
#include "services/storage/azurite_health.h"
#include "services/app/tools.h"
#include <cmath>
#include <ctime>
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

// What the fatal-signal handler writes, prepared beforehand: the handler may only make
// async-signal-safe calls (no allocation, no formatting library, no streams).
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct SignalText {
  int sig = 0;
  char line[128] = {};  // "PANIC: fatal signal …\n"
  std::size_t line_len = 0;
};
SignalText signal_texts[std::size(kFatalSignals)];
char crash_path_c[4096] = {};
char crash_notice[4200] = {};  // "\n\nSee crash.log in:\n<path>\n" for standard error
std::size_t crash_notice_len = 0;
long utc_offset_seconds = 0;

const char* signal_name(int sig) {
  return sig == SIGSEGV   ? "SIGSEGV (segmentation fault)"
         : sig == SIGABRT ? "SIGABRT (aborted)"
         : sig == SIGBUS  ? "SIGBUS (bus error)"
         : sig == SIGFPE  ? "SIGFPE (arithmetic error)"
         : sig == SIGILL  ? "SIGILL (illegal instruction)"
                          : "fatal signal";
}

void put_digits(char*& p, long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  p += width;
}

// "[YYYY-MM-DD HH:MM:SS] " in local time, from the clock and the offset taken at install.
std::size_t format_stamp(char* out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long t = static_cast<long long>(now.tv_sec) + utc_offset_seconds;
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long secs = static_cast<long>(t - days * 86400);
  // Civil date from days since 1970-01-01.
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long d = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
  long m = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
  char* p = out;
  *p++ = '[';
  put_digits(p, static_cast<long>(y), 4);
  *p++ = '-';
  put_digits(p, m, 2);
  *p++ = '-';
  put_digits(p, d, 2);
  *p++ = ' ';
  put_digits(p, secs / 3600, 2);
  *p++ = ':';
  put_digits(p, secs / 60 % 60, 2);
  *p++ = ':';
  put_digits(p, secs % 60, 2);
  *p++ = ']';
  *p++ = ' ';
  return static_cast<std::size_t>(p - out);
}

void write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

void on_fatal_signal(int sig) {
  // Only one crash is reported; a second fault while reporting ends the process at once.
  if (!crash_reported) {
    crash_reported = 1;
    const SignalText* text = nullptr;
    for (const auto& t : signal_texts)
      if (t.sig == sig) text = &t;
    if (text && crash_path_c[0]) {
      char stamp[32];
      const std::size_t n = format_stamp(stamp);
      int fd = ::open(crash_path_c, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        write_all(fd, stamp, n);
        write_all(fd, text->line, text->line_len);
        ::close(fd);
      }
      // A window can't be opened from here; standard error gets the message instead.
      static const char caption[] = "Corvane — Startup Error: ";
      write_all(2, caption, sizeof caption - 1);
      write_all(2, text->line + 7, text->line_len - 8);  // without "PANIC: " and the line end
      write_all(2, crash_notice, crash_notice_len);
    }
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// Termination requests: the handler only wakes the thread that ends the children.
int exit_pipe[2] = {-1, -1};

void on_exit_signal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  const int saved = errno;
  (void)!::write(exit_pipe[1], &b, 1);
  errno = saved;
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
  const std::string line = fmt::format("[{:%Y-%m-%d %H:%M:%S}] {}\n", fmt::localtime(std::time(nullptr)), text);
  // Written over the old text, then cut to the new one's length: the same file in the
  // end as an open that empties it first, without handing the file's block back to the
  // disk only to take one again (a few milliseconds each time on a disk that discards
  // freed blocks, twice before the first page).
  const int fd = ::open(crash_log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  (void)::ftruncate(fd, static_cast<off_t>(written));
  ::close(fd);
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
  // Everything the signal handler writes is made now.
  const std::string path = crash_log.string();
  if (path.size() < sizeof crash_path_c) {
    std::memcpy(crash_path_c, path.c_str(), path.size() + 1);
  } else {
    crash_path_c[0] = '\0';
  }
  const std::string notice = fmt::format("\n\nSee crash.log in:\n{}\n", path);
  crash_notice_len = std::min(notice.size(), sizeof crash_notice);
  std::memcpy(crash_notice, notice.data(), crash_notice_len);
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  utc_offset_seconds = ::localtime_r(&now, &local) ? local.tm_gmtoff : 0;
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    auto& t = signal_texts[i];
    t.sig = kFatalSignals[i];
    const std::string line = fmt::format("PANIC: fatal signal {}\n", signal_name(t.sig));
    t.line_len = std::min(line.size(), sizeof t.line);
    std::memcpy(t.line, line.data(), t.line_len);
  }
  // A stack overflow leaves no stack to run the handler on: it runs on a stack of its own.
  rt::ensure_thread_signal_stack();
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigaction(sig, &sa, nullptr);
  }
}

void install_exit_signals() {
  if (exit_pipe[0] >= 0) return;
  if (::pipe2(exit_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    pthread_setname_np(pthread_self(), "corvane-exit");
    unsigned char b = 0;
    ssize_t n;
    do {
      n = ::read(exit_pipe[0], &b, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) return;
    // The services first, gently, then the program ends as the signal asks.
    platform::end_child_groups(kStopGrace);
    const int sig = b;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::kill(::getpid(), sig);
  }).detach();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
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
  // The allocator keeps one heap per thread that allocates, and what a heap freed stays
  // with it: the answers the blocking pool's threads parse (a host's run list every 2 s)
  // would leave each of its threads its own high-water mark, about a hundred MB after
  // 5,000 runs. Two heaps keep that to the size of one answer (bench/soak_runs.mjs). A
  // value the user set in the environment stays.
  if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 2);
  const char* inherited = std::getenv("PATH");
  // npm is not asked yet: the start runs no process and waits for none before its first
  // page is served (main asks npm then; its folder reaches the children's PATH once known).
  std::string path = append_missing_tool_dirs(inherited ? inherited : "", extra_tool_dirs(NpmWait::NotAsked));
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
  install_exit_signals();
  // Copies a killed save left behind.
  for (const auto& dir : {app_config_path().parent_path(), data_dir}) (void)remove_abandoned_temp_files(dir);
  // The folders of files received from the pages that a killed program left (copies of the
  // user's uploads); those of programs still running are held and stay.
  (void)remove_abandoned_private_folders(platform::temp_dir(), ui::kReceivedFilesPrefix);
  for (auto& note : repair_azurite_state(azurite_data_dir())) {
    write_crash_log_line(crash_log, note);
    queue_startup_notice(std::move(note));
  }
  write_crash_log_line(crash_log, "WebView2 data dir: " + data_dir.string());
  return data_dir;
}

}  // namespace corvane
