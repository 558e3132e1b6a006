#pragma once
#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <expected>
#include <ostream>

#include <exception>
#include <optional>
#include <utility>

#include "runtime/runtime.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"

// Readable failures for results; found by the test framework through the argument's namespace.
namespace std {
template <class T, class E>
void PrintTo(const expected<T, E>& v, ostream* os) {
  if (!v) {
    *os << "error: " << ::testing::PrintToString(v.error());
  } else if constexpr (is_void_v<T>) {
    *os << "ok";
  } else {
    *os << "ok: " << ::testing::PrintToString(*v);
  }
}
}  // namespace std

namespace corvane::testing {

// Runs one operation to its end on an io_context of the calling thread.
template <class T>
T run_op(rt::awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io, [&]() -> rt::awaitable<void> { out.emplace(co_await std::move(op)); },
      [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

inline void run_op(rt::awaitable<void> op) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// Points the client at a stand-in host for the life of the object.
class UseHost {
 public:
  explicit UseHost(const MgmtHost& host) { set_management_api_base(host.base()); }
  explicit UseHost(std::string base) { set_management_api_base(std::move(base)); }
  ~UseHost() { set_management_api_base(std::string(MANAGEMENT_API_BASE)); }
};

}  // namespace corvane::testing
