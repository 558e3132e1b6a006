/*
 * Peeks at queues over AMQP and judges the message bodies found there. One coroutine counts the
 * bodies whose JSON field equals an expected text and compares the count with a minimum; the other
 * looks for an id in the raw text of several queues. The field test parses the body, walks the dot
 * path to a value and compares it as text.
 */
#include "core/text.h"
#include "services/servicebus/sb_testing.h"
#include "services/servicebus/sb_trace.h"

#include <fmt/format.h>

#include <limits>

namespace corvane {
namespace {

// The array index a segment spells: decimal digits with an optional leading "+".
std::optional<std::size_t> index_segment(std::string_view seg) {
  // A lone "+" is left empty here and refused by the next check.
  if (seg.starts_with('+')) seg.remove_prefix(1);
  if (seg.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : seg) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, so a long run of digits gives no index instead of wrapping round
    // to a small, valid one.
    if (v > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<Json> json_value_at_dot_path(const Json& value, std::string_view path) {
  const Json* at = &value;
  for (auto seg : split(path, ".")) {
    // Empty segments are skipped: "a..b" reads like "a.b", and an empty path returns the whole
    // value.
    if (seg.empty()) continue;
    if (at->is_object()) {
      auto it = at->find(std::string(seg));
      if (it == at->end()) return std::nullopt;
      at = &*it;
    } else if (at->is_array()) {
      auto i = index_segment(seg);
      if (!i || *i >= at->size()) return std::nullopt;
      at = &(*at)[*i];
    } else {
      return std::nullopt;
    }
  }
  return *at;
}

// With {"n":[5,7]}, path "n.1" and expected "7" match through the compact JSON; the string "7"
// matches too. A body that is not JSON matches the empty path alone.
bool message_field_equals(std::string_view body, std::string_view path, std::string_view expected) {
  auto doc = parse_json(body);
  if (!doc) return path.empty();
  if (path.empty()) return true;
  auto v = json_value_at_dot_path(*doc, path);
  if (!v) return false;
  if (v->is_string()) return v->get_ref<const std::string&>() == expected;
  return json_compact(*v) == expected;
}

asio::awaitable<std::expected<QueueCheckOutcome, std::string>> check_queue_messages(std::string host, std::string queue,
                                                                                    std::string path,
                                                                                    std::string expected,
                                                                                    std::size_t min_count,
                                                                                    std::uint16_t port) {
  auto peek = peek_queue(std::move(host), queue, kQueueCheckPeek, port);
  auto peeked = co_await std::move(peek);
  if (!peeked) co_return std::unexpected(peeked.error());
  QueueCheckOutcome out;
  out.total = peeked->size();
  for (const auto& m : *peeked) {
    if (message_field_equals(m.body, path, expected)) ++out.matched;
  }
  out.summary = path.empty() ? fmt::format("{}/{} messages (expected >= {})", out.matched, out.total, min_count)
                             : fmt::format("{}/{} messages with {} = {} (expected >= {})", out.matched, out.total, path,
                                           expected, min_count);
  // A minimum of 0 passes on an empty queue, but a failed peek has already returned its error.
  out.passed = out.matched >= min_count;
  co_return out;
}

asio::awaitable<std::vector<TraceHit>> trace_message_in_queues(std::string host, std::vector<std::string> queues,
                                                               std::string id, std::uint16_t port) {
  std::vector<TraceHit> hits;
  for (const auto& queue : queues) {
    auto peek = peek_queue(host, queue, kTracePeek, port);
    auto peeked = co_await std::move(peek);
    if (!peeked) continue;  // a queue that cannot be read holds nothing we can see
    std::uint64_t count = 0;
    for (const auto& m : *peeked) {
      // Plain substring search, so a body need not be JSON; an empty id would count each peeked
      // message.
      if (m.body.find(id) != std::string::npos) ++count;
    }
    if (count > 0) hits.push_back({queue, count});
  }
  co_return hits;
}

}  // namespace corvane
