#pragma once
// The running mock connector server as the project window keeps it.
#include <boost/asio.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.h"

namespace corvane {

struct MockServerHandle {
  std::filesystem::path project_dir;
  std::uint16_t port = 0;
};

// The project window's optional running mock server behind a lock that admits one
// holder at a time; a task waits for it without blocking its thread.
class MockServerSlot {
 public:
  class Guard {
   public:
    explicit Guard(MockServerSlot* slot) : slot_(slot) {}
    Guard(Guard&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (slot_) slot_->unlock();
    }
    std::optional<MockServerHandle>& operator*() const { return slot_->value_; }
    std::optional<MockServerHandle>* operator->() const { return &slot_->value_; }

   private:
    MockServerSlot* slot_;
  };

  // Waits until no one else holds the slot.
  rt::awaitable<Guard> lock() {
    namespace asio = boost::asio;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::lock_guard lk(m_);
          auto resume = [h = std::move(handler)]() mutable {
            auto ex = asio::get_associated_executor(h);
            asio::post(ex, std::move(h));
          };
          if (!held_) {
            held_ = true;
            resume();
          } else {
            waiters_.emplace_back(std::move(resume));
          }
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  void unlock() {
    std::move_only_function<void()> next;
    {
      std::lock_guard lk(m_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());  // the slot passes straight to the next waiter
      waiters_.pop_front();
    }
    next();
  }

  std::mutex m_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
  std::optional<MockServerHandle> value_;
};

}  // namespace corvane
