#include "core/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace corvane {
namespace chr = std::chrono;

namespace {
TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return chr::time_point_cast<TimePoint::duration>(chr::sys_days{chr::year{y} / mo / d} + chr::hours{h} +
                                                   chr::minutes{mi} + chr::seconds{s} + chr::nanoseconds{ns});
}

// Sets TZ for the life of the object.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};
}  // namespace

TEST(Rfc3339, ParsesOffsetsSeparatorsAndFractions) {
  struct Case {
    const char* text;
    TimePoint at;
  } cases[] = {
      {"2025-12-15T09:05:03Z", utc(2025, 12, 15, 9, 5, 3)},
      {"2025-12-15t09:05:03z", utc(2025, 12, 15, 9, 5, 3)},
      {"2025-12-15 09:05:03+01:00", utc(2025, 12, 15, 8, 5, 3)},
      {"2025-12-15T09:05:03.1234567-05:30", utc(2025, 12, 15, 14, 35, 3, 123456700)},
      {"2025-12-15T09:05:03.5Z", utc(2025, 12, 15, 9, 5, 3, 500000000)},
      {"2025-12-15T09:05:03.123456789987Z", utc(2025, 12, 15, 9, 5, 3, 123456789)},
      {"2025-01-01T00:30:00+01:00", utc(2024, 12, 31, 23, 30, 0)},
      {"2024-02-29T00:00:00-00:00", utc(2024, 2, 29, 0, 0, 0)},
      {"2016-12-31T23:59:60Z", utc(2017, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    auto got = parse_rfc3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.at) << c.text;
  }
}

TEST(Rfc3339, RefusesWhatIsNotAnOffsetDateTime) {
  for (const char* text :
       {"", "now", "2025-12-15", "2025-12-15T09:05:03", "2025-12-15T09:05:03.Z", "2025-12-15T09:05Z",
        "2025-12-15T24:00:00Z", "2025-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2025-12-15T09:05:03+0100",
        "2025-12-15T09:05:03+24:00", "2025-12-15T09:05:03Z ", " 2025-12-15T09:05:03Z", "2025-12-15_09:05:03Z",
        "25-12-15T09:05:03Z", "2025-12-15T09:60:00Z"}) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

TEST(Rfc3339, FormatsUtcWithTheFewestFractionDigits) {
  struct Case {
    TimePoint at;
    const char* text;
  } cases[] = {
      {utc(2025, 12, 15, 9, 5, 3), "2025-12-15T09:05:03+00:00"},
      {utc(2025, 12, 15, 9, 5, 3, 120000000), "2025-12-15T09:05:03.120+00:00"},
      {utc(2025, 12, 15, 9, 5, 3, 1500000), "2025-12-15T09:05:03.001500+00:00"},
      {utc(2025, 12, 15, 9, 5, 3, 1000), "2025-12-15T09:05:03.000001+00:00"},
      {utc(2025, 12, 15, 9, 5, 3, 123456789), "2025-12-15T09:05:03.123456789+00:00"},
      {utc(1969, 12, 31, 23, 59, 59, 500000000), "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(c.at), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.at) << c.text;
  }
}

TEST(LocalTime, FormatsInTheMachinesZone) {
  ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(format_local_time("%Y-%m-%d %H:%M:%S", utc(2025, 7, 1, 10, 0, 0)), "2025-07-01 12:00:00");
  EXPECT_EQ(format_local_time("%Y-%m-%d %H:%M:%S", utc(2025, 12, 31, 23, 30, 0)), "2026-01-01 00:30:00");
  EXPECT_EQ(format_local_time("%H:%M:%S", utc(2025, 1, 1, 8, 3, 7, 999000000)), "09:03:07");
  EXPECT_TRUE(std::regex_match(format_local_time("%H:%M:%S"), std::regex(R"(\d\d:\d\d:\d\d)")));
}

TEST(UtcTime, HttpDateHasEnglishNames) {
  EXPECT_EQ(format_utc_time("%a, %d %b %Y %H:%M:%S GMT", utc(2025, 12, 15, 9, 5, 3)), "Mon, 15 Dec 2025 09:05:03 GMT");
  EXPECT_EQ(format_utc_time("", utc(2025, 12, 15, 9, 5, 3)), "");
}

TEST(Rfc3339, AnInstantTheClockCannotHoldIsRefusedNotWrapped) {
  for (const char* far : {"1000-01-01T00:00:00Z", "1677-09-21T00:12:43Z", "2262-04-11T23:47:17Z",
                          "2300-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z"})
    EXPECT_FALSE(parse_rfc3339(far)) << far;
  // Near the clock's own ends an instant still reads as itself.
  for (const char* near : {"1678-01-01T00:00:00Z", "2261-12-31T23:59:59.5Z"}) {
    auto tp = parse_rfc3339(near);
    ASSERT_TRUE(tp) << near;
    EXPECT_EQ(format_rfc3339_utc(*tp).substr(0, 19), std::string(near).substr(0, 19));
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(*tp)), tp);
  }
}

}  // namespace corvane
