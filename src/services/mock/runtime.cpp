#include "services/mock/runtime.h"

#include <boost/asio.hpp>

#include "services/mock/router.h"
#include "services/project/run_readiness.h"

namespace corvane {

static_assert(kMockBase.ends_with(":7079") && kMockPreferredPort == 7079, "the mock base is the mock server's port");

namespace asio = boost::asio;

std::expected<MockListener, WorkspaceError> bind_mock_listener(std::uint16_t preferred) {
  if (preferred != 0)
    if (auto l = bind_loopback_listener(preferred)) return std::move(*l);
  auto l = bind_loopback_listener(0);
  if (!l) return std::unexpected(WorkspaceError{WorkspaceError::Io{l.error()}});
  return std::move(*l);
}

namespace {
// `alive` goes with the coroutine's frame, which closes the task's done channel.
asio::awaitable<void> run_server(MockListener listener, MockRouter router, rt::Receiver<bool> shutdown,
                                 rt::Sender<bool> alive) {
  (void)alive;
  co_await serve_mock_router(std::move(listener), std::move(router), std::move(shutdown));
}
}  // namespace

MockServerTask spawn_mock_server(MockListener listener, std::shared_ptr<const MockContract> contract,
                                 MockEventSender events) {
  auto routes = std::make_shared<const std::vector<MockRoute>>(build_mock_route(*contract));
  auto bases = mock_base_paths(*contract, listener.port());
  auto state = std::make_shared<const MockServerState>(
      MockServerState{routes, std::move(events), std::move(contract), std::move(bases)});
  auto [stop_tx, stop_rx] = rt::channel<bool>(1);
  auto [alive_tx, alive_rx] = rt::channel<bool>(1);
  MockServerTask task;
  task.port = listener.port();
  auto job =
      run_server(std::move(listener), build_mock_router(std::move(state)), std::move(stop_rx), std::move(alive_tx));
  asio::co_spawn(rt::Runtime::global().worker_executor(), std::move(job), asio::detached);
  task.shutdown.emplace(std::move(stop_tx));
  task.done.emplace(std::move(alive_rx));
  return task;
}

asio::awaitable<void> shut_down_mock_server(MockServerTask& task) {
  if (task.shutdown) {
    task.shutdown->try_send(true);
    task.shutdown.reset();
  }
  if (!task.done) co_return;
  for (;;) {
    // g++ 12 miscompiles a co_await inside a loop's condition.
    auto item = co_await task.done->recv();
    if (!item) break;
  }
  co_return;
}

}  // namespace corvane
