// The Service Bus steps, against the broker at the run's host and AMQP port.
#include <fmt/format.h>

#include "services/scenario/executor.h"
#include "services/servicebus/sb_amqp.h"
#include "services/servicebus/sb_testing.h"

namespace corvane {

namespace {

rt::awaitable<std::expected<CheckProgress, std::string>> queue_check(std::string host, std::uint16_t port,
                                                                     std::string queue, std::string path,
                                                                     std::string expected, std::uint64_t min_count) {
  auto r = co_await check_queue_messages(host, queue, path, expected, static_cast<std::size_t>(min_count), port);
  if (!r) co_return std::unexpected(r.error());
  co_return CheckProgress{r->passed, r->summary};
}

}  // namespace

StepRun CreateQueue::execute(CreateQueue s, const ScenarioContext&, ScenarioRunState&) {
  auto job = [name = s.queue] { return add_emulator_queue(name); };
  auto r = co_await run_blocking_step(std::move(job));
  if (!r) co_return step_failure(r.error());
  if (*r) co_return fmt::format("'{}' written to Config.json — needs an emulator restart to exist", s.queue);
  co_return fmt::format("queue '{}' already in Config.json", s.queue);
}

StepRun SendMessage::execute(SendMessage s, const ScenarioContext& env, ScenarioRunState&) {
  auto r = co_await send_queue_message(env.host, s.queue, s.body, s.content_type, env.amqp_port);
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("sent {} bytes to '{}' as {}", s.body.size(), s.queue, s.content_type);
}

StepRun DrainQueue::execute(DrainQueue s, const ScenarioContext& env, ScenarioRunState&) {
  auto r = co_await drain_queue(env.host, s.queue, env.amqp_port);
  if (!r) co_return step_failure(r.error());
  co_return fmt::format("drained {} message(s) from '{}'", *r, s.queue);
}

StepRun WaitForMessage::execute(WaitForMessage s, const ScenarioContext& env, ScenarioRunState&) {
  PollCheck check = [s, host = env.host, port = env.amqp_port] {
    return queue_check(host, port, s.queue, s.path, s.expected, s.min_count);
  };
  co_return co_await poll_until_pass(s.timeout_ms, std::move(check));
}

StepRun Expect::execute(Expect s, const ScenarioContext& env, ScenarioRunState&) {
  auto r = co_await queue_check(env.host, env.amqp_port, s.queue, s.path, s.expected, s.min_count);
  if (!r) co_return step_failure(r.error());
  if (!r->passed) co_return step_failure(r->message);
  co_return r->message;
}

}  // namespace corvane
