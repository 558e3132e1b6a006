/*
 * Checks that the probe of local services reports just the service that is down, using a real
 * storage emulator. Azurite starts the emulator in its constructor and returns only once the blob
 * port answers, so a test can probe as soon as the object exists. The ports are fixed, so a
 * machine-wide lock is held for the object's whole life.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "services/scenario/service_probe.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::corvane::testing::source_dir;
using ::corvane::testing::TempDir;

// The storage emulator from npm on its usual ports, with its data in a folder of its own.
class Azurite {
 public:
  Azurite() {
    const fs::path bin = source_dir() / "node_modules/.bin/azurite";
    if (!fs::exists(bin)) throw std::runtime_error("azurite is not installed: run scripts/setup");
    // A listener already on the port would satisfy the wait loop below and pass for the emulator
    // started here.
    if (tcp_reachable("127.0.0.1:10000")) throw std::runtime_error("something already listens on 127.0.0.1:10000");
    platform::Command c;
    c.program = bin.string();
    c.args = {"--silent",    "--skipApiVersionCheck",
              "--location",  data_.path().string(),
              "--blobHost",  "127.0.0.1",
              "--blobPort",  "10000",
              "--queueHost", "127.0.0.1",
              "--queuePort", "10001",
              "--tableHost", "127.0.0.1",
              "--tablePort", "10002"};
    c.pipe_stdout = c.pipe_stderr = false;
    c.stdin_null = true;
    auto child = platform::spawn(c);
    if (!child) throw std::runtime_error("azurite: " + child.error());
    child_ = std::move(*child);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!tcp_reachable("127.0.0.1:10000", std::chrono::milliseconds(500))) {
      // try_wait ends the wait early when the emulator has already exited, instead of using up the
      // 60 seconds.
      if (std::chrono::steady_clock::now() > deadline || child_.try_wait())
        throw std::runtime_error("azurite did not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  // Declared first, so it is taken before the constructor body looks at the ports and released
  // last, after the child and its data folder are gone.
  testing::MachineLock lock_{"ports-10000"};  // other test runs on this machine use the ports too
  TempDir data_;
  platform::Child child_;
};

TEST(ServiceProbePorts, StorageUpServiceBusDown) {
  ASSERT_FALSE(tcp_reachable("127.0.0.1:5672")) << "nothing may listen on 5672 for this test";
  Azurite azurite;
  Scenario s;
  // One step needs storage and the other Service Bus. With only storage running, exactly one
  // finding is expected.
  s.steps = {UploadFile{"inbox", "data/a.csv", "a.csv"}, SendMessage{"orders", "{}"}};
  EXPECT_THAT(probe_local_services(s, "127.0.0.1", "http://localhost:8081"),
              ::testing::ElementsAre("Service Bus emulator is not reachable on 127.0.0.1:5672 — Start the Service Bus "
                                     "emulator from the toolbar."));
}

}  // namespace
}  // namespace corvane
