#pragma once
// The data panel's Service Bus tab: a filter over the project's queues, forms to add a
// queue to the emulator and to trace a message across every queue, one card per project
// queue (send, peek, flush, check, Azure counts) and the queues only the emulator has.
//
// The cards keep nothing of their own: the tab holds every per-queue state, keyed by the
// queue's exact name, and the cards read and write their entries.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "screens/data_panel/data_panel_tabs.h"
#include "services/azure_cli/resources.h"
#include "services/scenario/recorder.h"
#include "services/servicebus/sb_testing.h"
#include "services/servicebus/sb_trace.h"
#include "ui/component.h"

namespace corvane::screens {

struct SbTabProps {
  std::vector<SbQueueRef> queue_refs;
  std::string sb_namespace;
  std::string project_dir;
  ui::Signal<std::optional<std::string>> az_subscription;
  ui::Signal<bool> panel_open;
  ui::Signal<std::string> active_tab;
  ui::Signal<PanelStatus> panel_status;
  bool operator==(const SbTabProps&) const = default;
};
ui::Element SbTab(ui::Scope& cx, const SbTabProps& props);

// One row of a peek: a message, or the text of the peek's failure.
using PeekRow = std::variant<PeekedMessage, std::string>;

// The check form's texts, in order: dot path, expected value, minimum as typed.
struct QueueCheckForm {
  std::string path;
  std::string value;
  std::string min;
  bool operator==(const QueueCheckForm&) const = default;
};

using QueueNames = std::set<std::string>;
template <class V>
using ByQueue = std::map<std::string, V>;

// The tab's state, made at its first render and kept while it lives.
struct SbTabState {
  ui::Signal<std::optional<std::string>> sb_resource_group{std::nullopt};
  ui::Signal<ByQueue<SbQueueCounts>> queue_stats{};
  ui::Signal<QueueNames> stats_loading{};
  ui::Signal<ByQueue<std::string>> queue_errors{};
  ui::Signal<QueueNames> send_open{};
  ui::Signal<ByQueue<std::string>> send_bodies{};
  ui::Signal<QueueNames> peek_open{};
  ui::Signal<ByQueue<std::vector<PeekRow>>> peek_results{};
  ui::Signal<QueueNames> peek_loading{};
  ui::Signal<std::optional<std::string>> flush_confirm{std::nullopt};
  ui::Signal<QueueNames> flushing{};
  ui::Signal<std::string> new_queue_name{};
  ui::Signal<bool> adding_queue{false};
  ui::Signal<std::string> queue_filter{};
  ui::Signal<bool> add_form_open{false};
  ui::Signal<bool> trace_form_open{false};
  ui::Signal<ByQueue<std::string>> send_repeat{};
  ui::Signal<ByQueue<std::string>> send_null_field{};
  ui::Signal<std::string> trace_id{};
  ui::Signal<bool> trace_running{false};
  ui::Signal<std::optional<std::vector<TraceHit>>> trace_hits{std::nullopt};
  ui::Signal<ByQueue<QueueCheckForm>> check_forms{};
  ui::Signal<ByQueue<std::pair<bool, std::string>>> check_results{};
  ui::Signal<std::string> stats_namespace{};
};

// What the cards are handed besides the tab's state: the tab's properties they use, the
// recorder, and the tab whose tasks their actions start.
struct SbCardEnv {
  ui::Scope* scope = nullptr;
  SbTabState s;
  std::string sb_namespace;
  std::string project_dir;
  ui::Signal<std::optional<std::string>> az_subscription;
  ui::Signal<PanelStatus> panel_status;
  RecorderSignal recorder;
};

ui::Element render_queue_card(SbQueueRef queue, const SbCardEnv& env);
ui::Element render_emulator_queue_card(const std::string& queue, const SbCardEnv& env);
// The rows of a peek result, each with its position counted from 0.
std::vector<ui::Element> render_peek_rows(const std::vector<std::pair<std::size_t, PeekRow>>& rows);

// Whether the local broker's port (local_broker_port) accepts a TCP connection, asked
// within a few seconds.
boost::asio::awaitable<bool> sb_broker_listening();

// ---- the rules behind the views and actions

// The queues whose lower-cased name contains the lower-cased filter (all for an empty one).
std::vector<SbQueueRef> filter_queue_refs(const std::vector<SbQueueRef>& refs, std::string_view filter);
// A namespace the Azure counts do not apply to: localhost, 127.*, or an IP address.
bool is_local_namespace(std::string_view ns);
// Trimmed digits with one optional leading "+"; none for anything else or past 64 bits.
std::optional<std::uint64_t> parse_count_text(std::string_view text);
// The send form's repeat count: 1 to 500.
std::uint64_t send_repeat_count(std::string_view text);
// The check form's minimum: at least 1.
std::uint64_t check_minimum(std::string_view text);

// The delivery chip of a peeked message: label, class, tooltip.
struct DeliveryChip {
  std::string label;
  std::string cls;
  std::string title;
};
DeliveryChip delivery_chip(std::uint32_t delivery_count);
// The border colour of a card preview's accent.
std::string accent_colour(std::string_view accent);

}  // namespace corvane::screens
