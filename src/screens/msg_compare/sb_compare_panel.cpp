/*
 * Each side of the table runs the same loop: its drop-down sets a selection signal, an effect
 * reacts by listing that namespace's queues off the UI path, and the answer lands in a state
 * signal that the next render reads. Rendering merges the queue names of both sides with the
 * project's own and gathers the facts about each name in an SbRowFacts. Plain functions then
 * decide from those facts whether the row shows, whether it is marked and which property rows
 * follow it. Selections are indices into an environment list read once per panel, so that list
 * must not change while the panel lives.
 */
#include "screens/msg_compare/sb_compare_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/text.h"
#include "runtime/blocking.h"
#include "services/app/app_config.h"
#include "services/project/run_readiness.h"
#include "services/servicebus/sb_testing.h"

namespace corvane::screens {

using namespace ui;
namespace asio = boost::asio;
using rt::run_blocking;

namespace {

using Selection = std::optional<std::size_t>;
using QueueMap = std::map<std::string, const SbQueueInfo*>;

// Turns an option's value back into an index: "42" becomes 4, then 4 * 10 + 2 = 42. The empty
// value of the "select environment" option gives nullopt, which means no selection. The limit of
// 18 digits keeps the sum within a 64-bit size_t. The result isn't checked against the list here;
// watch_side and side_label do that before indexing.
std::optional<std::size_t> parse_index(const std::string& v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// What one panel computes once: the environments and the queues the project uses.
struct Fixed {
  // Both selections and the option values index into this vector, so its order has to stay fixed.
  std::vector<SbCompareEnv> envs;
  std::set<std::string> local;
};

// The fetch generation of one side: an answer is kept only while its selection stands.
struct Side {
  // Side is copied into the effect and into each fetch. The counter sits behind a shared pointer
  // so that every copy sees the same number.
  Signal<Selection> selection;
  Signal<SbFetchState> state;
  std::shared_ptr<std::uint64_t> generation;
};

// Starts a fetch when the side's selection changes. The selection is read outside untracked, which
// makes it the effect's one dependency; the signals touched inside don't make it run again.
void watch_side(Scope& cx, const Side& side, std::shared_ptr<const Fixed> fixed) {
  Scope* scope = &cx;
  cx.use_effect([scope, side, fixed] {
    const Selection sel = side.selection.get();
    untracked([&] {
      // Counted up before the selection is looked at, so clearing it also outdates a running
      // fetch. Example: picking A gives 1 and picking B gives 2; when A's answer arrives, its 1 no
      // longer matches and it is dropped, even if B's came first.
      const std::uint64_t mine = ++*side.generation;
      if (!sel) {
        side.state.set(SbIdle{});
        return;
      }
      // Guards the envs[*sel] read below.
      if (*sel >= fixed->envs.size()) return;
      side.state.set(SbLoading{});
      // The environment is copied into the task, and again into the job, so the listing works on
      // its own strings and not on the panel's.
      scope->spawn([env = fixed->envs[*sel], side, mine]() -> asio::awaitable<void> {
        // Named first: a temporary lambda inside the co_await is destroyed twice by g++ 12.
        auto job = [env] { return list_namespace_queues(env.subscription_id, env.resource_group, env.namespace_); };
        auto ran = co_await run_blocking(std::move(job));
        // The selection may have changed while the coroutine was suspended, so this test must come
        // before any write to the state.
        if (*side.generation != mine) co_return;
        // Two results are nested here: the outer one fails when the job itself could not be run,
        // the inner one when the listing returned an error.
        if (!ran) {
          side.state.set(SbFailed{ran.error()});
        } else if (!*ran) {
          // Works on a copy of the error whose message is redacted before debug_text builds the
          // string, because that string is shown in the panel.
          AzCliError e = ran->error();
          e.message = redact_secrets(e.message);
          side.state.set(SbFailed{debug_text(e)});
        } else {
          side.state.set(SbLoaded{std::move(**ran)});
        }
      });
    });
  });
}

// Builds the drop-down of one side. Each option's value is its index in envs, which parse_index
// reads back on change; an empty selection equals no index, so then the first option alone is
// selected.
Element side_select(const Side& side, const std::vector<SbCompareEnv>& envs) {
  const Selection& sel = side.selection.get();
  std::vector<Element> options;
  options.push_back(option().key("none").value("").flag("selected", !sel)("— select environment —"));
  for (std::size_t i = 0; i < envs.size(); ++i)
    options.push_back(
        option().key(std::to_string(i)).value(std::to_string(i)).flag("selected", sel == i)(envs[i].label));
  return select()
      .cls("eg-select")
      .value(sel ? std::to_string(*sel) : std::string())
      .on_change([s = side.selection](const Event& e) { s.set(parse_index(e.value)); })(std::move(options));
}

// The content of one namespace cell: a dash when the queue is absent, else a check mark with the
// settings in its tooltip, plus a lock when sessions are required.
std::vector<Element> sb_queue_cell(const SbQueueInfo* q) {
  std::vector<Element> out;
  if (!q) {
    out.push_back(span().cls("env-val-missing")("—"));
    return out;
  }
  Element mark =
      span()
          .cls("env-val-local")
          .title(fmt::format("status={}, maxSize={}MB, maxDelivery={}, session={}", q->status, q->maxSize,
                             q->maxDelivery, bool_text(q->requiresSession)))(q->requiresSession ? "✓ 🔒" : "✓");
  out.push_back(std::move(mark));
  const std::string counts = fmt::format("active: {}, DLQ: {}", q->msgCount, q->dlq);
  // At most one badge is drawn, and dead letters win: with 5 active and 2 dead-lettered messages
  // the cell shows 💀2, and the active count appears in the tooltip, "active: 5, DLQ: 2".
  if (q->dlq > 0) out.push_back(span().cls("sb-msg-badge sb-dlq").title(counts)(fmt::format("💀{}", q->dlq)));
  else if (q->msgCount > 0) out.push_back(span().cls("sb-msg-badge").title(counts)(fmt::format("📨{}", q->msgCount)));
  return out;
}

// One sub-row per differing setting. The empty cell after the label fills the Local column, which
// has no settings to show, and keeps the values under their own side. Keys join queue name and
// label, so they stay distinct from the key of the queue's own row.
std::vector<Element> sb_property_rows(const std::string& name, const SbQueueInfo& l, const SbQueueInfo& r,
                                      const SbRowFacts& f) {
  std::vector<Element> rows;
  for (const auto& [label, left, right] : sb_differing_properties(l, r)) {
    Element row = tr().key(name + "::" + label)
                      .cls("env-compare-row sb-prop-row")(
                          td().cls("env-col-key sb-prop-key")(fmt::format("  └ {}", label)), td().cls("env-col-val"));
    if (f.left_loaded) row.children(td().cls("env-col-val")(span().cls("env-val-differs")(left)));
    if (f.right_loaded) row.children(td().cls("env-col-val")(span().cls("env-val-differs")(right)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Appends the queue's row and then its property rows, so that they stand directly beneath it. A
// side that isn't loaded gets no cell, matching the header, which leaves out its column under the
// same flags.
void sb_compare_row(std::vector<Element>& body, const std::string& name, const SbRowFacts& f) {
  Element row = tr().key(name).cls(sb_row_marked(f) ? "env-compare-row has-diff" : "env-compare-row")(
      td().cls("env-col-key")(name),
      td().cls("env-col-val")(f.in_local ? span().cls("env-val-local")("✓") : span().cls("env-val-missing")("—")));
  if (f.left_loaded) row.children(td().cls("env-col-val")(sb_queue_cell(f.left)));
  if (f.right_loaded) row.children(td().cls("env-col-val")(sb_queue_cell(f.right)));
  body.push_back(std::move(row));
  if (f.left && f.right && sb_queue_settings_differ(*f.left, *f.right))
    for (auto& p : sb_property_rows(name, *f.left, *f.right, f)) body.push_back(std::move(p));
}

// Indexes a loaded list by name; the other states give an empty map. The pointers refer into the
// state's own vector, so the map must not outlive that state. If a name occurs twice, emplace
// keeps the first.
QueueMap queue_map(const SbFetchState& s) {
  QueueMap out;
  if (const auto* loaded = std::get_if<SbLoaded>(&s))
    for (const auto& q : loaded->queues) out.emplace(q.name, &q);
  return out;
}

std::string side_label(const Selection& sel, const std::vector<SbCompareEnv>& envs, const char* fallback) {
  return sel && *sel < envs.size() ? envs[*sel].label : std::string(fallback);
}

}  // namespace

// Workspaces linked to the same namespace give one entry, since each candidate is compared with
// those already collected. The comparison uses the short name, so a link holding "bus.example" and
// one holding "bus" count as the same within one group and subscription; in group "rg-a" both are
// labelled "rg-a / bus".
std::vector<SbCompareEnv> list_sb_compare_envs() {
  const AppConfig cfg = load_app_config();
  std::vector<SbCompareEnv> envs;
  for (const auto& [_, link] : cfg.workspace_links) {
    if (!link.sb_namespace) continue;
    const std::string ns(sb_namespace_short_name(*link.sb_namespace));
    const bool seen = std::any_of(envs.begin(), envs.end(), [&](const SbCompareEnv& e) {
      return e.subscription_id == link.subscription_id && e.resource_group == link.resource_group && e.namespace_ == ns;
    });
    if (seen) continue;
    envs.push_back({fmt::format("{} / {}", link.resource_group, ns), link.subscription_id, link.resource_group, ns});
  }
  // Labels leave out the subscription, so two entries may share one; the stable sort then keeps
  // them in the order of the links.
  std::stable_sort(envs.begin(), envs.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  return envs;
}

// Compares the same seven fields that sb_differing_properties lists. A setting added to one must
// be added to the other, or a row could be marked without a sub-row that says why.
bool sb_queue_settings_differ(const SbQueueInfo& a, const SbQueueInfo& b) {
  return a.requiresSession != b.requiresSession || a.maxDelivery != b.maxDelivery || a.maxSize != b.maxSize ||
         a.lockDuration != b.lockDuration || a.defaultTtl != b.defaultTtl || a.autoDelete != b.autoDelete ||
         a.status != b.status;
}

std::vector<std::tuple<std::string, std::string, std::string>> sb_differing_properties(const SbQueueInfo& a,
                                                                                       const SbQueueInfo& b) {
  const std::tuple<std::string, std::string, std::string> all[] = {
      {"maxDelivery", std::to_string(a.maxDelivery), std::to_string(b.maxDelivery)},
      {"requiresSession", bool_text(a.requiresSession), bool_text(b.requiresSession)},
      {"maxSize (MB)", std::to_string(a.maxSize), std::to_string(b.maxSize)},
      {"lockDuration", a.lockDuration, b.lockDuration},
      {"defaultTTL", a.defaultTtl, b.defaultTtl},
      {"autoDelete", a.autoDelete, b.autoDelete},
      {"status", a.status, b.status},
  };
  // With maxDelivery 10 against 5 and the rest equal, the result is the single entry
  // ("maxDelivery", "10", "5").
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& p : all)
    if (std::get<1>(p) != std::get<2>(p)) out.push_back(p);
  return out;
}

// The name filter applies first, in both modes; "ORD" lets "orders-in" through, and an empty
// filter passes every name.
bool sb_row_visible(const std::string& name, const SbRowFacts& f, const std::string& filter, bool differences_only) {
  if (!filter.empty() && !contains(to_lower_unicode(name), to_lower_unicode(filter))) return false;
  if (!differences_only) return true;
  const bool in_left = f.left != nullptr;
  const bool in_right = f.right != nullptr;
  // With one side loaded, the project's own queues are the other half of the comparison. With
  // neither loaded this returns false, so differences-only hides every row.
  if (!f.left_loaded) return f.right_loaded && in_right != f.in_local;
  if (!f.right_loaded) return in_left != f.in_local;
  // Once both sides are loaded they are compared with each other, and the Local column no longer
  // counts, unlike in sb_row_marked.
  return in_left != in_right || (in_left && in_right && sb_queue_settings_differ(*f.left, *f.right));
}

// A side that isn't loaded takes no part: its null pointer means "unknown", not "absent", hence
// the loaded flags. The settings test needs none, as both pointers are set just for loaded sides.
// Example: with both loaded, a local queue found on the left but not on the right is marked.
bool sb_row_marked(const SbRowFacts& f) {
  const bool in_left = f.left != nullptr;
  const bool in_right = f.right != nullptr;
  return (f.left_loaded && f.right_loaded && in_left != in_right) ||
         (in_left && in_right && sb_queue_settings_differ(*f.left, *f.right)) ||
         (f.left_loaded && in_left != f.in_local) || (f.right_loaded && in_right != f.in_local);
}

Element SbComparePanel(Scope& cx, const SbComparePanelProps& props) {
  // Read once, when the tab opens: neither the links nor the project are watched.
  auto fixed = cx.use_hook<std::shared_ptr<const Fixed>>([&] {
    auto f = std::make_shared<Fixed>();
    f->envs = list_sb_compare_envs();
    for (const auto& r : scan_sb_queue_refs(props.workspace_dir).second) f->local.insert(r.queue);
    return std::shared_ptr<const Fixed>(std::move(f));
  });
  const Side left{cx.use_signal(Selection()), cx.use_signal(SbFetchState(SbIdle{})),
                  cx.use_hook<std::shared_ptr<std::uint64_t>>([] { return std::make_shared<std::uint64_t>(0); })};
  const Side right{cx.use_signal(Selection()), cx.use_signal(SbFetchState(SbIdle{})),
                   cx.use_hook<std::shared_ptr<std::uint64_t>>([] { return std::make_shared<std::uint64_t>(0); })};
  auto filter_text = cx.use_signal(std::string());
  auto differences_only = cx.use_signal(false);
  watch_side(cx, left, fixed);
  watch_side(cx, right, fixed);

  const SbFetchState& ls = left.state.get();
  const SbFetchState& rs = right.state.get();
  const std::string& filter = filter_text.get();
  const bool diff_only = differences_only.get();
  // The maps point into ls and rs, and the row facts point there in turn, so the rows are built
  // within this render.
  const QueueMap lq = queue_map(ls);
  const QueueMap rq = queue_map(rs);
  const bool left_loaded = std::holds_alternative<SbLoaded>(ls);
  const bool right_loaded = std::holds_alternative<SbLoaded>(rs);

  // Starting from the project's queues means they are listed even before a side is loaded. The set
  // keeps each name once, in byte order.
  std::set<std::string> names = fixed->local;
  for (const auto& [n, _] : lq) names.insert(n);
  for (const auto& [n, _] : rq) names.insert(n);
  std::vector<Element> body;
  for (const auto& name : names) {
    SbRowFacts f{.left_loaded = left_loaded, .right_loaded = right_loaded, .in_local = fixed->local.contains(name)};
    if (auto it = lq.find(name); it != lq.end()) f.left = it->second;
    if (auto it = rq.find(name); it != rq.end()) f.right = it->second;
    if (sb_row_visible(name, f, filter, diff_only)) sb_compare_row(body, name, f);
  }

  Element panel = div().cls("eg-panel")(div().key("bar").cls("eg-compare-bar")(
      span().style("font-weight:600; margin-right:8px;")("Compare Service Bus queues"), side_select(left, fixed->envs),
      span().style("opacity:.5;")("vs"), side_select(right, fixed->envs), span().style("flex:1"),
      input()
          .cls("env-filter-input")
          .attr("type", "text")
          .attr("placeholder", "Filter queues...")
          .value(filter)
          .on_input([filter_text](const Event& e) { filter_text.set(e.value); }),
      label().cls("env-diff-toggle")(
          input().attr("type", "checkbox").flag("checked", diff_only).on_change([differences_only] {
            differences_only.set(!differences_only.peek());
          }),
          " Differences only")));
  if (std::holds_alternative<SbLoading>(ls) || std::holds_alternative<SbLoading>(rs))
    panel.children(div().key("loading").cls("eg-loading")("Loading queues..."));
  if (const auto* failed = std::get_if<SbFailed>(&ls))
    panel.children(div().key("left-error").cls("az-error")(fmt::format("Left: {}", failed->text)));
  if (const auto* failed = std::get_if<SbFailed>(&rs))
    panel.children(div().key("right-error").cls("az-error")(fmt::format("Right: {}", failed->text)));
  if (!body.empty()) {
    Element head = tr()(th().cls("env-th-key")("Queue"), th().cls("env-th-val")("Local"));
    if (left_loaded) head.children(th().cls("env-th-val")(side_label(left.selection.get(), fixed->envs, "Left")));
    if (right_loaded) head.children(th().cls("env-th-val")(side_label(right.selection.get(), fixed->envs, "Right")));
    panel.children(table().key("table").cls("env-compare-table")(thead()(std::move(head)), tbody()(std::move(body))));
  } else {
    // The prompt comes first because without a loaded side nothing has been compared, and the "No
    // differences" text would claim a result.
    const char* note = !(left_loaded || right_loaded) ? "Select two environments above to compare Service Bus queues."
                       : diff_only                    ? "No differences found — all queues match."
                                                      : "No queues found.";
    panel.children(div().key("empty").cls("env-compare-empty")(note));
  }
  return panel;
}

}  // namespace corvane::screens
