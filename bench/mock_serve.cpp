// Serves a project's mock contract on 127.0.0.1 until standard input closes, for the
// load comparison in bench/mock_vs_mockoon.sh. Prints the bound port on its first line.
// Usage: mock_serve <project folder> [port]
#include <boost/asio.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "services/mock/runtime.h"
#include "services/mock/scanner.h"

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc < 2) {
    std::fprintf(stderr, "usage: mock_serve <project folder> [port]\n");
    return 2;
  }
  auto built = build_mock_contract(argv[1]);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().text().c_str());
    return 1;
  }
  auto port = static_cast<std::uint16_t>(argc > 2 ? std::stoi(argv[2]) : 0);
  auto listener = bind_mock_listener(port);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().text().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(listener->port()));
  std::fflush(stdout);
  // No one subscribes: the events are dropped, as when the console is not listening.
  auto contract = std::make_shared<const MockContract>(std::move(built->first));
  auto task = spawn_mock_server(std::move(*listener), contract, open_mock_event_channel());
  std::string line;
  while (std::getline(std::cin, line)) {}
  boost::asio::io_context io;
  bool done = false;
  auto stop = [&]() -> rt::awaitable<void> {
    co_await shut_down_mock_server(task);
    done = true;
  };
  boost::asio::co_spawn(io, stop, boost::asio::detached);
  while (!done) io.run_one();
  return 0;
}
