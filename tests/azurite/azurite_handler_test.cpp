// The parts of the emulator's actions that need no emulator: preparing a start, wiping
// the data folder, forwarding output and stopping an empty slot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "handlers/azurite.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder and points the handler at it through the environment, so the data
// folder becomes tmp/tmp/azurite and the emulator is looked up under tmp/npm/bin. The variables
// belong to the whole process, hence TearDown clears them for the tests that follow.
class AzuriteHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "tmp");
    ::setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
    ::setenv("NPM_CONFIG_PREFIX", (tmp / "npm").c_str(), 1);  // the first tool folder searched
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("NPM_CONFIG_PREFIX");
  }
  // Reduces the console entries to text and level, so that a test can compare the whole log, order
  // included, in one step.
  std::vector<std::pair<std::string, int>> console() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : logs.peek()) out.emplace_back(e.text, e.level);
    return out;
  }
  testing::TempDir tmp;
  ConsoleLog logs;
};

TEST_F(AzuriteHandler, PreparationFindsTheEmulatorAndEmptiesTheDebugLog) {
  testing::write_script(tmp / "npm" / "bin" / "azurite", "exit 0\n");
  testing::write_file(tmp / "tmp" / "azurite" / "debug.log", "old lines\n");
  // The returned launch says what to run and where. The script only has to exist in the searched
  // folder for its path to be chosen.
  const AzuriteLaunch launch = spawn_azurite_process();
  EXPECT_EQ(launch.program, (tmp / "npm" / "bin" / "azurite").string());
  EXPECT_EQ(launch.data_dir, (tmp / "tmp" / "azurite").string());
  EXPECT_EQ(launch.debug_log, (tmp / "tmp" / "azurite" / "debug.log").string());
  EXPECT_EQ(fs::file_size(launch.debug_log), 0u);

  // Without a data folder it is made, with an empty debug log in it.
  fs::remove_all(tmp / "tmp" / "azurite");
  // The result is ignored here, as only the folder and file made on the way matter.
  spawn_azurite_process();
  EXPECT_TRUE(fs::exists(tmp / "tmp" / "azurite" / "debug.log"));
}

TEST_F(AzuriteHandler, WipeCountsTopLevelEntries) {
  const fs::path dir = tmp / "tmp" / "azurite";
  testing::write_file(dir / "__azurite_db_blob__.json", "{}");
  testing::write_file(dir / "__blobstorage__" / "a" / "b", "x");
  fs::create_directories(dir / "__queuestorage__");
  auto wiped = wipe_azurite_data();
  ASSERT_TRUE(wiped) << wiped.error();
  // The file and the two folders make three; the nested a/b counts as part of __blobstorage__, and
  // the empty folder counts too.
  EXPECT_EQ(*wiped, 3u);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
  // The fallback of 99 keeps a failure from passing as a count of zero.
  EXPECT_EQ(wipe_azurite_data().value_or(99), 0u);  // a missing folder is made, then empty
}

TEST_F(AzuriteHandler, OutputWithoutBlanksAndTableNoise) {
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  const std::string noise =
      "172.17.0.1 - - [15/Dec/2026:08:00:00 +0000] \"GET /devstoreaccount1/flowabcjobdefinitions() HTTP/1.1\" 200 -";
  // Cuts the five characters "200 -" and puts "404 -" in their place, so the two requests differ
  // in nothing but the status.
  const std::string not_found = noise.substr(0, noise.size() - 5) + "404 -";
  const std::vector<std::string> lines = {"Azurite Blob service is starting at http://127.0.0.1:10000", "", "  \t",
                                          noise, "  an indented line  ", not_found};
  // All six lines are queued before anything reads them. The sender is then moved into a local
  // that dies at once, which closes the channel; without that the pump would keep waiting and
  // ctx.run() would not return.
  for (const auto& line : lines) tx.try_send({line, false});
  { auto gone = std::move(tx); }
  boost::asio::io_context ctx;
  boost::asio::co_spawn(ctx, pump_azurite_output(std::move(rx), logs), boost::asio::detached);
  ctx.run();
  // Three of the six lines remain: the empty one, the blank one and the successful table request
  // are dropped, while the indented line keeps its blanks and the failed request is shown.
  EXPECT_EQ(console(), (std::vector<std::pair<std::string, int>>{
                           {"Azurite Blob service is starting at http://127.0.0.1:10000", 0},
                           {"  an indented line  ", 0},
                           {not_found, 0}}));
}

// Stopping an empty slot still moves the status from Starting to Stopped and reports it, so the
// display cannot stay stuck.
TEST_F(AzuriteHandler, StopWithNothingRunning) {
  ui::Signal<ServiceStatus> status(ServiceStatus::Starting);
  ProcessSlot slot(std::make_shared<ManagedProcess>());
  stop_azurite(status, slot, logs);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(console(), (std::vector<std::pair<std::string, int>>{{"Azurite stopped.", 2}}));
}

}  // namespace
}  // namespace corvane
