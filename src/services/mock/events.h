#pragma once
// What the mock server reports while it starts, serves and stops: events on one
// broadcast channel per run, turned into console lines by the handler's pump.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/json.h"
#include "runtime/broadcast.h"
#include "common/utils.h"

namespace corvane {

enum class ResponseSource { AutoStub, Fixture, Recorded, Passthrough, NoMatch };
const char* response_source_label(ResponseSource source);

struct MockEvent {
  struct Started {
    std::uint16_t port = 0;
  };
  struct Stopped {};
  struct SettingsRewritten {
    std::string backup;
    std::size_t count = 0;
  };
  struct SettingsRestored {};
  struct Request {
    std::string id;
    std::string method;
    std::string target;  // the path, and the query's names without their values
    std::optional<std::string> via;
    std::optional<Json> body;
  };
  struct Response {
    std::string id;
    std::string body_preview;
    std::uint64_t duration_ms = 0;
    std::uint16_t status = 0;
    ResponseSource source = ResponseSource::AutoStub;
  };
  struct Info {
    std::string text;
    MockWarningLevel level = MockWarningLevel::Info;
  };
  struct Error {
    std::string text;
  };
  std::variant<Started, Stopped, SettingsRewritten, SettingsRestored, Request, Response, Info, Error> v;
};

using MockEventSender = rt::BroadcastSender<MockEvent>;
using MockEventReceiver = rt::BroadcastReceiver<MockEvent>;

inline constexpr std::size_t kMockEventCapacity = 1024;

// A new channel; receivers come from subscribing to the sender.
MockEventSender open_mock_event_channel();

// The console line of an event and its level; none for the events that show no line.
std::optional<std::pair<std::string, LogLevel>> format_mock_event(const MockEvent& event);

// A request target for the log: the path, and the names of its query parameters
// without their values ("/a?code&sig"), since redirected calls often carry keys there.
std::string redact_query_values(std::string_view target);

}  // namespace corvane
