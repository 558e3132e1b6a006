#include "handlers/port_probe.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane {

namespace asio = boost::asio;

rt::awaitable<bool> probe_port(std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await socket.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return !ec;
}

}  // namespace corvane
