#pragma once
// The mock server's HTTP facility (a listener on 127.0.0.1, a router of routes and one
// fallback, a graceful stop on a one-shot signal) and the running server as the
// project window keeps it.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "services/mock/events.h"
#include "services/mock/rewrite.h"
#include "services/project/mock_lease.h"

namespace corvane {

struct MockHttpRequest {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct MockHttpResponse {
  std::uint16_t status = 200;
  std::string content_type = "application/json";
  std::string body;
};

using MockHttpHandler = std::function<MockHttpResponse(const MockHttpRequest&)>;

// Exact method and path routes, tried in order, then the fallback (404 without one).
class MockRouter {
 public:
  void route(std::string method, std::string path, MockHttpHandler handler);
  void fallback(MockHttpHandler handler);
  MockHttpResponse dispatch(const MockHttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    MockHttpHandler handler;
  };
  std::vector<Route> routes_;
  MockHttpHandler fallback_;
};

// A TCP listener bound to 127.0.0.1.
class MockListener {
 public:
  struct Impl;
  explicit MockListener(std::unique_ptr<Impl> impl);
  MockListener(MockListener&&) noexcept;
  MockListener& operator=(MockListener&&) noexcept;
  ~MockListener();
  std::uint16_t port() const;
  std::unique_ptr<Impl>& impl() { return impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1:`port` (0: a port the system picks) on the runtime's workers; the
// system's error text when that fails.
std::expected<MockListener, std::string> bind_loopback_listener(std::uint16_t port);

// Serves the router on the listener until the shutdown signal comes or its sender is
// dropped; then stops accepting, lets the answers in progress go out, closes idle
// connections and ends.
rt::awaitable<void> serve_mock_router(MockListener listener, MockRouter router, rt::Receiver<bool> shutdown);

// A server task that runs: its shutdown signal, a receiver that sees the channel close
// once the task has ended, and the bound port.
struct MockServerTask {
  std::optional<rt::Sender<bool>> shutdown;
  std::optional<rt::Receiver<bool>> done;
  std::uint16_t port = 0;
};

// The running mock server.
struct MockServerHandle {
  std::optional<MockServerTask> server;
  std::filesystem::path project_dir;
  std::optional<MockEventSender> events;
  MockSettingsRedirect redirect;  // what the start changed in local.settings.json
  // The workspace's mock lease: released once the handle goes, after the stop's restore.
  std::shared_ptr<MockLease> lease;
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
  rt::awaitable<Guard> lock();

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
