#pragma once
// Running a coroutine to its end from a test: a private event loop per call.
#include <boost/asio.hpp>

#include <utility>

namespace corvane::testing {

template <class T>
T run_async(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

}  // namespace corvane::testing
