// The emulator's compose file and Config.json, its queue list and the queue-name rule.
#include "core/text.h"
#include "services/servicebus/sb_testing.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Checks the files that configure the emulator, by writing workflows into a temporary workspace,
// running the generator and reading back what it left on disk. The fixture points the config and
// data folders into its own temporary folder, so the real user folders stay untouched. A test
// first lays out triggers, and where needed an earlier Config.json, then calls write(), which
// returns the console lines, and config_queues(), which returns the queues in file order. Because
// a run carries over queues from the Config.json it finds, state passes from one write() to the
// next within a test.
class SbFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    // TMPDIR must name an existing folder before anything creates a temporary file in it.
    fs::create_directories(tmp / "tmp");
  }
  // Later tests in the same process must not create their files under this test's folder.
  void TearDown() override { ::unsetenv("TMPDIR"); }
  // Writes one workflow with a single Service Bus trigger. The operation id alone carries the
  // session flag, which ends up as RequiresSession in Config.json. The queue name goes into the
  // JSON unescaped, so it must not contain quotes or backslashes.
  void trigger(const std::string& wf, const std::string& queue, bool session = false) {
    write_file(ws / wf / "workflow.json",
               fmt::format(R"({{"definition":{{"triggers":{{"t":{{"type":"ServiceProvider","inputs":{{"parameters":
               {{"queueName":"{}"}},"serviceProviderConfiguration":{{"operationId":"{}",
               "serviceProviderId":"/serviceProviders/serviceBus"}}}}}}}}}}}})",
                           queue, session ? "onNewMessagesFromQueueSession" : "receiveQueueMessages"));
  }
  std::vector<std::pair<std::string, LogLevel>> write() {
    std::vector<std::pair<std::string, LogLevel>> lines;
    // The callback collects text and level in the order they are logged. A failure is recorded
    // without ending the test, and the conditional keeps error() from being called on a success.
    auto r = write_sb_emulator_files(ws, [&](std::string t, LogLevel l) { lines.emplace_back(t, l); });
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return lines;
  }
  std::vector<std::pair<std::string, bool>> config_queues() {
    std::vector<std::pair<std::string, bool>> out;
    // The document is used without a check, so call this after a run that has written the file.
    auto doc = *parse_json(read_file(sb_emulator_config_file()));
    for (const auto& q : doc["UserConfig"]["Namespaces"][0]["Queues"])
      out.emplace_back(q["Name"].get<std::string>(), q["Properties"]["RequiresSession"].get<bool>());
    return out;
  }
  // Declared before ws, whose initializer uses it; members are initialized in the order of
  // declaration.
  testing::TempDir tmp;
  fs::path ws = tmp / "ws";
};

TEST_F(SbFiles, FilesForTheWorkflowQueues) {
  trigger("a", "orders", true);
  trigger("b", "bad name");
  // A name computed by an expression cannot be known here. It gets no queue and, unlike the
  // invalid name above, no warning either.
  trigger("c", "@{parameters('q')}");
  trigger("d", "billing");
  auto lines = write();
  auto dir = tmp / "data" / "Corvane" / "vesk-sb-emulator";
  // The whole list is compared, so an extra line would fail. The queues come out sorted by name:
  // billing from workflow d stands before orders from workflow a.
  EXPECT_EQ(lines,
            (std::vector<std::pair<std::string, LogLevel>>{
                {"⚠ Skipping invalid queue name 'bad name' (does not match SB naming rules)", LogLevel::Warning},
                {fmt::format("✅ Config.json written to {} (namespace: sbemulatorns, logging: Console)", dir.string()),
                 LogLevel::Info},
                {"Pre-creating queues: billing, orders", LogLevel::Info}}));
  std::string entry = R"(          {
            "Name": "NAME",
            "Properties": {
              "DeadLetteringOnMessageExpiration": false,
              "DefaultMessageTimeToLive": "PT1H",
              "LockDuration": "PT5M",
              "MaxDeliveryCount": 10,
              "RequiresDuplicateDetection": false,
              "RequiresSession": FLAG
            }
          })";
  // The placeholders are upper case so that replacing NAME leaves the key "Name" alone.
  auto fill = [&](const char* name, const char* flag) {
    return replace_all(replace_all(entry, "NAME", name), "FLAG", flag);
  };
  auto e1 = fill("billing", "false");
  auto e2 = fill("orders", "true");
  // Compared byte for byte, including the indentation, the order of keys and the missing newline
  // at the end.
  EXPECT_EQ(read_file(dir / "Config.json"), R"({
  "UserConfig": {
    "Namespaces": [
      {
        "Name": "sbemulatorns",
        "Queues": [
)" + e1 + ",\n" + e2 + R"(
        ]
      }
    ],
    "Logging": {
      "Type": "Console"
    }
  }
})");
  EXPECT_EQ(read_file(dir / "docker-compose.yml"), fmt::format(R"(name: vesk-sb-emulator
services:
  sqledge:
    container_name: vesk-sqledge
    image: mcr.microsoft.com/azure-sql-edge:latest
    environment:
      ACCEPT_EULA: "Y"
      MSSQL_SA_PASSWORD: "TideMark_Harvester7!"
    healthcheck:
      test: ["CMD-SHELL", "bash -c 'echo > /dev/tcp/127.0.0.1/1433' 2>/dev/null"]
      interval: 10s
      timeout: 5s
      retries: 15
      start_period: 30s
    networks: [sbnet]

  emulator:
    container_name: vesk-sb-emulator
    image: mcr.microsoft.com/azure-messaging/servicebus-emulator:latest
    volumes:
      - {}:/ServiceBus_Emulator/ConfigFiles
    ports:
      - "127.0.0.1:5672:5672"
    environment:
      SQL_SERVER: sqledge
      MSSQL_SA_PASSWORD: "TideMark_Harvester7!"
      ACCEPT_EULA: "Y"
    depends_on:
      sqledge:
        condition: service_healthy
    networks: [sbnet]

networks:
  sbnet:
)",
                                                               dir.string()));
  // The mask leaves the nine permission bits. The folder must be 0700 and each file 0600, as the
  // compose file holds a password.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const char* f : {"Config.json", "docker-compose.yml"})
    EXPECT_EQ(fs::status(dir / f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SbFiles, DefaultQueueWhenNothingIsFound) {
  // No trigger creates the workspace here, so the test makes an empty one.
  fs::create_directories(ws);
  auto lines = write();
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(config_queues(), (std::vector<std::pair<std::string, bool>>{{"vesk.default", false}}));
  // The default queue is in Config.json at this point, yet it is not listed as a queue that only
  // the emulator has.
  EXPECT_TRUE(emulator_only_queues({}).empty());
}

TEST_F(SbFiles, CarryOverAndTheLimitOf50) {
  // Two-digit numbers make the order by name equal to the numeric order, which the index checks
  // below rely on.
  for (int i = 0; i < 48; ++i) trigger(fmt::format("w{:02}", i), fmt::format("q{:02}", i));
  fs::create_directories(sb_emulator_dir());
  std::vector<EmulatorQueue> earlier;
  // Only old0 needs sessions, so the test can see that a carried-over queue keeps its flag.
  for (int i = 0; i < 10; ++i) earlier.push_back({fmt::format("old{}", i), i == 0});
  earlier.push_back({"q00", true});  // a workflow queue wins with the scan's flag
  write_file(sb_emulator_config_file(), sb_config_text(earlier));
  auto lines = write();
  auto queues = config_queues();
  // 48 workflow queues leave 2 of the 50 places. old0 and old1 take them and the other 8 are
  // dropped; the second q00 takes no place because it merges with the workflow's.
  ASSERT_EQ(queues.size(), 50u);
  EXPECT_EQ(queues[0], (std::pair<std::string, bool>{"q00", false}));
  EXPECT_EQ(queues[48], (std::pair<std::string, bool>{"old0", true}));
  EXPECT_EQ(queues[49].first, "old1");
  EXPECT_EQ(lines[0].first,
            "⚠ Config.json held more than 50 queues (the emulator's hard limit) — dropped 8 carried over from previous "
            "runs: old2, old3, old4, old5, old6, old7, old8, old9. Workflow-detected queues were kept. Use the "
            "emulator reset to clear the accumulated list.");
  EXPECT_EQ(lines[0].second, LogLevel::Warning);
}

// The folder lives in the private data folder; a link put in its place, or a folder others
// may enter, is never written through.
TEST_F(SbFiles, TheFolderIsPrivateAndALinkInItsPlaceIsRefused) {
  trigger("a", "orders");
  const fs::path dir = tmp / "data" / "Corvane" / "vesk-sb-emulator";
  EXPECT_EQ(sb_emulator_dir(), dir);
  fs::create_directories(dir);
  // Open to everybody on purpose: the run must narrow a folder that already exists, not just
  // create new ones privately.
  fs::permissions(dir, fs::perms::all);
  write();
  // symlink_status looks at the entry itself, so a link could not pass with the permissions of its
  // target.
  EXPECT_EQ(fs::symlink_status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(sb_emulator_config_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  fs::remove_all(dir);
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, dir);
  // Called directly because write() expects success.
  auto r = write_sb_emulator_files(ws, [](std::string, LogLevel) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), dir.string() + " is not a folder");
  // The refusal must come before the first file is written, or something would have landed behind
  // the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(SbFiles, ForeignConfigIsDropped) {
  trigger("a", "orders");
  // The first file has another namespace name. The second has the right one but carries a
  // LoggingConfig block. In both cases x must not be carried over.
  for (std::string old :
       {R"({"UserConfig":{"Namespaces":[{"Name":"other","Queues":[{"Name":"x"}]}]}})",
        R"({"UserConfig":{"Namespaces":[{"Name":"sbemulatorns","Queues":[{"Name":"x"}]}],"LoggingConfig":{}}})"}) {
    fs::create_directories(sb_emulator_dir());
    write_file(sb_emulator_config_file(), old);
    write();
    EXPECT_EQ(config_queues(), (std::vector<std::pair<std::string, bool>>{{"orders", false}})) << old;
  }
}

TEST_F(SbFiles, AddQueueAndEmulatorOnlyQueues) {
  // Adding needs a Config.json to edit; it does not create one.
  auto missing = add_emulator_queue("fresh");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read config.json: ")) << missing.error();

  trigger("a", "orders");
  write();
  auto bad = add_emulator_queue(" -bad");
  ASSERT_FALSE(bad);
  // The name is trimmed before it is judged, so the message shows it without the leading space.
  EXPECT_EQ(bad.error(),
            "Invalid queue name '-bad': must start and end with a letter or digit, interior chars may be letters, "
            "digits, '_', '-', '.', or '/'.");
  auto before = read_file(sb_emulator_config_file());
  // The fallback is the opposite of the expected value, so an error cannot pass for "already
  // there". The call two lines down does the same with false.
  EXPECT_EQ(add_emulator_queue("orders").value_or(true), false);
  EXPECT_EQ(read_file(sb_emulator_config_file()), before);
  EXPECT_EQ(add_emulator_queue("  fresh ").value_or(false), true);
  auto doc = *parse_json(read_file(sb_emulator_config_file()));
  // The new queue is appended at index 1 and not sorted in. Its LockDuration is PT1M, while the
  // generator writes PT5M.
  EXPECT_EQ(
      json_compact(doc["UserConfig"]["Namespaces"][0]["Queues"][1]),
      R"({"Name":"fresh","Properties":{"DeadLetteringOnMessageExpiration":false,"DefaultMessageTimeToLive":"PT1H","LockDuration":"PT1M","MaxDeliveryCount":10,"RequiresDuplicateDetection":false,"RequiresSession":false}})");
  EXPECT_EQ(emulator_only_queues({"orders"}), std::vector<std::string>{"fresh"});
  // A later start keeps the added queue as a carried-over one.
  write();
  EXPECT_EQ(config_queues(), (std::vector<std::pair<std::string, bool>>{{"orders", false}, {"fresh", false}}));

  // Valid JSON without the namespace list must give an error of its own, distinct from a file that
  // cannot be read.
  write_file(sb_emulator_config_file(), R"({"UserConfig":{}})");
  auto shape = add_emulator_queue("x");
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error(), "Unexpected config.json shape");
}

TEST(SbQueueNames, Rule) {
  // One character is both start and end, so a lone letter or digit is enough. Surrounding spaces
  // are trimmed first.
  for (const char* ok : {"a", "7", "a/b.c_d-e", " orders "}) EXPECT_TRUE(is_valid_emulator_queue_name(ok)) << ok;
  // "_" is allowed only inside a name, and letters means ASCII letters, so "é" fails.
  for (const char* bad : {"", " ", "-a", "a-", "a b", "a@b", "_", "é"})
    EXPECT_FALSE(is_valid_emulator_queue_name(bad)) << bad;
}

TEST(SbCompose, CommandIsAnArgumentVector) {
  // The path contains a space and must stay one argument; no shell splits it, so it needs no
  // quotes. The program may be a full path, hence ends_with.
  auto cmd = sb_compose_command({"-f", "/tmp/x y/docker-compose.yml", "down"});
  EXPECT_TRUE(cmd.program.ends_with("docker"));
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"compose", "-f", "/tmp/x y/docker-compose.yml", "down"}));
}

}  // namespace
}  // namespace corvane
