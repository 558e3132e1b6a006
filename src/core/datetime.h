#pragma once
// Local and UTC time texts (strftime patterns) and RFC 3339 date-times.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using TimePoint = std::chrono::system_clock::time_point;

// `tp` in the machine's time zone (TZ, else /etc/localtime) formatted with a strftime
// pattern such as "%H:%M:%S" or "%Y-%m-%d %H:%M:%S". Day and month names are English
// whatever the process locale is.
std::string format_local_time(std::string_view pattern, TimePoint tp = std::chrono::system_clock::now());

// `tp` in UTC formatted with a strftime pattern, e.g. "%a, %d %b %Y %H:%M:%S GMT"
// (English names, as HTTP dates need).
std::string format_utc_time(std::string_view pattern, TimePoint tp = std::chrono::system_clock::now());

// Parses an RFC 3339 date-time with a UTC offset: "2025-12-15T09:05:03Z",
// "2025-12-15t09:05:03.1234567+01:00", "2025-12-15 09:05:03-05:30". The date and time may
// be separated by "T", "t" or a blank; the fraction of a second may have any number of
// digits (beyond nanoseconds they are cut off); the offset is "Z", "z" or ±hh:mm.
// Anything else (no offset, a bare date, out-of-range fields, trailing text) gives none.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// `tp` in UTC as RFC 3339 text with the offset "+00:00" (never "Z"); the fraction of the
// second is left out when zero, else written with 3, 6 or 9 digits, the fewest that
// hold it exactly: "2025-12-15T09:05:03+00:00", "2025-12-15T09:05:03.120+00:00".
std::string format_rfc3339_utc(TimePoint tp);

}  // namespace corvane
