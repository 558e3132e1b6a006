#pragma once
// Dates of the `date` filter: the texts it reads and the .NET format strings it writes.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "services/liquid/value.h"

namespace corvane::liquid {

struct ParsedTime {
  std::time_t secs;    // Unix time
  long offset = 0;     // seconds east of UTC in which the text gave the time
  bool zoned = false;  // the text named a zone (Z or an offset)
};

// A Unix time (number or digits), "now"/"today", ISO 8601, or a date text as .NET reads
// one in the en-US culture: "March 14, 2016", "14 March 2016", "Mon, 14 Mar 2016 10:00",
// "3/14/2016 10:30 PM". Years 1 to 9999 only.
std::optional<ParsedTime> parse_time(const Value& v);

// The time written with a .NET date format: a standard one-letter format ("d", "D", "o", …)
// or a custom one ("yyyy-MM-dd", "MMMM d, yyyy", "HH:mm:ss.fff", quoted literals), in the
// en-US culture and in UTC.
std::string dotnet_date_format(const ParsedTime& t, std::string_view format);

}  // namespace corvane::liquid
