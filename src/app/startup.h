#pragma once
// What the process does before its first window: PATH, data folder, crash.log,
// the crash reporter, the start-up notice queue and the window icon.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/startup_notices.h"
#include "ui/window/desktop_app.h"

namespace corvane {

inline constexpr int kIconSize = 64;

// 64 × 64 RGBA pixels, rows top to bottom.
std::vector<std::uint8_t> draw_app_icon();

// Appends each folder of `tool_dirs` that `path_value` lacks (compared trimmed and
// lower-cased) with `sep`, keeping the folder's own letter case.
std::string append_missing_tool_dirs(std::string path_value, const std::vector<std::filesystem::path>& tool_dirs,
                                     char sep = ':');

// Replaces crash.log with one line "[<local time>] <text>\n"; failures are ignored.
void write_crash_log_line(const std::filesystem::path& crash_log, const std::string& text);

// Shows the crash message to the user; start-up supplies the platform's message box.
using CrashMessageBox = void (*)(const std::string& caption, const std::string& text);

// From now on an uncaught exception, std::terminate and the fatal signals
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) write "[<time>] PANIC: <what>\n" to
// `crash_log` and show "Corvane — Startup Error" with the path of crash.log.
void install_crash_reporter(const std::filesystem::path& crash_log, CrashMessageBox show);
// A fatal signal's line is written by the handler itself with async-signal-safe calls
// only, on a stack of its own (a stack overflow included); the message then goes to
// standard error, since no window can be opened safely from a signal handler.
//
// What the reporter does for one crash; exposed for the panic paths and tests.
void report_crash(const std::string& description);

// From now on SIGTERM, SIGINT and SIGHUP end the program's child processes (their whole
// groups: SIGTERM, a bounded wait, SIGKILL) and then the program itself.
void install_exit_signals();

// The configuration of every window: title, size, drawn icon, web view data folder.
ui::WindowConfig build_window_config(const std::filesystem::path& data_dir);

// Everything before the first window, in order: tool folders onto PATH, the data
// folder, crash.log's start line, the crash reporter, the storage emulator's repair
// notes, crash.log's data-folder line. Returns the data folder.
std::filesystem::path run_startup();

}  // namespace corvane
