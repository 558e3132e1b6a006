#pragma once
// The storage emulator's requests made during one run, read from the lines of its debug
// log: which lines fall in a run's time window, and the requests they describe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/workflows/payload.h"

namespace corvane::screens::run_detail {

struct StorageEvent {
  std::string time;    // "HH:MM:SS", empty when the line had no usable timestamp
  std::string method;  // "?" for a request line without a method
  std::string url;     // shortened by shorten_storage_url
  std::optional<std::string> error_code;
  std::optional<std::uint16_t> status;
  bool operator==(const StorageEvent&) const = default;
};

// The text before the first space when it looks like an ISO 8601 UTC stamp.
std::optional<std::string> leading_timestamp(std::string_view line);
// Hours, minutes and seconds of a stamp; the text unchanged when it is too short.
std::string time_of_day(std::string_view stamp);
// The lines stamped within [start, end] (end open when absent), compared as texts,
// without the workflow runtime's own table traffic.
std::vector<std::string> lines_in_run_window(const std::vector<std::string>& lines, std::string_view start,
                                             const std::optional<std::string>& end);
// The requests the lines describe, in the order they were first seen.
std::vector<StorageEvent> parse_storage_events(const std::vector<std::string>& lines);
// "http://127.0.0.1:10000/devstoreaccount1/flows/run1.json?x" → "flows/run1.json".
std::string shorten_storage_url(std::string_view url);

// The containers and queues a workflow's definition reads or writes (its trigger's too),
// lower-cased: the first path segment of each.
std::vector<std::string> storage_names_of(const WorkflowIoSummary& summary);
// The events whose container or queue (the first segment of the shortened URL) is one of
// `names`; the emulator's other traffic (the blob watcher's listings, other workflows)
// belongs to no run.
std::vector<StorageEvent> events_touching(std::vector<StorageEvent> events, const std::vector<std::string>& names);

// 404 with TableNotFound: the runtime creates its tables on first use.
bool is_expected_storage_event(const StorageEvent& e);
// Status 400 or above that is not expected.
bool is_error_storage_event(const StorageEvent& e);

}  // namespace corvane::screens::run_detail
