#pragma once
// Helpers of the Cosmos tests: running a coroutine to its end, and the two Cosmos peers
// (our signature-checking peer and @vercel/cosmosdb-server from npm) as child processes.
#include "core/http.h"
#include "core/json.h"
#include "platform/process.h"
#include "services/app/local_endpoints.h"
#include "support/run_async.h"
#include "support/test_support.h"

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::testing {

// The emulator's documented account key, which the tests' peers check signatures with.
inline const std::string kKey(kCosmosEmulatorKey);

// The first line a child writes to standard output.
inline std::string first_line(platform::Child& child) {
  auto out = child.take_stdout();
  std::string line;
  char ch;
  while (::read(out.get(), &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

// A peer process that prints its port in its first line and serves until it is killed.
struct PeerProcess {
  platform::Child child;
  std::uint16_t port = 0;

  PeerProcess(std::string program, std::vector<std::string> args) {
    platform::Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    c.pipe_stderr = false;
    c.stdin_null = true;
    auto r = platform::spawn(c);
    if (!r) throw std::runtime_error(r.error());
    child = std::move(*r);
    std::string line = first_line(child);
    auto colon = line.rfind(':');
    std::string digits = colon == std::string::npos ? line : line.substr(colon + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      throw std::runtime_error("peer did not start: '" + line + "'");
    port = static_cast<std::uint16_t>(std::stoi(digits));
  }
  std::string url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port);
  }
};

// tests/peers/cosmos_signing_peer.py with `key`.
struct SigningPeer : PeerProcess {
  explicit SigningPeer(const std::string& key, int port = 0, bool not_cosmos = false)
      : PeerProcess("python3", args(key, port, not_cosmos)) {}

  // The requests the peer received, oldest first.
  Json requests() const {
    HttpRequest req;
    req.url = url() + "/__log";
    req.timeout = std::chrono::seconds(20);
    auto r = HttpClient().send(req);
    if (!r) throw std::runtime_error(r.error());
    return Json::parse(r->body);
  }

 private:
  static std::vector<std::string> args(const std::string& key, int port, bool not_cosmos) {
    std::vector<std::string> a{peer("cosmos_signing_peer.py").string(), "--key", key, "--port", std::to_string(port)};
    if (not_cosmos) a.push_back("--not-cosmos");
    return a;
  }
};

// npm's @vercel/cosmosdb-server on 127.0.0.1, over plain HTTP or over HTTPS with its
// own self-signed certificate.
struct CosmosDbServer : PeerProcess {
  explicit CosmosDbServer(bool tls) : PeerProcess("node", args(tls)) {}

 private:
  static std::vector<std::string> args(bool tls) {
    std::vector<std::string> a{(source_dir() / "node_modules/@vercel/cosmosdb-server/lib/cli.js").string(), "--host",
                               "127.0.0.1"};
    if (!tls) a.push_back("--no-ssl");
    return a;
  }
};

// A port on 127.0.0.1 that nothing listens on (just released by us).
inline std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// This machine's host name when it resolves to a loopback address only: a name that is
// not a loopback address by its text, so that requests to it count as going to a remote
// account while the traffic stays on this machine. None otherwise.
inline std::optional<std::string> loopback_host_name() {
  char buf[256] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !*buf) return std::nullopt;
  std::string name(buf);
  if (name == "localhost" || name.find_first_not_of("0123456789.:") == std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  bool all_loopback = found != nullptr;
  for (auto* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      all_loopback &= (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      all_loopback &= IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr) != 0;
    } else {
      all_loopback = false;
    }
  }
  ::freeaddrinfo(found);
  if (!all_loopback) return std::nullopt;
  return name;
}

}  // namespace corvane::testing
