// The parts of the emulator's actions that need no emulator: preparing a start, wiping
// the data folder, forwarding output and stopping an empty slot.
#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "handlers/storage/azurite.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class AzuriteHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "tmp");
    ::setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    ::setenv("NPM_CONFIG_PREFIX", (tmp / "npm").c_str(), 1);  // the first tool folder searched
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("NPM_CONFIG_PREFIX");
  }
  std::vector<std::pair<std::string, LogLevel>> console() const {
    std::vector<std::pair<std::string, LogLevel>> out;
    for (const auto& e : logs.peek()) out.emplace_back(e.text, e.level);
    return out;
  }
  testing::TempDir tmp;
  ConsoleLog logs;
};

TEST_F(AzuriteHandler, PreparationFindsTheEmulatorAndEmptiesTheDebugLog) {
  testing::write_script(tmp / "npm" / "bin" / "azurite", "exit 0\n");
  testing::write_file(tmp / "data" / "Corvane" / "azurite" / "debug.log", "old lines\n");
  const AzuriteLaunch launch = spawn_azurite_process();
  EXPECT_EQ(launch.program, (tmp / "npm" / "bin" / "azurite").string());
  EXPECT_EQ(launch.data_dir, (tmp / "data" / "Corvane" / "azurite").string());
  EXPECT_EQ(launch.debug_log, (tmp / "data" / "Corvane" / "azurite" / "debug.log").string());
  EXPECT_EQ(fs::file_size(launch.debug_log), 0u);

  // Without a data folder it is made, with an empty debug log in it.
  fs::remove_all(tmp / "data" / "Corvane" / "azurite");
  spawn_azurite_process();
  EXPECT_TRUE(fs::exists(tmp / "data" / "Corvane" / "azurite" / "debug.log"));
}

TEST_F(AzuriteHandler, DataFolderIsPrivateAndAPlantedLogLinkIsNotFollowed) {
  testing::write_script(tmp / "npm" / "bin" / "azurite", "exit 0\n");
  const fs::path dir = tmp / "data" / "Corvane" / "azurite";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);  // left open by an earlier version
  AzuriteLaunch launch = spawn_azurite_process();
  EXPECT_EQ(launch.problem, "");
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "debug.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(launch.data_dir.find(fs::temp_directory_path().string() + "/azurite"), std::string::npos);

  // A link planted where the log goes: its target keeps its bytes and nothing starts.
  const fs::path victim = tmp / "victim.txt";
  testing::write_file(victim, "precious");
  fs::remove(dir / "debug.log");
  fs::create_symlink(victim, dir / "debug.log");
  launch = spawn_azurite_process();
  EXPECT_NE(launch.problem, "");
  EXPECT_TRUE(launch.problem.starts_with("Azurite log ")) << launch.problem;
  EXPECT_EQ(testing::read_file(victim), "precious");
}

TEST_F(AzuriteHandler, WipeCountsTopLevelEntries) {
  const fs::path dir = tmp / "data" / "Corvane" / "azurite";
  testing::write_file(dir / "__azurite_db_blob__.json", "{}");
  testing::write_file(dir / "__blobstorage__" / "a" / "b", "x");
  fs::create_directories(dir / "__queuestorage__");
  auto wiped = wipe_azurite_data();
  ASSERT_TRUE(wiped) << wiped.error();
  EXPECT_EQ(*wiped, 3u);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
  EXPECT_EQ(wipe_azurite_data().value_or(99), 0u);  // a missing folder is made, then empty
}

TEST_F(AzuriteHandler, OutputWithoutBlanksAndTableNoise) {
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  const std::string noise =
      "172.17.0.1 - - [15/Dec/2026:08:00:00 +0000] \"GET /devstoreaccount1/flowabcjobdefinitions() HTTP/1.1\" 200 -";
  const std::string not_found = noise.substr(0, noise.size() - 5) + "404 -";
  const std::vector<std::string> lines = {"Azurite Blob service is starting at http://127.0.0.1:10000",
                                          "",
                                          "  \t",
                                          noise,
                                          "  an indented line  ",
                                          not_found};
  for (const auto& line : lines) tx.try_send({line, false});
  { auto gone = std::move(tx); }
  boost::asio::io_context ctx;
  boost::asio::co_spawn(ctx, pump_azurite_output(std::move(rx), logs), boost::asio::detached);
  ctx.run();
  EXPECT_EQ(console(), (std::vector<std::pair<std::string, LogLevel>>{
                           {"Azurite Blob service is starting at http://127.0.0.1:10000", LogLevel::Info},
                           {"  an indented line  ", LogLevel::Info},
                           {not_found, LogLevel::Info}}));
}

TEST_F(AzuriteHandler, StopWithNothingRunning) {
  ui::Signal<ServiceStatus> status(ServiceStatus::Starting);
  ProcessSlot slot(std::make_shared<ManagedProcess>());
  stop_azurite(status, slot, logs);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(console(), (std::vector<std::pair<std::string, LogLevel>>{{"Azurite stopped.", LogLevel::Warning}}));
}

}  // namespace
}  // namespace corvane
