/*
 * Checks the steps the program takes around startup: drawing its icon, extending the tool path,
 * queueing notices, writing crash.log and reporting a crash. The crash tests build on one rule of
 * the log, that every write replaces the whole file, so after a run it holds just the last line
 * written. Crashes are provoked in forked children, and the parent then reads the log they left.
 * The last test launches the built program in private folders and inspects the files it has made
 * by the time it prints its address.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace corvane {

TEST(AppIcon, PixelsAsDrawn) {
  auto px = draw_app_icon();
  ASSERT_EQ(px.size(), 64u * 64u * 4u);
  // Pixels lie row by row, four bytes each, with alpha last: (0, 31) is pixel 31 * 64 = 1984 and
  // starts at byte 7936.
  auto at = [&](int x, int y) {
    const auto* p = &px[(y * 64 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // The corner pixels have alpha 0 but still hold a background colour, so the colour is checked
  // there as well.
  EXPECT_EQ(at(0, 0), (std::array<int, 4>{0, 120, 212, 0}));
  EXPECT_EQ(at(0, 31), (std::array<int, 4>{4, 112, 202, 255}));
  EXPECT_EQ(at(32, 32), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(at(16, 32), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(at(32, 45), (std::array<int, 4>{12, 101, 187, 255}));
  EXPECT_EQ(at(40, 40), (std::array<int, 4>{12, 101, 187, 255}));
  EXPECT_EQ(at(63, 63), (std::array<int, 4>{19, 90, 172, 0}));
  int white = 0, transparent = 0;
  // White is counted by colour alone and transparency by alpha alone, so a pixel's alpha plays no
  // part in the first total.
  for (size_t i = 0; i < px.size(); i += 4) {
    white += px[i] == 255 && px[i + 1] == 255 && px[i + 2] == 255;
    transparent += px[i + 3] == 0;
  }
  EXPECT_EQ(white, 434);
  EXPECT_EQ(transparent, 868);
}

TEST(StartupPath, ToolFoldersAppendedUnlessPresentIgnoringCaseAndBlanks) {
  // Entries are compared without case or surrounding blanks, so "/opt/maven/bin" matches "
  // /Opt/Maven/bin " and "/USR/BIN" matches "/usr/bin". Only "/usr/local/bin" is added, and the
  // original text keeps its case and blanks.
  EXPECT_EQ(append_missing_tool_dirs("/usr/bin: /Opt/Maven/bin ", {"/opt/maven/bin", "/usr/local/bin", "/USR/BIN"}),
            "/usr/bin: /Opt/Maven/bin :/usr/local/bin");
  // An empty path still gets the separator before the added folder.
  EXPECT_EQ(append_missing_tool_dirs("", {"/a"}), ":/a");
  EXPECT_EQ(append_missing_tool_dirs("/x", {}), "/x");
}

TEST(StartupNotices, TakenOnceInOrder) {
  // The queue is shared by the whole process, so notices left by earlier tests are drained first.
  take_startup_notices();
  queue_startup_notice("one");
  queue_startup_notice("two");
  EXPECT_EQ(take_startup_notices(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(take_startup_notices().empty());
}

TEST(CrashLog, EveryWriteReplacesTheFile) {
  testing::TempDir dir;
  auto log = dir / "crash.log";
  write_crash_log_line(log, "corvane starting");
  write_crash_log_line(log, "WebView2 data dir: /x/Corvane");
  auto text = testing::read_file(log);
  // The match covers the whole file, so any remnant of the "corvane starting" line would fail it.
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] WebView2 data dir: /x/Corvane\n)")))
      << text;
  // A shorter line after a longer one leaves nothing of the longer one, nor does one
  // after a file far longer than any line.
  write_crash_log_line(log, "ok");
  text = testing::read_file(log);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ok\n)"))) << text;
  testing::write_file(log, std::string(100000, 'x'));
  write_crash_log_line(log, "ok");
  text = testing::read_file(log);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ok\n)"))) << text;
}

}  // namespace corvane

namespace corvane {
namespace {
// Takes the place of the message window in the death tests. EXPECT_DEATH can only see standard
// error, so caption and text go there, split by a bar that the expected pattern looks for.
void box_to_stderr(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s|%s\n", caption.c_str(), text.c_str());
}
}  // namespace

// Deep enough to use up any stack; the frame is used after the call, so it is no tail call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int overflow_stack(volatile char* prev) {
  // Each call holds at least 4096 bytes, so a stack of 8 MiB is gone within 2048 calls. Volatile
  // keeps the array and its accesses from being optimised away.
  volatile char frame[4096];
  frame[0] = static_cast<char>(prev ? prev[0] + 1 : 0);
  return overflow_stack(frame) + frame[1];
}
#pragma GCC diagnostic pop

TEST(CrashReporterDeathTest, UncaughtExceptionAndSignalsLeaveThePanicLine) {
  // The default ("fast") style forks, so the child writes into this test's folder.
  testing::TempDir dir;
  const auto log = dir / "crash.log";
  const std::string line = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] PANIC: )";
  // A fatal signal's message goes to standard error: no window from a signal handler.
  const std::string by_box = "Corvane — Startup Error\\|.*";
  const std::string by_signal = "Corvane — Startup Error: fatal signal .*See crash.log in:";
  // One way to die, the pattern for the logged message and the pattern for standard error. The
  // exception is thrown on a second thread, so the reporter must cover more than the thread that
  // installed it. The stack overflow leaves no room for a handler on the same stack, so that case
  // needs the signal handler to run on a separate one.
  struct Case {
    void (*crash)();
    const char* what;
    const std::string& shown;
  } cases[] = {
      {[] { std::thread([] { throw std::runtime_error("boom"); }).join(); },
       "uncaught exception std::runtime_error: boom", by_box},
      {[] { std::raise(SIGSEGV); }, R"(fatal signal SIGSEGV \(segmentation fault\))", by_signal},
      {[] { (void)overflow_stack(nullptr); }, R"(fatal signal SIGSEGV \(segmentation fault\))", by_signal},
      {[] { std::abort(); }, R"(fatal signal SIGABRT \(aborted\))", by_signal},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    // Removes the previous case's log, so that a line found afterwards can only come from this
    // child.
    std::filesystem::remove(log);
    EXPECT_DEATH(
        {
          write_crash_log_line(log, "corvane starting");
          install_crash_reporter(log, box_to_stderr);
          c.crash();
        },
        c.shown)
        << c.what;
    // The panic line must be all there is: it has replaced "corvane starting", and a second report
    // written after it would fail the match.
    EXPECT_TRUE(std::regex_match(testing::read_file(log), std::regex(line + c.what + "\n")))
        << c.what << ": " << testing::read_file(log);
  }
}

}  // namespace corvane

#include <cstdlib>

#include <unistd.h>

#include "platform/process.h"
#include "support/process_helpers.h"

namespace corvane {

// The real program, started with private folders: before its first window it has
// made the data folder and left exactly the data-folder line in crash.log.
TEST(ProcessStartup, DataFolderAndCrashLogBeforeTheFirstWindow) {
  testing::TempDir home;
  platform::Command cmd;
  cmd.program = (testing::binary_dir() / "src" / "corvane").string();
  cmd.env = {{"HOME", home.path().string()},
             {"XDG_DATA_HOME", (home / "data").string()},
             {"XDG_CONFIG_HOME", (home / "config").string()},
             {"TMPDIR", home.path().string()},
             {"CORVANE_UI", "browser"},
             {"DISABLE_UPDATE_CHECK", "1"}};
  // An oversized storage-emulator debug log is cut before the window opens.
  testing::write_file(home / "data" / "Corvane" / "azurite" / "debug.log", std::string(6 * 1024 * 1024, 'x'));
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  auto out = child->take_stdout();
  // Waiting for the first line of output puts the file checks after the startup work; checking
  // right after the spawn would race with the program.
  const std::string line = testing::read_first_line(out);
  EXPECT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
  const auto data_dir = home / "data" / "Corvane";
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  EXPECT_TRUE(std::regex_match(
      testing::read_file(data_dir / "crash.log"),
      std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] WebView2 data dir: )" + data_dir.string() + "\n")))
      << testing::read_file(data_dir / "crash.log");
  EXPECT_LT(std::filesystem::file_size(home / "data" / "Corvane" / "azurite" / "debug.log"), 5u * 1024 * 1024);
  child->kill_group();
}

}  // namespace corvane
