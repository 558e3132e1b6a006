#include "services/scenario/service_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "core/text.h"
#include "platform/process.h"
#include "services/workflows/workflows.h"

namespace corvane {
namespace {

std::string_view strip_schemes(std::string_view s) {
  while (s.starts_with("http://")) s.remove_prefix(7);
  while (s.starts_with("https://")) s.remove_prefix(8);
  return s;
}

std::string_view before(std::string_view s, char c) { return s.substr(0, s.find(c)); }

std::string service_bus_address(std::string_view host) {
  return std::string(before(before(strip_schemes(host), '/'), ':')) + ":5672";
}

std::string cosmos_address(std::string_view endpoint) {
  std::string_view hostport = before(strip_schemes(endpoint), '/');
  if (hostport.find(':') != std::string_view::npos) return std::string(hostport);
  return std::string(hostport) + ":8081";
}

enum Group : unsigned { kBlob = 1, kWorkflow = 2, kServiceBus = 4, kSql = 8, kCosmos = 16 };

// The probe bit of a step's group (-Wswitch names a group left out).
unsigned group_bit(StepGroup group) {
  switch (group) {
    case StepGroup::kLocal: return 0;
    case StepGroup::kBlob: return kBlob;
    case StepGroup::kWorkflow: return kWorkflow;
    case StepGroup::kServiceBus: return kServiceBus;
    case StepGroup::kSql: return kSql;
    case StepGroup::kCosmos: return kCosmos;
  }
  return 0;
}

}  // namespace

std::vector<ProbeTarget> needed_probe_targets(const Scenario& scenario, std::string_view host,
                                              std::string_view cosmos_endpoint) {
  unsigned groups = 0;
  for (const Step& step : scenario.steps) groups |= group_bit(step_group(step));
  std::vector<ProbeTarget> out;
  if (groups & kBlob) out.push_back({"127.0.0.1:10000", "Azurite (blob)", std::string(AZURITE_RESET_HINT)});
  if (groups & kWorkflow) out.push_back({"127.0.0.1:10002", "Azurite (table)", std::string(AZURITE_RESET_HINT)});
  if (groups & kServiceBus) {
    out.push_back(
        {service_bus_address(host), "Service Bus emulator", "Start the Service Bus emulator from the toolbar."});
  }
  if (groups & kWorkflow) {
    out.push_back({"127.0.0.1:7071", "Logic Apps runtime (func)",
                   "Start func from the toolbar — no workflow can run without it."});
  }
  if (groups & kSql)
    out.push_back({"127.0.0.1:1433", "SQL Server", "Start the SQL Server container from the toolbar."});
  if (groups & kCosmos)
    out.push_back({cosmos_address(cosmos_endpoint), "Cosmos emulator", "Start the Cosmos emulator."});
  return out;
}

bool tcp_reachable(std::string_view address, std::chrono::milliseconds timeout) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  // Only the first address counts, as a client that connects by name would try it first.
  const addrinfo first = *found;
  sockaddr_storage addr{};
  std::memcpy(&addr, first.ai_addr, first.ai_addrlen);
  const socklen_t addr_len = first.ai_addrlen;
  ::freeaddrinfo(found);

  platform::Fd sock(::socket(first.ai_family, first.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, first.ai_protocol));
  if (!sock) return false;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd pfd{sock.get(), POLLOUT, 0};
  int r;
  do {
    r = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  return err == 0;
}

std::vector<std::string> probe_local_services(const Scenario& scenario, std::string_view host,
                                              std::string_view cosmos_endpoint) {
  std::vector<std::string> out;
  for (const ProbeTarget& t : needed_probe_targets(scenario, host, cosmos_endpoint)) {
    if (!tcp_reachable(t.address)) out.push_back(format("{} is not reachable on {} — {}", t.name, t.address, t.hint));
  }
  return out;
}

}  // namespace corvane
