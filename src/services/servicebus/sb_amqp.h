#pragma once
// One-shot AMQP 1.0 operations against the Service Bus broker (in practice the local
// emulator): send, drain, peek and probe. Every call opens its own connection, session
// and link and closes them again; nothing is pooled. Results or one-line error texts;
// nothing is logged here.
#include "services/app/local_endpoints.h"
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace asio = boost::asio;

inline constexpr std::uint16_t kSbAmqpPort = 5672;

// The broker port the window's Service Bus actions use: 5672 unless a test moved it.
std::uint16_t local_broker_port();
void override_local_broker_port(std::optional<std::uint16_t> port);

// The emulator's SAS key name and key (local_endpoints.h) are offered as SASL PLAIN user
// and password; a broker that offers only ANONYMOUS gets that instead.

struct PeekedMessage {
  std::string body;  // display text (message_body_text)
  std::uint32_t delivery_count = 0;
  bool operator==(const PeekedMessage&) const = default;
};

// The body sections of a received message, as far as the display text needs them.
struct AmqpBody {
  enum class Kind { None, Data, Sequence, Value };
  Kind kind = Kind::None;
  std::vector<std::string> data;  // the data sections' bytes, in order
  std::string diagnostic;         // sequences or value: their type and contents
};

// "amqp://{host}:{port}"
std::string sb_amqp_url(std::string_view host, std::uint16_t port = kSbAmqpPort);

// True for the error texts that a retry may cure, those of a broker that is starting: the
// peer went away during the header exchange, the stream ended early, the connection was
// reset. A refused connection (no broker listening) is not one.
bool is_transient_amqp_error(std::string_view error);

// Sends one message (properties with content-type only, one data section) and waits for
// the broker's outcome; up to 5 attempts on transient errors, 800 ms doubling between.
asio::awaitable<std::expected<void, std::string>> send_queue_message(std::string host, std::string queue,
                                                                     std::string body, std::string content_type,
                                                                     std::uint16_t port = kSbAmqpPort);
// send_queue_message with "application/json".
asio::awaitable<std::expected<void, std::string>> send_json_message(std::string host, std::string queue,
                                                                    std::string json_body,
                                                                    std::uint16_t port = kSbAmqpPort);
// One attempt of the send, to an "amqp://host:port" URL.
asio::awaitable<std::expected<void, std::string>> send_queue_message_once(std::string url, std::string queue,
                                                                          std::string body, std::string content_type);

// Accepts every message the queue delivers until it stays silent for 1.2 s (or a million
// messages); the count. A receive failure other than that silence is an error.
asio::awaitable<std::expected<std::size_t, std::string>> drain_queue(std::string host, std::string queue,
                                                                     std::uint16_t port = kSbAmqpPort);

// Reads up to `max_count` messages (1.5 s wait for each) and releases each back to the
// queue. A receive failure other than the wait running out is an error.
asio::awaitable<std::expected<std::vector<PeekedMessage>, std::string>> peek_queue(std::string host, std::string queue,
                                                                                   std::size_t max_count,
                                                                                   std::uint16_t port = kSbAmqpPort);

// The display text of a body: its text, pretty-printed when it is one JSON value.
std::string message_body_text(const AmqpBody& body);

// True when the broker opened an AMQP connection within 800 ms.
asio::awaitable<bool> probe_sb_broker(std::string host, std::uint16_t port = kSbAmqpPort);

}  // namespace corvane
