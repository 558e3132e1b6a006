#pragma once
// The correlation trace of the Service Bus tab: which queues hold a message whose body
// contains a given id. Read-only: every queue is peeked, nothing is removed.
#include "services/servicebus/sb_amqp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// One queue in which a trace found the id: how many peeked bodies hold it (at least 1).
struct TraceHit {
  std::string queue;
  std::uint64_t count = 0;
  bool operator==(const TraceHit&) const = default;
};

inline constexpr std::size_t kTracePeek = 32;

// Peeks up to 32 messages of each queue in turn and lists the queues whose bodies
// contain `id` (exact, case-sensitive); a queue that cannot be peeked is skipped.
asio::awaitable<std::vector<TraceHit>> trace_message_in_queues(std::string host, std::vector<std::string> queues,
                                                               std::string id, std::uint16_t port = kSbAmqpPort);

}  // namespace corvane
