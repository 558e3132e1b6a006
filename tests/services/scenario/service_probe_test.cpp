#include "services/scenario/service_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

#include "platform/process.h"
#include "support/test_support.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;

Scenario scenario_of(std::vector<Step> steps) {
  Scenario s;
  s.name = "probe";
  s.steps = std::move(steps);
  return s;
}

std::vector<std::string> addresses(const Scenario& s, std::string_view host = "127.0.0.1",
                                   std::string_view cosmos = "https://localhost:8081/") {
  std::vector<std::string> out;
  for (const auto& t : needed_probe_targets(s, host, cosmos)) out.push_back(t.address);
  return out;
}

// A listening socket on 127.0.0.1 with a port of its own; `backlog` 0 lets the kernel
// queue a single connection that is never accepted.
struct LoopbackListener {
  platform::Fd fd;
  std::uint16_t port = 0;
  explicit LoopbackListener(int backlog = 16) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd.get(), backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST(ServiceProbe, StepsWithoutServicesProbeNothing) {
  EXPECT_TRUE(
      probe_local_services(scenario_of({Sleep{5}, SetSettings{}, RunProcess{}, RestoreSettings{}, RestartFunc{}}),
                           "127.0.0.1", "http://localhost:8081")
          .empty());
  EXPECT_TRUE(probe_local_services(scenario_of({}), "127.0.0.1", "http://localhost:8081").empty());
}

TEST(ServiceProbe, TargetsInProbeOrderEachOnce) {
  EXPECT_THAT(addresses(scenario_of({RunWorkflow{}, UploadFile{}, WaitForRun{}, CheckBlobExists{}})),
              ElementsAre("127.0.0.1:10000", "127.0.0.1:10002", "127.0.0.1:7071"));
  EXPECT_THAT(addresses(scenario_of({UpsertCosmosDocument{}, RunSql{}, Expect{}, ExpectAction{}, DownloadBlob{}})),
              ElementsAre("127.0.0.1:10000", "127.0.0.1:10002", "127.0.0.1:5672", "127.0.0.1:7071", "127.0.0.1:1433",
                          "localhost:8081"));
  auto targets = needed_probe_targets(scenario_of({DropTable{}}), "127.0.0.1", "");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0],
            (ProbeTarget{"127.0.0.1:1433", "SQL Server", "Start the SQL Server container from the toolbar."}));
}

// Every kind of the fixture scenario probes the services of its group, and only those.
TEST(ServiceProbe, EveryKindProbesTheServicesOfItsGroup) {
  const std::map<StepGroup, std::vector<std::string>> wanted = {
      {StepGroup::kLocal, {}},
      {StepGroup::kBlob, {"127.0.0.1:10000"}},
      {StepGroup::kWorkflow, {"127.0.0.1:10002", "127.0.0.1:7071"}},
      {StepGroup::kServiceBus, {"127.0.0.1:5672"}},
      {StepGroup::kSql, {"127.0.0.1:1433"}},
      {StepGroup::kCosmos, {"localhost:8081"}}};
  auto every = parse_scenario_text(testing::read_file(testing::fixture("scenarios/every-step.json")));
  ASSERT_TRUE(every.has_value()) << every.error();
  ASSERT_EQ(every->steps.size(), kStepKindCount);
  std::set<StepGroup> seen;
  for (const Step& step : every->steps) {
    seen.insert(step_group(step));
    EXPECT_EQ(addresses(scenario_of({step})), wanted.at(step_group(step))) << step_tag(step);
  }
  EXPECT_EQ(seen.size(), wanted.size());
}

TEST(ServiceProbe, ServiceBusAndCosmosAddresses) {
  const Scenario sb = scenario_of({SendMessage{}});
  EXPECT_THAT(addresses(sb, "127.0.0.1"), ElementsAre("127.0.0.1:5672"));
  EXPECT_THAT(addresses(sb, "http://http://127.0.0.1:9999/some/path"), ElementsAre("127.0.0.1:5672"));
  EXPECT_THAT(addresses(sb, "https://sb.local:443"), ElementsAre("sb.local:5672"));
  const Scenario cosmos = scenario_of({CreateCosmosDatabase{}});
  EXPECT_THAT(addresses(cosmos, "", "http://localhost:8081"), ElementsAre("localhost:8081"));
  EXPECT_THAT(addresses(cosmos, "", "https://cosmos.local/dbs/x"), ElementsAre("cosmos.local:8081"));
  EXPECT_THAT(addresses(cosmos, "", "https://cosmos.local:9443/"), ElementsAre("cosmos.local:9443"));
}

TEST(ServiceProbe, TcpReachable) {
  LoopbackListener up;
  EXPECT_TRUE(tcp_reachable(up.address()));
  std::string closed;
  {
    LoopbackListener gone;
    closed = gone.address();
  }
  EXPECT_FALSE(tcp_reachable(closed));
  EXPECT_FALSE(tcp_reachable(":5672")) << "an address that does not resolve";
  EXPECT_FALSE(tcp_reachable("no-port"));
}

TEST(ServiceProbe, ServiceThatAnswersTooLateIsUnreachable) {
  LoopbackListener full(0);
  // Fill the accept queue: later connection attempts stay unanswered.
  std::vector<platform::Fd> queued;
  for (int i = 0; i < 4; ++i) {
    platform::Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.port);
    ::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(std::move(c));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcp_reachable(full.address()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(690));
}

TEST(ServiceProbe, MessageNamesServiceAddressAndHint) {
  struct Env {
    std::string host = "127.0.0.1";
    std::string cosmos_endpoint = "http://127.0.0.1:1";
  } env;
  // Port 1 on the loopback: nothing listens there.
  EXPECT_THAT(probe_local_services(scenario_of({RunCosmosQuery{}}), env),
              ElementsAre("Cosmos emulator is not reachable on 127.0.0.1:1 — Start the Cosmos emulator."));
}

}  // namespace
}  // namespace corvane
