// The Service Bus tab's queue cards, the peeked-message rows, and the card actions: send,
// peek, flush, check and the Azure counts.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include <boost/asio/ip/address.hpp>

#include "core/text.h"
#include "screens/data_panel/sb_tab.h"
#include "screens/screen_tasks.h"
#include "services/azure_cli/az_cli.h"
#include "services/servicebus/sb_payload.h"

namespace corvane::screens {

using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNotRunning = "SB Emulator is not running — start it from the toolbar first.";
constexpr const char* kBodyPlaceholder = R"({ "key": "value" })";
constexpr std::uint64_t kMaxRepeat = 500;
// The emulator's queues dead-letter a message at this delivery count.
constexpr std::uint32_t kMaxDeliveryCount = 10;

template <class V>
V entry_or(const ByQueue<V>& m, const std::string& q) {
  auto it = m.find(q);
  return it == m.end() ? V{} : it->second;
}

void set_entry(const Signal<ByQueue<std::string>>& sig, const std::string& q, std::string v) {
  sig.update([&](auto& m) { m[q] = std::move(v); });
}
void add_name(const Signal<QueueNames>& sig, const std::string& q) {
  sig.update([&](auto& s) { s.insert(q); });
}
void remove_name(const Signal<QueueNames>& sig, const std::string& q) {
  sig.update([&](auto& s) { s.erase(q); });
}

asio::awaitable<QueueConsumer> consumer_of(std::string project_dir, std::string queue) {
  auto job = [project_dir, queue] { return find_queue_consumer(project_dir, queue); };
  auto found = co_await run_blocking(std::move(job));
  co_return found ? *found : QueueConsumer{};
}

// ---- sending

asio::awaitable<void> card_send_task(std::string queue, std::string project_dir, std::string body, std::uint64_t repeat,
                                     bool unwrapped, Signal<PanelStatus> panel_status, RecorderSignal recorder) {
  if (!co_await sb_broker_listening()) {
    panel_status.set(PanelStatus{{kNotRunning, true}});
    co_return;
  }
  const QueueConsumer consumer = co_await consumer_of(project_dir, queue);
  const std::string content_type = consumer_content_type(consumer);
  std::uint64_t sent = 0;
  for (std::uint64_t i = 0; i < repeat; ++i) {
    auto send = send_queue_message("localhost", queue, body, content_type, local_broker_port());
    auto r = co_await std::move(send);
    if (!r) {
      panel_status.set(PanelStatus{{fmt::format("Sent {}/{} then failed: {}", sent, repeat, r.error()), true}});
      co_return;
    }
    record_step(recorder, SendMessage{.queue = queue, .body = body, .content_type = content_type});
    ++sent;
  }
  const std::string hint = consumer_read_hint(consumer);
  std::string text = sent == 1 ? fmt::format("✅ Sent to {} as {}", queue, hint)
                               : fmt::format("✅ Sent {}× to {} as {}", sent, queue, hint);
  if (unwrapped) text += " — auto-unwrapped contentData envelope";
  panel_status.set(PanelStatus{{std::move(text), false}});
}

asio::awaitable<void> quick_send_task(std::string queue, std::string project_dir, std::string body, bool unwrapped,
                                      Signal<PanelStatus> panel_status, RecorderSignal recorder) {
  if (!co_await sb_broker_listening()) {
    panel_status.set(PanelStatus{{kNotRunning, true}});
    co_return;
  }
  const QueueConsumer consumer = co_await consumer_of(project_dir, queue);
  const std::string content_type = consumer_content_type(consumer);
  auto send = send_queue_message("localhost", queue, body, content_type, local_broker_port());
  auto r = co_await std::move(send);
  if (!r) {
    panel_status.set(PanelStatus{{r.error(), true}});
    co_return;
  }
  record_step(recorder, SendMessage{.queue = queue, .body = body, .content_type = content_type});
  panel_status.set(PanelStatus{
      {unwrapped ? fmt::format("✅ Sent to {} — auto-unwrapped contentData envelope (the SB trigger adds one)", queue)
                 : fmt::format("✅ Sent to {}", queue),
       false}});
}

void start_card_send(const SbCardEnv& env, const std::string& queue) {
  const auto& s = env.s;
  const std::string body = entry_or(s.send_bodies.peek(), queue);
  const std::uint64_t repeat = send_repeat_count(entry_or(s.send_repeat.peek(), queue));
  const std::string null_field = entry_or(s.send_null_field.peek(), queue);
  auto [text, unwrapped] = unwrap_content_data(body);
  if (const auto path = trim(null_field); !path.empty()) {
    auto changed = null_out_payload_field(text, path);
    if (!changed) {
      env.panel_status.set(PanelStatus{{fmt::format("Null-field: {}", changed.error()), true}});
      return;
    }
    text = std::move(*changed);
  }
  env.scope->spawn(
      card_send_task(queue, env.project_dir, std::move(text), repeat, unwrapped, env.panel_status, env.recorder));
}

void start_quick_send(const SbCardEnv& env, const std::string& queue) {
  auto [text, unwrapped] = unwrap_content_data(entry_or(env.s.send_bodies.peek(), queue));
  env.scope->spawn(quick_send_task(queue, env.project_dir, std::move(text), unwrapped, env.panel_status, env.recorder));
}

void toggle_send_form(const SbTabState& s, const std::string& queue) {
  s.send_open.update([&](auto& open) {
    if (!open.erase(queue)) open.insert(queue);
  });
}

// ---- peek, flush, check

asio::awaitable<void> card_peek_task(std::string queue, Signal<ByQueue<std::vector<PeekRow>>> peek_results,
                                     Signal<QueueNames> peek_loading) {
  auto peek = peek_queue("localhost", queue, 10, local_broker_port());
  auto peeked = co_await std::move(peek);
  std::vector<PeekRow> rows;
  if (peeked) {
    for (auto& m : *peeked) rows.emplace_back(std::move(m));
  } else {
    rows.emplace_back(fmt::format("⚠ {}", peeked.error()));
  }
  peek_results.update([&](auto& m) { m[queue] = std::move(rows); });
  remove_name(peek_loading, queue);
}

void toggle_peek(const SbCardEnv& env, const std::string& queue) {
  const auto& s = env.s;
  if (s.peek_open.peek().contains(queue)) {
    remove_name(s.peek_open, queue);
    return;
  }
  add_name(s.peek_open, queue);
  add_name(s.peek_loading, queue);
  env.scope->spawn(card_peek_task(queue, s.peek_results, s.peek_loading));
}

void refresh_peek(const SbCardEnv& env, const std::string& queue) {
  add_name(env.s.peek_loading, queue);
  env.scope->spawn(card_peek_task(queue, env.s.peek_results, env.s.peek_loading));
}

asio::awaitable<void> card_flush_task(std::string queue, RecorderSignal recorder, Signal<PanelStatus> panel_status,
                                      Signal<ByQueue<std::vector<PeekRow>>> peek_results, Signal<QueueNames> flushing) {
  auto drain = drain_queue("localhost", queue, local_broker_port());
  auto drained = co_await std::move(drain);
  if (drained) {
    record_step(recorder, DrainQueue{queue});
    panel_status.set(PanelStatus{{fmt::format("🧹 {}: flushed {} message(s)", queue, *drained), false}});
  } else {
    panel_status.set(PanelStatus{{fmt::format("❌ flush {}: {}", queue, drained.error()), true}});
  }
  peek_results.update([&](auto& m) { m.erase(queue); });
  remove_name(flushing, queue);
}

void confirm_flush(const SbCardEnv& env, const std::string& queue) {
  env.s.flush_confirm.set(std::nullopt);
  add_name(env.s.flushing, queue);
  env.scope->spawn(card_flush_task(queue, env.recorder, env.panel_status, env.s.peek_results, env.s.flushing));
}

asio::awaitable<void> card_check_task(std::string queue, std::string path, std::string value, std::uint64_t minimum,
                                      Signal<ByQueue<std::pair<bool, std::string>>> check_results) {
  auto check = check_queue_messages("localhost", queue, std::string(trim(path)), std::string(trim(value)), minimum,
                                    local_broker_port());
  auto outcome = co_await std::move(check);
  std::pair<bool, std::string> result = outcome ? std::pair(outcome->passed, outcome->summary)
                                                : std::pair(false, fmt::format("check failed: {}", outcome.error()));
  check_results.update([&](auto& m) { m[queue] = std::move(result); });
}

void start_queue_check(const SbCardEnv& env, const std::string& queue) {
  const QueueCheckForm form = entry_or(env.s.check_forms.peek(), queue);
  env.scope->spawn(card_check_task(queue, form.path, form.value, check_minimum(form.min), env.s.check_results));
}

void set_check_field(const SbTabState& s, const std::string& queue, std::string QueueCheckForm::*field, std::string v) {
  s.check_forms.update([&](auto& m) { m[queue].*field = std::move(v); });
}

// ---- Azure counts

asio::awaitable<void> queue_stats_task(std::string queue, std::string ns, std::optional<std::string> subscription,
                                       std::optional<std::string> known_group,
                                       Signal<std::optional<std::string>> sb_resource_group,
                                       Signal<QueueNames> stats_loading, Signal<ByQueue<std::string>> queue_errors,
                                       Signal<ByQueue<SbQueueCounts>> queue_stats) {
  std::string group;
  if (known_group) {
    group = *known_group;
  } else {
    auto lookup = [ns, subscription] { return find_sb_namespace_group(ns, subscription); };
    auto found = co_await run_blocking(std::move(lookup));
    if (!found || !*found) {
      set_entry(queue_errors, queue, "Could not find resource group — check az login");
      remove_name(stats_loading, queue);
      co_return;
    }
    group = **found;
    sb_resource_group.set(group);
  }
  auto job = [group, ns, queue] { return get_sb_queue_counts(group, ns, queue); };
  auto counts = co_await run_blocking(std::move(job));
  if (!counts) {
    set_entry(queue_errors, queue, "Stats task failed");
  } else if (!*counts) {
    set_entry(queue_errors, queue, debug_text(counts->error()));
  } else {
    queue_stats.update([&](auto& m) { m[queue] = **counts; });
    queue_errors.update([&](auto& m) { m.erase(queue); });
  }
  remove_name(stats_loading, queue);
}

void fetch_queue_stats(const SbCardEnv& env, const std::string& queue, std::optional<std::string> subscription) {
  const auto& s = env.s;
  std::optional<std::string> group = s.sb_resource_group.peek();
  add_name(s.stats_loading, queue);
  s.queue_errors.update([&](auto& m) { m.erase(queue); });
  env.scope->spawn(queue_stats_task(queue, env.sb_namespace, std::move(subscription), std::move(group),
                                    s.sb_resource_group, s.stats_loading, s.queue_errors, s.queue_stats));
}

// ---- views

Element workflow_badge(const char* kind, const char* prefix, const std::vector<std::string>& workflows) {
  std::string names;
  for (const auto& w : workflows) {
    if (!names.empty()) names += ", ";
    names += w;
  }
  return span().cls(fmt::format("tooltip-container db-wf-badge {}", kind))(
      fmt::format("{}{}", prefix, workflows.size()), span().cls("tooltip-text")(names));
}

Element card_preview(const AdaptiveCardPreview& p) {
  const std::string colour = accent_colour(p.accent);
  std::vector<Element> kids;
  kids.push_back(
      div().style("font-size:10px;opacity:0.7;margin-bottom:2px")(fmt::format("🃏 Adaptive Card · {}", p.accent)));
  for (std::size_t i = 0; i < p.lines.size(); ++i)
    kids.push_back(div().style(i == 0 ? "font-weight:600" : "")(p.lines[i]));
  for (const auto& f : p.facts) kids.push_back(div().style("font-size:11px;opacity:0.85")(fmt::format("• {}", f)));
  if (!p.actions.empty()) {
    std::vector<Element> chips;
    for (const auto& a : p.actions)
      chips.push_back(
          span().style(fmt::format("border:1px solid {};border-radius:3px;padding:1px 8px;font-size:11px", colour))(a));
    kids.push_back(div().style("margin-top:4px;display:flex;gap:6px")(std::move(chips)));
  }
  return div().style(fmt::format("border-left:4px solid {};padding:6px 10px;margin:4px 0;"
                                 "background:rgba(128,128,128,0.08);border-radius:3px;",
                                 colour))(std::move(kids));
}

Element send_form_textarea(const SbCardEnv& env, const std::string& queue) {
  const auto& s = env.s;
  return textarea()
      .cls("db-field-textarea")
      .attr("placeholder", kBodyPlaceholder)
      .value(entry_or(s.send_bodies.get(), queue))
      .on_input([s, queue](const Event& e) { set_entry(s.send_bodies, queue, e.value); });
}

}  // namespace

bool is_local_namespace(std::string_view ns) {
  const std::string t(trim(ns));
  if (t == "localhost" || t.starts_with("127.")) return true;
  boost::system::error_code ec;
  boost::asio::ip::make_address(t, ec);
  return !ec && !t.empty();
}

std::optional<std::uint64_t> parse_count_text(std::string_view text) {
  std::string_view t = trim(text);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::uint64_t send_repeat_count(std::string_view text) {
  const std::uint64_t n = parse_count_text(text).value_or(1);
  return std::clamp<std::uint64_t>(n, 1, kMaxRepeat);
}

std::uint64_t check_minimum(std::string_view text) {
  return std::max<std::uint64_t>(parse_count_text(text).value_or(1), 1);
}

DeliveryChip delivery_chip(std::uint32_t count) {
  const std::string inner = count == 0 ? std::string("first") : fmt::format("×{}", std::uint64_t(count) + 1);
  const std::string label = fmt::format("delivery {}", inner);
  if (count == 0) return {label, "db-dc-chip", "First delivery attempt."};
  if (count < 5)
    return {label, "db-dc-chip db-dc-warn",
            "Message has been re-delivered — workflow either abandoned or timed out previously."};
  // Each abandon raises the count; the emulator dead-letters the message when it reaches 10.
  const std::uint32_t left = count < kMaxDeliveryCount ? kMaxDeliveryCount - count : 1;
  const std::string when = left == 1 ? std::string("it will dead-letter on the next abandon")
                                     : fmt::format("it will dead-letter after {} more abandons", left);
  return {label, "db-dc-chip db-dc-poison",
          fmt::format("Poison-loop signature — workflow has abandoned this message many times; {} "
                      "(MaxDeliveryCount {}).",
                      when, kMaxDeliveryCount)};
}

std::string accent_colour(std::string_view accent) {
  if (accent == "Good") return "#107c10";
  if (accent == "Warning") return "#c19c00";
  if (accent == "Attention") return "#d13438";
  return "#8a8886";
}

std::vector<Element> render_peek_rows(const std::vector<std::pair<std::size_t, PeekRow>>& rows) {
  std::vector<Element> out;
  for (const auto& [pos, row] : rows) {
    const std::string idx = fmt::format("#{}", pos);
    if (const auto* error = std::get_if<std::string>(&row)) {
      out.push_back(div().cls("db-peek-msg")(span().cls("db-peek-idx")(idx), pre().cls("db-peek-body")(*error)));
      continue;
    }
    const auto& m = std::get<PeekedMessage>(row);
    const DeliveryChip chip = delivery_chip(m.delivery_count);
    std::optional<Element> preview;
    if (auto p = adaptive_card_preview(m.body)) preview = card_preview(*p);
    out.push_back(div().cls("db-peek-msg")(span().cls("db-peek-idx")(idx),
                                           span().cls(chip.cls).title(chip.title)(chip.label), std::move(preview),
                                           pre().cls("db-peek-body")(m.body)));
  }
  return out;
}

Element render_queue_card(SbQueueRef ref, const SbCardEnv& env) {
  const auto& s = env.s;
  const std::string q = ref.queue;
  const bool local = is_local_namespace(env.sb_namespace);
  const std::optional<std::string> subscription = env.az_subscription.get();

  // header
  std::vector<Element> badges;
  if (!ref.trigger_workflows.empty()) badges.push_back(workflow_badge("trigger", "T:", ref.trigger_workflows));
  if (!ref.action_workflows.empty()) badges.push_back(workflow_badge("action", "A:", ref.action_workflows));

  std::vector<Element> controls;
  const auto& stats = s.queue_stats.get();
  if (auto it = stats.find(q); it != stats.end()) {
    std::optional<Element> dlq;
    if (it->second.dead_lettered != 0) dlq = span().cls("db-sb-dlq")(fmt::format(" DLQ:{}", it->second.dead_lettered));
    controls.push_back(span().cls("db-sb-stats")(fmt::format("📬 {}", it->second.active), std::move(dlq)));
  }
  const bool loading_stats = s.stats_loading.get().contains(q);
  controls.push_back(
      button()
          .cls("btn btn-small btn-fetch")
          .disabled(loading_stats || local)
          .title(local ? "Stats not available for local emulator" : "Fetch active message count (requires az login)")
          .on_click([env, q, subscription] { fetch_queue_stats(env, q, subscription); })(loading_stats ? "…"
                                                                                                       : "Count"));
  const bool send_open = s.send_open.get().contains(q);
  controls.push_back(button().cls("btn btn-small").title("Send a test message to this queue").on_click([s, q] {
    toggle_send_form(s, q);
  })(send_open ? "▲ Close" : "📤 Send"));
  const bool peek_loading = s.peek_loading.get().contains(q);
  const bool peek_open = s.peek_open.get().contains(q);
  controls.push_back(button()
                         .cls("btn btn-small")
                         .title("Peek messages in this queue (non-destructive)")
                         .disabled(peek_loading)
                         .on_click([env, q] { toggle_peek(env, q); })(peek_loading ? "…"
                                                                      : peek_open  ? "▲ Hide"
                                                                                   : "👁 Peek"));
  const bool flushing = s.flushing.get().contains(q);
  const auto& confirm = s.flush_confirm.get();
  if (confirm && *confirm == q) {
    controls.push_back(button()
                           .cls("btn btn-small btn-danger")
                           .title("Confirm — permanently remove ALL messages from this queue")
                           .disabled(flushing)
                           .on_click([env, q] { confirm_flush(env, q); })(flushing ? "🧹 …" : "🧹 Confirm?"));
    controls.push_back(button().cls("btn btn-small").on_click([s] { s.flush_confirm.set(std::nullopt); })("✗"));
  } else {
    controls.push_back(button()
                           .cls("btn btn-small")
                           .title("Flush — permanently remove all messages from this queue")
                           .disabled(flushing || peek_loading)
                           .on_click([s, q] { s.flush_confirm.set(q); })(flushing ? "🧹 …" : "🧹 Flush"));
  }
  Element header = div().cls("db-card-header")(
      span().cls("db-card-name")(q), div().style("display:flex;gap:4px;align-items:center")(std::move(badges)),
      div().style("margin-left:auto;display:flex;gap:6px;align-items:center")(std::move(controls)));

  std::optional<Element> error_line;
  const auto& errors = s.queue_errors.get();
  if (auto it = errors.find(q); it != errors.end())
    error_line = div().cls("db-queue-err")(fmt::format("⚠ {}", it->second));

  std::optional<Element> send_form;
  if (send_open) {
    send_form = div().cls("db-send-form")(
        send_form_textarea(env, q),
        div().style("display:flex;gap:8px;margin-top:6px;align-items:center")(
            input()
                .cls("db-field-input")
                .cls("dp-grow")
                .attr("placeholder", "Null out field (dot path, e.g. data.msg.content.CompanyId)…")
                .title("Before sending, set this field to null — tests missing-field validation branches")
                .value(entry_or(s.send_null_field.get(), q))
                .on_input([s, q](const Event& e) { set_entry(s.send_null_field, q, e.value); }),
            input()
                .cls("db-field-input")
                .style("width:70px")
                .attr("type", "number")
                .attr("min", "1")
                .attr("max", "500")
                .attr("placeholder", "×1")
                .title("Send this many copies — tests alert consolidation / burst behavior")
                .value(entry_or(s.send_repeat.get(), q))
                .on_input([s, q](const Event& e) { set_entry(s.send_repeat, q, e.value); })),
        div().style("display:flex;gap:8px;margin-top:6px")(
            button().cls("btn btn-run btn-small").on_click([env, q] { start_card_send(env, q); })("Send")));
  }

  std::optional<Element> peek_panel;
  if (peek_open) {
    std::vector<Element> content;
    const auto& results = s.peek_results.get();
    auto it = results.find(q);
    if (peek_loading) {
      content.push_back(div().cls("db-peek-loading")("Loading messages…"));
    } else if (it != results.end()) {
      if (it->second.empty()) {
        content.push_back(div().cls("db-peek-empty")("Queue is empty"));
      } else {
        std::vector<std::pair<std::size_t, PeekRow>> rows;
        for (std::size_t i = 0; i < it->second.size(); ++i) rows.emplace_back(i, it->second[i]);
        for (auto& e : render_peek_rows(rows)) content.push_back(std::move(e));
      }
      content.push_back(button().cls("btn btn-small").style("margin-top:6px").on_click([env, q] {
        refresh_peek(env, q);
      })("🔄 Refresh"));
      const QueueCheckForm form = entry_or(s.check_forms.get(), q);
      content.push_back(div().style("display:flex;gap:6px;margin-top:8px;align-items:center")(
          input()
              .cls("db-field-input")
              .style("flex:2")
              .attr("placeholder", "JSON path (e.g. vesk.workflow.error.cp) — empty = any")
              .value(form.path)
              .on_input([s, q](const Event& e) { set_check_field(s, q, &QueueCheckForm::path, e.value); }),
          input()
              .cls("db-field-input")
              .cls("dp-grow")
              .attr("placeholder", "= value")
              .value(form.value)
              .on_input([s, q](const Event& e) { set_check_field(s, q, &QueueCheckForm::value, e.value); }),
          input()
              .cls("db-field-input")
              .style("width:60px")
              .attr("type", "number")
              .attr("min", "1")
              .attr("placeholder", ">=1")
              .title("Minimum number of matching messages expected")
              .value(form.min)
              .on_input([s, q](const Event& e) { set_check_field(s, q, &QueueCheckForm::min, e.value); }),
          button()
              .cls("btn btn-small")
              .title("Peek the queue and check the expectation (read-only)")
              .on_click([env, q] { start_queue_check(env, q); })("✓ Check")));
      const auto& checks = s.check_results.get();
      if (auto c = checks.find(q); c != checks.end()) {
        const bool passed = c->second.first;
        content.push_back(div().style(passed ? "color:#107c10;font-size:12px;margin-top:4px"
                                             : "color:#d13438;font-size:12px;margin-top:4px")(
            fmt::format("{} — {}", passed ? "✅ PASS" : "❌ FAIL", c->second.second)));
      }
    }
    peek_panel = div().cls("db-peek-panel")(std::move(content));
  }

  return div().key("q:" + q).cls("db-card").attr("data-queue", q)(std::move(header), std::move(error_line),
                                                                  std::move(send_form), std::move(peek_panel));
}

Element render_emulator_queue_card(const std::string& queue, const SbCardEnv& env) {
  const auto& s = env.s;
  const bool open = s.send_open.get().contains(queue);
  std::optional<Element> form;
  if (open)
    form = div().cls("db-send-form")(
        send_form_textarea(env, queue),
        button().cls("btn btn-run btn-small").on_click([env, queue] { start_quick_send(env, queue); })("Send"));
  return div()
      .key("e:" + queue)
      .cls("db-card")
      .attr("data-queue", queue)(div().cls("db-card-header")(span().cls("db-card-name")(queue),
                                                             button().cls("btn btn-small").on_click([s, queue] {
                                                               toggle_send_form(s, queue);
                                                             })(open ? "▲ Close" : "📤 Send")),
                                 std::move(form));
}

}  // namespace corvane::screens
