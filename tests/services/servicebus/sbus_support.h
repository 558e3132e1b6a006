#pragma once
// Helpers of the Service Bus tests: the test broker as a child process and running a
// coroutine to its end.
#include "platform/process.h"
#include "support/process_helpers.h"
#include "support/run_async.h"
#include "support/test_support.h"

#include <boost/asio.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

namespace asio = boost::asio;

// Starts a broker that writes its port as its first line; the port.
inline std::uint16_t start_broker(platform::Command c, platform::Child& child, const char* failure) {
  c.pipe_stderr = false;
  auto r = platform::spawn(c);
  if (!r) throw std::runtime_error(r.error());
  child = std::move(*r);
  auto out = child.take_stdout();
  auto line = read_first_line(out);
  if (line.empty()) throw std::runtime_error(failure);
  return static_cast<std::uint16_t>(std::stoi(line));
}

// tests/peers/amqp_broker.py on 127.0.0.1 with a port of its own choosing.
struct AmqpBroker {
  platform::Child child;
  std::uint16_t port = 0;
  std::filesystem::path record;

  AmqpBroker(const std::string& queues, const std::string& reject = "", const std::filesystem::path& record_file = {})
      : record(record_file) {
    platform::Command c;
    c.program = "/usr/bin/python3";  // Debian's, which has the Proton binding
    c.args = {peer("amqp_broker.py").string(), "--queues", queues};
    if (!reject.empty()) c.args.insert(c.args.end(), {"--reject", reject});
    if (!record.empty()) c.args.insert(c.args.end(), {"--record", record.string()});
    port = start_broker(c, child, "the AMQP test broker did not start");
  }
};

// tests/peers/rhea_broker.mjs: a broker on an AMQP library other than the client's, on
// 127.0.0.1 with a port of its own choosing, taking the SASL PLAIN login `user`/`password`.
struct RheaBroker {
  platform::Child child;
  std::uint16_t port = 0;

  RheaBroker(const std::string& queues, const std::string& user, const std::string& password) {
    platform::Command c;
    c.program = "node";
    c.args = {peer("rhea_broker.mjs").string(), "--queues", queues, "--user", user, "--password", password};
    c.working_dir = source_dir();  // where node_modules is
    port = start_broker(c, child, "the rhea test broker did not start (is npm's rhea installed?)");
  }
};

}  // namespace corvane::testing
