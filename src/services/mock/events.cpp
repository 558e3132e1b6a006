#include "services/mock/events.h"

#include "core/text.h"

namespace corvane {

const char* response_source_label(ResponseSource source) {
  switch (source) {
    case ResponseSource::AutoStub: return "auto-stub";
    case ResponseSource::Fixture: return "fixture";
    case ResponseSource::Recorded: return "recorded";
    case ResponseSource::Passthrough: return "passthrough";
    case ResponseSource::NoMatch: return "no match";
  }
  return "auto-stub";
}

MockEventSender open_mock_event_channel() { return MockEventSender(kMockEventCapacity); }

namespace {
LogLevel level_of(MockWarningLevel level) {
  switch (level) {
    case MockWarningLevel::Info: return LogLevel::Info;
    case MockWarningLevel::Warn: return LogLevel::Warning;
    case MockWarningLevel::Error: return LogLevel::Error;
  }
  return LogLevel::Info;
}
}  // namespace

std::optional<std::pair<std::string, LogLevel>> format_mock_event(const MockEvent& event) {
  using R = std::optional<std::pair<std::string, LogLevel>>;
  struct V {
    R operator()(const MockEvent::Started&) const { return std::nullopt; }
    R operator()(const MockEvent::Stopped&) const { return std::nullopt; }
    R operator()(const MockEvent::SettingsRewritten& e) const {
      return std::pair{format("🎭 Rewrote {} URL setting(s) → mock", e.count), LogLevel::Info};
    }
    R operator()(const MockEvent::SettingsRestored&) const { return std::nullopt; }
    R operator()(const MockEvent::Request& e) const {
      return std::pair{format("🎭 → {} {}", e.method, e.target), LogLevel::Info};
    }
    R operator()(const MockEvent::Response& e) const {
      bool no_match = e.source == ResponseSource::NoMatch;
      auto text = format("🎭 ← {} ({}) {}ms{}", e.status, response_source_label(e.source), e.duration_ms,
                         no_match ? "  ← not in contract; add a fixture or re-scan" : "");
      LogLevel level = no_match || e.status >= 400 ? LogLevel::Warning : LogLevel::Success;
      return std::pair{std::move(text), level};
    }
    R operator()(const MockEvent::Info& e) const { return std::pair{"🎭 " + e.text, level_of(e.level)}; }
    R operator()(const MockEvent::Error& e) const { return std::pair{"🎭 ❌ " + e.text, LogLevel::Error}; }
  };
  return std::visit(V{}, event.v);
}

std::string redact_query_values(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q));
  std::string names;
  for (auto part : split(target.substr(q + 1), "&")) {
    if (part.empty()) continue;
    if (!names.empty()) names += '&';
    names += part.substr(0, part.find('='));
  }
  if (!names.empty()) out += "?" + names;
  return out;
}

}  // namespace corvane
