#include "runtime/channel.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::rt::detail {

namespace {

template <class Handler>
Wake make_wake(Handler&& handler) {
  auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  return [h = std::forward<Handler>(handler), work = std::move(work)](bool value) mutable {
    // The post goes through an untracked copy and the tracked one travels with the handler:
    // once the handler has run, its io_context may be gone, so nothing on this thread may
    // touch that context's work count afterwards.
    auto ex = asio::prefer(work, asio::execution::outstanding_work.untracked);
    asio::post(ex, [h = std::move(h), work = std::move(work), value]() mutable {
      auto held = std::move(work);
      std::move(h)(value);
    });
  };
}

// Called from a cancellation slot.
struct CancelWait {
  std::move_only_function<void()> cancel;
  void operator()(asio::cancellation_type) { cancel(); }
};

}  // namespace

awaitable<bool> park(std::move_only_function<void(Wake)> arm, std::move_only_function<void()> cancel) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [](auto handler, std::move_only_function<void(Wake)> arm_wait, std::move_only_function<void()> on_cancel) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<CancelWait>(std::move(on_cancel));
        arm_wait(make_wake(std::move(handler)));
      },
      asio::use_awaitable, std::move(arm), std::move(cancel));
}

}  // namespace corvane::rt::detail
