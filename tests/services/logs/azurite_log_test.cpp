#include "services/logs/azurite_log.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "services/storage/azurite_health.h"
#include "core/text.h"
#include "services/logs/log_lines.h"
#include "support/test_support.h"

using namespace corvane;

namespace {

const std::string kReq = "26449da3-f8e5-46a9-9f16-795d49585c8b";
const std::string kReq2 = "8ad62767-72ce-49fc-a5c3-c737d48984ed";

std::string at(const std::string& req, const std::string& level, const std::string& msg) {
  return fmt::format("2026-12-15T15:19:35.509Z {} {} {}", req, level, msg);
}

// A routine table request as the emulator's access log writes it.
std::string poll(const std::string& trigger, const std::string& status = "200") {
  return fmt::format(
      "127.0.0.1 - - [15/Dec/2026:15:19:38 +0000] \"GET /devstoreaccount1/flowa1b2jobdefinitions(PartitionKey='X',"
      "RowKey='FlowTriggerJob-WHEN{}') HTTP/1.1\" {} -",
      trigger, status);
}

TEST(AnalyzeAzuriteLog, EmptyInput) { EXPECT_EQ(analyze_azurite_log({}), AzuriteLogAnalysis{}); }

TEST(AnalyzeAzuriteLog, ErrorLinesShowOnlyForRealFailures) {
  struct Case {
    std::string status_line;  // the request's status line, or none
    bool shown;
  };
  for (const auto& c : std::vector<Case>{{"EndMiddleware: End response. StatusCode=500", true},
                                         {"ErrorMiddleware: Set HTTP code: 404", false},
                                         {"ErrorMiddleware: ErrorHTTPStatusCode=409 x", false},
                                         {"", false}}) {
    std::vector<std::string> lines = {at(kReq, "error:", "ErrorMiddleware: Received a MiddlewareError")};
    if (!c.status_line.empty()) lines.push_back(at(kReq, "info:", c.status_line));
    auto a = analyze_azurite_log(lines);
    EXPECT_EQ(a.display_lines.size(), c.shown ? 1u : 0u) << c.status_line;
    EXPECT_EQ(a.hidden, lines.size() - a.display_lines.size());
  }
}

TEST(AnalyzeAzuriteLog, LevelWords) {
  // Request id first (as the table-noise text puts it) and after the stamp (the debug log).
  const std::string status = kReq + " info: EndMiddleware: StatusCode=500";
  auto a = analyze_azurite_log({kReq + " warn:: something odd", kReq + " Warn: ordinary line", kReq + " verbose: x",
                                kReq + " debug: y", status});
  ASSERT_EQ(a.display_lines.size(), 2u);
  EXPECT_EQ(a.display_lines[0], kReq + " warn:: something odd");
  EXPECT_EQ(a.display_lines[1], kReq + " Warn: ordinary line");
  EXPECT_EQ(a.hidden, 3u);
}

TEST(AnalyzeAzuriteLog, HighestStatusWinsAndBadMarkersFallThrough) {
  auto a =
      analyze_azurite_log({at(kReq, "error:", "Set HTTP code: 200"), at(kReq, "error:", "ErrorHTTPStatusCode=404")});
  EXPECT_TRUE(a.display_lines.empty());
  EXPECT_EQ(azurite_line_status("ErrorHTTPStatusCode=abc Set HTTP code: 503"), 503u);
  // The first "StatusCode=" is the one inside "ErrorHTTPStatusCode=".
  EXPECT_EQ(azurite_line_status("ErrorHTTPStatusCode=abc StatusCode=503"), std::nullopt);
  EXPECT_EQ(azurite_line_status("StatusCode=99999 Set HTTP code: 201"), 201u);
  EXPECT_EQ(azurite_line_status("StatusCode= nothing"), std::nullopt);
  EXPECT_EQ(azurite_line_status("ErrorHTTPStatusCode=65535"), 65535u);
}

TEST(AnalyzeAzuriteLog, ShortFirstWordIsNoRequest) {
  const std::string word31 = "1234567890-1234567890-123456789";
  ASSERT_EQ(word31.size(), 31u);
  auto a = analyze_azurite_log({word31 + " error: x"});
  EXPECT_EQ(a.display_lines.size(), 1u);
  EXPECT_TRUE(azurite_request_words(word31 + " error: x").request.empty());
  auto w = azurite_request_words(at(kReq, "error:", "x"));
  EXPECT_EQ(w.request, kReq);
  EXPECT_EQ(w.level, "error");
}

TEST(AnalyzeAzuriteLog, PollingAndSilentTriggers) {
  std::vector<std::string> lines = {poll(":2DA")};
  for (int i = 0; i < 24; ++i) lines.push_back(poll(":2DB"));
  auto a = analyze_azurite_log(lines);
  EXPECT_EQ(a.silent, std::vector<std::string>{"-a"});
  EXPECT_EQ(a.polling, std::vector<std::string>{"-b"});
  EXPECT_EQ(a.hidden, 25u);
  lines[5] = poll(":2DA");
  a = analyze_azurite_log(lines);
  EXPECT_TRUE(a.silent.empty());
  EXPECT_EQ(a.polling, (std::vector<std::string>{"-a", "-b"}));
}

TEST(AnalyzeAzuriteLog, FewNoiseLinesNeverSilent) {
  auto a = analyze_azurite_log({poll("X"), poll("Y"), "plain line", poll("Z", "404")});
  EXPECT_TRUE(a.silent.empty());
  EXPECT_EQ(a.polling, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(a.display_lines, (std::vector<std::string>{"plain line", poll("Z", "404")}));
}

TEST(PolledTriggerName, Decoding) {
  EXPECT_EQ(polled_trigger_name("FlowTriggerJob-WHEN:2DA:5FHTTP') HTTP/1.1\" 200 -"), "-a_http");
  EXPECT_EQ(polled_trigger_name("x%27FlowTriggerJob-WHENMyTrig%27)"), "mytrig");
  EXPECT_EQ(polled_trigger_name("FlowTriggerJob-WHENQ_MESSAGES_ARE_AVAILABLE_IN_Orders?x"), "orders");
  EXPECT_EQ(polled_trigger_name("FlowTriggerJob-WHEN  Upper  "), "upper");
  EXPECT_EQ(polled_trigger_name("FlowTriggerJob-WHEN')"), std::nullopt);
  EXPECT_EQ(polled_trigger_name("nothing here"), std::nullopt);
  EXPECT_EQ(polled_trigger_name("FlowTriggerJob-WHEN%C3%A9t"), "\xC3\xA3\xC2\xA9t");  // bytes read as ISO 8859-1
  EXPECT_EQ(polled_trigger_name("FlowTriggerJob-WHENAbC"), polled_trigger_name("FlowTriggerJob-WHENaBc"));
}

// The emulator's real debug log (npm azurite --debug, with a created container, a
// duplicate create (409), a missing blob (404), an upload and three refused requests (403)).
TEST(AnalyzeAzuriteLog, RealDebugLog) {
  auto text = corvane::testing::read_file(corvane::testing::fixture("azurite_log/debug.log"));
  std::vector<std::string> lines;
  for (auto piece : split(text, "\n")) {
    if (!piece.empty()) lines.emplace_back(piece);
  }
  ASSERT_GT(lines.size(), 200u);
  auto a = analyze_azurite_log(lines);
  std::set<std::string> refused;
  for (const auto& l : a.display_lines) {
    const auto w = azurite_request_words(l);
    if (w.request.empty()) {
      // Lines outside a request: the emulator's start-up and its clean-up loops.
      EXPECT_EQ(l.find(" error: "), std::string::npos) << l;
      continue;
    }
    EXPECT_TRUE(w.level == "error" || w.level == "warn") << l;
    EXPECT_EQ(l.find("does not exist"), std::string::npos) << l;
    EXPECT_EQ(l.find("already exists"), std::string::npos) << l;
    if (l.find("Server failed to authenticate") != std::string::npos) refused.insert(std::string(w.request));
  }
  EXPECT_EQ(refused.size(), 3u);
  EXPECT_GT(a.hidden, 150u);
  // Its time column shows the clock part of the stamp.
  auto [time, message] = split_log_line(lines.back());
  EXPECT_EQ(time.size(), 8u);
  EXPECT_EQ(time[2], ':');
  // Secrets the debug log prints (request signatures, SAS signatures) show masked.
  for (const auto& l : lines) {
    const auto shown = mask_log_secrets(l);
    EXPECT_EQ(shown.find("ujUm7G7HkShkGG4q8LZKQCaAKGBH"), std::string::npos);
    EXPECT_EQ(shown.find("sig=abc"), std::string::npos);
  }
}

TEST(AzuriteFlowTableNoise, RealAccessLogLines) {
  auto text = corvane::testing::read_file(corvane::testing::fixture("azurite_log/access.log"));
  for (auto piece : split(text, "\n")) {
    if (piece.empty()) continue;
    EXPECT_FALSE(is_azurite_flow_table_noise(piece)) << piece;  // none of them is a 2xx table poll
  }
  EXPECT_TRUE(is_azurite_flow_table_noise(poll(":2DA")));
}

}  // namespace
