/*
 * Follows emulator log text on its way to the storage events of a run: shortening URLs, reading
 * stamps, cutting a log to the run's time window, joining request lines into events, and keeping
 * the events that touch the workflow's own containers and queues. Expected values are written out
 * literally, and the tests share no state, so they can run in any order.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "screens/run_detail/storage_events.h"

namespace corvane::screens::run_detail {
namespace {

TEST(StorageEvents, ShortensEmulatorUrls) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://127.0.0.1:10000/devstoreaccount1/flows/run1.json?comp=x", "flows/run1.json"},
      {"/devstoreaccount1/Tables('x')", "Tables('x')"},
      {"//devstoreaccount1devstoreaccount1//c", "c"},
      {"http://host", "http://host"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_storage_url(c.in), c.out) << c.in;
}

TEST(StorageEvents, StampsAndTimes) {
  EXPECT_EQ(leading_timestamp("2024-01-15T10:30:45.123Z rest"), "2024-01-15T10:30:45.123Z");
  // The fraction is optional, so a stamp ending in Z right after the seconds is accepted.
  EXPECT_EQ(leading_timestamp("2024-01-15T10:30:45Z rest"), "2024-01-15T10:30:45Z");
  EXPECT_EQ(leading_timestamp("2024-01-15T10:30:4Z rest"), std::nullopt);  // 19 bytes
  // The stamp has to begin at the first byte; one leading space is enough to reject a line.
  EXPECT_EQ(leading_timestamp(" 2024-01-15T10:30:45.1Z x"), std::nullopt);
  EXPECT_EQ(leading_timestamp("127.0.0.1 - - [x]"), std::nullopt);
  EXPECT_EQ(time_of_day("2024-01-15T10:30:45.123Z"), "10:30:45");
  // Text too short to hold a time is returned as it came, not as an empty string.
  EXPECT_EQ(time_of_day("short"), "short");
}

TEST(StorageEvents, RunWindowKeepsStampedLinesInRange) {
  std::vector<std::string> lines = {
      "2024-01-15T10:00:00.000Z a1234567 before", "2024-01-15T10:00:01.000Z a1234567 at start", "no stamp line",
      "2024-01-15T10:00:05.000Z a1234567 inside", "2024-01-15T10:00:09.000Z a1234567 after",
  };
  // The start is inclusive: the line stamped exactly 10:00:01.000 stays. The end has no fraction,
  // yet still compares with stamped lines, keeping 10:00:05 and dropping 10:00:09.
  auto w = lines_in_run_window(lines, "2024-01-15T10:00:01.000Z", std::string("2024-01-15T10:00:06Z"));
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], lines[1]);
  EXPECT_EQ(w[1], lines[3]);
  // Without an end the window stays open, so the 10:00:09 line joins the other two. The unstamped
  // line is still left out.
  EXPECT_EQ(lines_in_run_window(lines, "2024-01-15T10:00:01.000Z", std::nullopt).size(), 3u);
}

TEST(StorageEvents, ParsesRequestLogAndAccessLines) {
  std::vector<std::string> lines = {
      "2024-01-15T10:30:45.100Z 11111111-aaaa info: BlobStorageContext: RequestMethod=PUT "
      "RequestURL=http://127.0.0.1:10000/devstoreaccount1/c1?restype=container",
      "2024-01-15T10:30:45.200Z 22222222-bbbb info: RequestMethod=GET RequestURL=http://127.0.0.1:10000/devstoreaccount1/missing/b.txt",
      "2024-01-15T10:30:45.300Z 22222222-bbbb info: x-ms-error-code=ContainerNotFound, more",
      "2024-01-15T10:30:45.310Z 22222222-bbbb info: End response StatusCode=404",
      "2024-01-15T10:30:45.320Z 22222222-bbbb info: End response StatusCode=500",
      "2024-01-15T10:30:45.400Z 11111111-aaaa info: End response StatusCode=+201",
      "2024-01-15T10:30:45.500Z 33333333-cccc info: End response StatusCode=200",  // never had a method
      "2024-01-15T10:30:45.600Z info: RequestMethod=GET",                          // id shorter than 8
      "2024-01-15T10:30:45.700Z 44444444-dddd info: StatusCode=200 without end",
      "127.0.0.1 - - [15/Jan/2024:10:30:46 +0000] \"GET /devstoreaccount1/Tables('x') HTTP/1.1\" 404 -",
      "127.0.0.1 - - \"GET /x HTTP/1.1\" 70000",
      "x \"GET /y HTTP/1.1\" notanumber RequestMethod=GET",
  };
  auto ev = parse_storage_events(lines);
  // Lines are joined by request id, so these interleaved requests give one event each, and the
  // access line gives the third. A status of 70000, which exceeds 16 bits, or one that is not a
  // number yields no event.
  ASSERT_EQ(ev.size(), 3u);
  // This event comes first although its status is logged after the other request has ended: order
  // follows the method line. "+201" reads as 201.
  EXPECT_EQ(ev[0], (StorageEvent{"10:30:45", "PUT", "c1", std::nullopt, 201}));
  // The first end line settles the status, so the later 500 for the same id does not replace 404.
  // The error code stops at the comma.
  EXPECT_EQ(ev[1], (StorageEvent{"10:30:45", "GET", "missing/b.txt", "ContainerNotFound", 404}));
  // An access line carries no leading stamp, which leaves the time empty.
  EXPECT_EQ(ev[2], (StorageEvent{"", "GET", "Tables('x')", std::nullopt, 404}));
  EXPECT_TRUE(is_error_storage_event(ev[1]));
  EXPECT_TRUE(is_error_storage_event(ev[2]));  // 404 without a code counts
  // The same 404 on a table becomes expected, and so no error, once the code TableNotFound is
  // known.
  StorageEvent lazy{"", "GET", "Tables", "TableNotFound", 404};
  EXPECT_TRUE(is_expected_storage_event(lazy));
  EXPECT_FALSE(is_error_storage_event(lazy));
}

// A status is kept only for an id whose method line has been read. The later method line still
// makes an event, with no status.
TEST(StorageEvents, StatusBeforeMethodIsLost) {
  auto ev = parse_storage_events({
      "2024-01-15T10:30:45.310Z 22222222-bbbb info: End response StatusCode=200",
      "2024-01-15T10:30:45.320Z 22222222-bbbb info: RequestMethod=GET RequestURL=/devstoreaccount1/c",
  });
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].status, std::nullopt);
  EXPECT_EQ(ev[0].url, "c");
}

TEST(StorageEvents, OnlyTheWorkflowsOwnContainersAndQueuesBelongToItsRuns) {
  const auto ev = [](std::string url, std::uint16_t status) {
    return StorageEvent{"10:00:00", "GET", std::move(url), std::nullopt, status};
  };
  // The blob watcher's listing of another workflow's container, a blob the workflow
  // writes, one it reads, a table of the runtime and an event without a URL.
  const std::vector<StorageEvent> events = {ev("inbox", 404), ev("orders-out/2024/a.json", 201),
                                            ev("Invoices/messages", 201), ev("Tables('x')", 404), ev("", 500)};
  struct Case {
    const char* what;
    const char* workflow_json;
    std::vector<std::string> urls;
  };
  // Names match without regard to case: "INVOICES" in the workflow keeps "Invoices/messages".
  // Reading a container counts as much as writing it.
  const std::vector<Case> cases = {
      {"an HTTP workflow that touches no storage",
       R"({"definition":{"triggers":{"manual":{"type":"Request","kind":"Http"}},"actions":{"C":{"type":"Compose"}}}})",
       {}},
      {"a workflow that writes one container and reads another",
       R"({"definition":{"triggers":{"manual":{"type":"Request","kind":"Http"}},"actions":{
           "W":{"type":"ServiceProvider","inputs":{"parameters":{"containerName":"orders-out","blobName":"a"},
                "serviceProviderConfiguration":{"connectionName":"blob","operationId":"uploadBlob","serviceProviderId":"/serviceProviders/AzureBlob"}}},
           "R":{"type":"ServiceProvider","inputs":{"parameters":{"containerName":"INVOICES","blobName":"b"},
                "serviceProviderConfiguration":{"connectionName":"blob","operationId":"readBlob","serviceProviderId":"/serviceProviders/AzureBlob"}}}}}})",
       {"orders-out/2024/a.json", "Invoices/messages"}},
  };
  for (const auto& c : cases) {
    const auto names = storage_names_of(summarize_workflow_io(c.workflow_json));
    std::vector<std::string> kept;
    // Kept URLs are compared in the order of the events, so the filter must preserve that order.
    for (const auto& e : events_touching(events, names)) kept.push_back(e.url);
    EXPECT_EQ(kept, c.urls) << c.what << "; names: " << fmt::format("{}", fmt::join(names, ","));
  }
}

}  // namespace
}  // namespace corvane::screens::run_detail
