#pragma once
// Before a test scenario runs: which local services its steps need, and whether each one
// accepts a TCP connection. Opens and closes connections only; sends nothing.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "services/scenario/scenario_store.h"

namespace corvane {

// One local service to probe.
struct ProbeTarget {
  std::string address;  // "host:port"
  std::string name;
  std::string hint;
  bool operator==(const ProbeTarget&) const = default;
};

// How long a probe waits for a service to accept the connection.
inline constexpr std::chrono::milliseconds kProbeTimeout{700};

// The services the scenario's steps need, each once, in probe order: storage blob,
// storage table, Service Bus (at `host`, port 5672), the Functions host, SQL, Cosmos DB
// (at `cosmos_endpoint`, port 8081 when it names none).
std::vector<ProbeTarget> needed_probe_targets(const Scenario& scenario, std::string_view host,
                                              std::string_view cosmos_endpoint);

// True when a TCP connection to the first address that `address` ("host:port") resolves
// to is made within `timeout`; the connection is closed at once.
bool tcp_reachable(std::string_view address, std::chrono::milliseconds timeout = kProbeTimeout);

// One "{name} is not reachable on {address} — {hint}" per needed service that does not
// accept a connection, in probe order; empty when every needed service is up.
std::vector<std::string> probe_local_services(const Scenario& scenario, std::string_view host,
                                              std::string_view cosmos_endpoint);

// The same with a scenario run's environment, which carries `host` and `cosmos_endpoint`.
template <class Context>
std::vector<std::string> probe_local_services(const Scenario& scenario, const Context& context) {
  return probe_local_services(scenario, context.host, context.cosmos_endpoint);
}

}  // namespace corvane
