#pragma once
// Whether a Cosmos DB endpoint is there: one unsigned GET of its root, timed; and whether
// what listens on an address answers as Cosmos DB does.
#include "runtime/runtime.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace corvane {

// Limit for the check's request.
inline constexpr std::chrono::seconds kCosmosCheckTimeout{5};

// The milliseconds one unsigned GET of the endpoint's root took until it answered 200,
// or why it did not ("No endpoint configured", the 401 and 403 advice, "HTTP {} —
// unexpected response from endpoint.", the transport failure). A loopback https
// endpoint served by plain HTTP is asked once more over http, and the time includes
// the failed first attempt.
rt::awaitable<std::expected<std::int64_t, std::string>> check_cosmos_endpoint(std::string endpoint);

// What the card's "⚡ Test" found: the account answered and took the key, answered and
// refused it, or did not answer as Cosmos DB (no answer at all, or one of another server).
struct CosmosAccountCheck {
  enum Kind { KeyAccepted, KeyRefused, Unreachable };
  Kind kind = Unreachable;
  // Milliseconds until the answer (the accepted case).
  std::int64_t ms = 0;
  // Why, in the other cases: the account's status and message, or the transport failure.
  std::string detail;
  bool operator==(const CosmosAccountCheck&) const = default;
};

// One GET of the database feed signed with `key`, as the console's Load sends it, timed.
// A loopback https endpoint served by plain HTTP is asked once more over http.
rt::awaitable<CosmosAccountCheck> check_cosmos_account(std::string endpoint, std::string key);

// Success when a signed GET of the database feed answers as Cosmos DB: status 2xx or
// 401, with the x-ms-activity-id header every Cosmos answer carries. Otherwise a short
// reason ("HTTP 404 without Cosmos headers", the transport failure).
rt::awaitable<std::expected<void, std::string>> confirm_cosmos_answers(std::string endpoint, std::string key);

}  // namespace corvane
