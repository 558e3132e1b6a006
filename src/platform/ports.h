#pragma once
// Who listens on a local TCP port.
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

struct PortOwner {
  std::uint32_t pid = 0;
  std::string command_line;  // arguments joined by blanks; empty when unreadable
};

// The process holding a listening TCP socket (IPv4 or IPv6) on exactly `port`, from
// /proc/net/tcp, /proc/net/tcp6 and the socket links under /proc/*/fd. None when no
// listener is found or its owner can't be seen.
std::optional<PortOwner> find_listening_port_owner(std::uint16_t port);

}  // namespace corvane::platform
