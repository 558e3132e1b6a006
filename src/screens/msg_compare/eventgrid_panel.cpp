#include "screens/msg_compare/eventgrid_panel.h"

#include <fmt/format.h>

#include <memory>

#include "screens/msg_compare/msg_text.h"
#include "core/text.h"
#include "runtime/blocking.h"
#include "services/app/app_config.h"
#include "services/azure_cli/az_words.h"
#include "services/project/run_readiness.h"

namespace corvane::screens {

using namespace ui;
namespace asio = boost::asio;
using rt::run_blocking;

namespace {

using Subscriptions = std::vector<EventSubscriptionInfo>;
using Detail = std::optional<std::pair<std::string, std::string>>;

// The link's coordinates as the latest render read them; the load effect uses these.
struct Coordinates {
  std::string subscription_id;
  std::string resource_group;
};

Coordinates read_coordinates(const std::string& workspace) {
  const AppConfig cfg = load_app_config();
  auto it = cfg.workspace_links.find(workspace);
  if (it == cfg.workspace_links.end()) return {};
  return {it->second.subscription_id, it->second.resource_group};
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

const EventSubscriptionInfo* first_named(const Subscriptions& subs, const std::string& name) {
  for (const auto& s : subs)
    if (s.name == name) return &s;
  return nullptr;
}

// An endpoint as shown: a key the URL may carry is hidden.
std::string shown(const std::string& endpoint) { return redact_secrets(endpoint); }

Element open_detail_on_click(Element e, Signal<Detail> detail, const EventSubscriptionInfo& s) {
  return std::move(e).on_click(
      [detail, header = s.name, value = shown(s.endpoint)] { detail.set(std::pair(header, value)); });
}

// --- the listing -------------------------------------------------------------------------

Element eg_subscription_row(const EventSubscriptionInfo& s, std::size_t index, const std::string& filter,
                            Signal<Detail> detail) {
  if (!filter.empty()) {
    bool match = contains(to_lower_unicode(s.name), filter) || contains(to_lower_unicode(s.endpoint), filter);
    for (const auto& t : s.included_event_types) match = match || contains(to_lower_unicode(t), filter);
    if (!match) return Element();
  }
  const std::string filters = s.filters.empty() ? std::string("—") : eg_filter_lines(s, "\n");
  const std::string endpoint = shown(s.endpoint);
  return tr().key(fmt::format("{}:{}", index, s.name))(
      td()(s.name), td().cls("eg-events")(join(s.included_event_types, ", ")),
      td().cls("eg-filters").title(filters)(pre().style("margin:0;white-space:pre-wrap;font-size:11px")(filters)),
      open_detail_on_click(td().cls("eg-endpoint").title(endpoint)(cut_bytes_on_char(endpoint, 60)), detail, s),
      td().cls(s.provisioning_state == "Succeeded" ? "eg-state-ok" : "eg-state-warn")(s.provisioning_state));
}

Element eg_subscription_table(const Subscriptions& subs, const std::string& filter, Signal<Detail> detail) {
  if (subs.empty()) return div().cls("eg-empty")("No event subscriptions");
  std::vector<Element> rows;
  for (std::size_t i = 0; i < subs.size(); ++i) rows.push_back(eg_subscription_row(subs[i], i, filter, detail));
  return table().cls("eg-table")(
      thead()(tr()(th()("Subscription"), th()("Event Types"), th()("Filters"), th()("Endpoint"), th()("State"))),
      tbody()(std::move(rows)));
}

Element eg_topic_block(const EventGridTopic& t, const Subscriptions& subs, std::size_t index, const std::string& filter,
                       Signal<Detail> detail) {
  if (!filter.empty() && !contains(to_lower_unicode(t.name), filter) &&
      !contains(to_lower_unicode(t.resource_group), filter))
    return Element();
  return div()
      .key(fmt::format("topic:{}:{}", index, t.name))
      .cls("eg-topic-block")(
          div().cls("eg-topic-name")(fmt::format("📂 {}", t.name),
                                     span().cls("eg-topic-type")(fmt::format(" {} · {}", t.input_schema, t.location))),
          div().cls("eg-topic-rg")(t.resource_group),
          div().cls("eg-topic-source")("Endpoint: ", span().cls("eg-endpoint-inline")(shown(t.endpoint))),
          eg_subscription_table(subs, filter, detail));
}

Element eg_system_topic_block(const EventGridSystemTopic& t, const Subscriptions& subs, std::size_t index,
                              const std::string& filter, Signal<Detail> detail) {
  return div()
      .key(fmt::format("system:{}:{}", index, t.name))
      .cls("eg-topic-block")(
          div().cls("eg-topic-name")(fmt::format("📂 {}", t.name),
                                     span().cls("eg-topic-type")(fmt::format(" ({})", t.topic_type))),
          div().cls("eg-topic-source")(fmt::format("Source: {}", t.source)),
          eg_subscription_table(subs, filter, detail));
}

std::vector<Element> eg_listing(const EventGridConfig& config, const std::string& filter, Signal<Detail> detail) {
  std::vector<Element> out;
  out.push_back(
      div()
          .key("topics-label")
          .cls("eg-section-label")("Topics", span().cls("eg-count")(fmt::format(" ({})", config.topics.size()))));
  if (config.topics.empty())
    out.push_back(div().key("topics-empty").cls("eg-empty")("No custom topics in this subscription"));
  for (std::size_t i = 0; i < config.topics.size(); ++i)
    out.push_back(eg_topic_block(config.topics[i].first, config.topics[i].second, i, filter, detail));
  out.push_back(div()
                    .key("system-label")
                    .cls("eg-section-label")
                    .style("margin-top: 16px")(
                        "System Topics", span().cls("eg-count")(fmt::format(" ({})", config.system_topics.size()))));
  if (config.system_topics.empty())
    out.push_back(div().key("system-empty").cls("eg-empty")("No system topics in this resource group"));
  for (std::size_t i = 0; i < config.system_topics.size(); ++i)
    out.push_back(
        eg_system_topic_block(config.system_topics[i].first, config.system_topics[i].second, i, filter, detail));
  return out;
}

// --- the comparison ----------------------------------------------------------------------

Element eg_compare_cell(const EventSubscriptionInfo* s, Signal<Detail> detail) {
  if (!s) return span().cls("eg-compare-missing")("—");
  Element cell = div().cls("eg-compare-cell");
  if (auto events = join(s->included_event_types, ", "); !events.empty())
    cell.children(div().cls("eg-compare-events")(events));
  if (auto filters = eg_filter_lines(*s, " | "); !filters.empty())
    cell.children(div().cls("eg-compare-filters")(filters));
  const std::string endpoint = shown(s->endpoint);
  cell.children(
      open_detail_on_click(div().cls("eg-endpoint").title(endpoint)(cut_bytes_on_char(endpoint, 50)), detail, *s));
  return cell;
}

Element eg_compare_grid(const std::pair<EventGridTopic, Subscriptions>& left,
                        const std::pair<EventGridTopic, Subscriptions>& right, Signal<Detail> detail) {
  std::vector<Element> cells;
  cells.push_back(div().key("head").cls("eg-compare-col-header"));
  cells.push_back(div()
                      .key("head-left")
                      .cls("eg-compare-col-header eg-compare-left")(
                          fmt::format("📂 {}", left.first.name), div().cls("eg-topic-rg")(left.first.resource_group)));
  cells.push_back(div()
                      .key("head-right")
                      .cls("eg-compare-col-header eg-compare-right")(
                          fmt::format("📂 {}", right.first.name), div().cls("eg-topic-rg")(right.first.resource_group)));
  for (const auto& name : eg_compare_names(left.second, right.second)) {
    const auto* l = first_named(left.second, name);
    const auto* r = first_named(right.second, name);
    const std::string row = eg_subscription_differs(l, r) ? "eg-compare-row eg-compare-diff" : "eg-compare-row";
    cells.push_back(div().key("n:" + name).cls(row + " eg-compare-name")(name));
    cells.push_back(div().key("l:" + name).cls(row)(eg_compare_cell(l, detail)));
    cells.push_back(div().key("r:" + name).cls(row)(eg_compare_cell(r, detail)));
  }
  return div().cls("eg-compare-panel")(div().cls("eg-compare-grid")(std::move(cells)));
}

std::optional<std::size_t> parse_index(const std::string& v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

Element topic_picker(Signal<std::optional<std::size_t>> selection, const EventGridConfig* config,
                     const char* first_text) {
  const auto& sel = selection.get();
  const std::string value = sel ? std::to_string(*sel) : std::string();
  std::vector<Element> options;
  options.push_back(option().key("none").value("").flag("selected", !sel)(first_text));
  if (config)
    for (std::size_t i = 0; i < config->topics.size(); ++i) {
      const auto& t = config->topics[i].first;
      options.push_back(option()
                            .key(std::to_string(i))
                            .value(std::to_string(i))
                            .flag("selected", sel == i)(fmt::format("{} — {}", t.name, t.resource_group)));
    }
  return select().cls("eg-select").value(value).on_change([selection](const Event& e) {
    selection.set(parse_index(e.value));
  })(std::move(options));
}

Element detail_overlay(const std::pair<std::string, std::string>& d, Signal<Detail> detail) {
  return div()
      .cls("env-detail-overlay")
      .attr("tabindex", "-1")
      .on_click([detail] { detail.set(std::nullopt); })
      .on_keydown([detail](const Event& e) {
        if (e.key == "Escape") detail.set(std::nullopt);
      })(div()
             .cls("env-detail-box")
             .attr("role", "dialog")
             .attr("aria-modal", "true")
             .on_click([] {})(div().cls("env-detail-header")(d.first), pre().cls("env-detail-value")(d.second),
                              div().cls("env-detail-hint")("Esc or click outside to close")));
}

}  // namespace

std::vector<std::string> eg_compare_names(const Subscriptions& left, const Subscriptions& right) {
  std::vector<std::string> names;
  auto add = [&](const Subscriptions& subs) {
    for (const auto& s : subs)
      if (std::find(names.begin(), names.end(), s.name) == names.end()) names.push_back(s.name);
  };
  add(left);
  add(right);
  return names;
}

bool eg_subscription_differs(const EventSubscriptionInfo* left, const EventSubscriptionInfo* right) {
  if (!left || !right) return true;
  return left->included_event_types != right->included_event_types || left->filters != right->filters ||
         left->endpoint != right->endpoint;
}

std::string eg_filter_lines(const EventSubscriptionInfo& s, std::string_view sep) {
  std::vector<std::string> lines;
  // A null check has no value to show.
  for (const auto& [label, value] : s.filters)
    lines.push_back(value.empty() ? label : fmt::format("{}: {}", label, value));
  return join(lines, sep);
}

Element EventGridPanel(Scope& cx, const EventGridPanelProps& props) {
  auto loading = cx.use_signal(false);
  auto load_error = cx.use_signal(std::optional<std::string>());
  auto eg_config = cx.use_signal(std::optional<EventGridConfig>());
  auto filter_text = cx.use_signal(std::string());
  auto detail = cx.use_signal(Detail());
  auto refresh_count = cx.use_signal(std::uint32_t{0});
  auto left_topic = cx.use_signal(std::optional<std::size_t>());
  auto right_topic = cx.use_signal(std::optional<std::size_t>());
  auto coords = cx.use_hook<std::shared_ptr<Coordinates>>([] { return std::make_shared<Coordinates>(); });

  // The link is read anew on every render (a Refresh renders again too): the Local
  // Settings tab may have changed it.
  refresh_count.get();
  *coords = read_coordinates(props.workspace_dir);

  Scope* scope = &cx;
  cx.use_effect([scope, coords, workspace = props.workspace_dir, refresh_count, loading, load_error, eg_config] {
    refresh_count.get();
    untracked([&] {
      // Whichever of this run and the render a Refresh causes comes first, the load
      // asks for the link as it is now.
      *coords = read_coordinates(workspace);
      if (coords->subscription_id.empty() || coords->resource_group.empty()) return;
      loading.set(true);
      load_error.set(std::nullopt);
      scope->spawn([sub = coords->subscription_id, rg = coords->resource_group, loading, load_error,
                    eg_config]() -> asio::awaitable<void> {
        // Named first: a temporary lambda inside the co_await is destroyed twice by g++ 12.
        auto job = [sub, rg] { return fetch_event_grid_config(sub, rg); };
        auto ran = co_await run_blocking(std::move(job));
        if (!ran) {
          load_error.set("Task failed");
        } else if (!*ran) {
          const AzCliError& e = ran->error();
          load_error.set(e.is_not_logged_in() ? az_sign_in_words(e, "↻ Refresh") : redact_secrets(e.message));
        } else {
          eg_config.set(std::move(**ran));
          load_error.set(std::nullopt);
        }
        loading.set(false);
      });
    });
  });

  const bool is_loading = loading.get();
  const std::string& filter = filter_text.get();
  const std::string lower_filter = to_lower_unicode(filter);
  const auto& config = eg_config.get();
  const auto& left = left_topic.get();
  const auto& right = right_topic.get();
  const auto& error = load_error.get();
  const auto& open_detail = detail.get();

  Element header = div().cls("eg-header")(div().style("display:flex;gap:8px;align-items:center;flex-wrap:wrap")(
      h3().style("margin:0")("⚡ Event Grid"),
      button().cls("btn btn-small").title("Refresh").disabled(is_loading).on_click([refresh_count] {
        refresh_count.set(refresh_count.peek() + 1);
      })(is_loading ? "↻ Loading…" : "↻ Refresh"),
      input().cls("eg-filter").attr("placeholder", "Filter…").value(filter).on_input([filter_text](const Event& e) {
        filter_text.set(e.value);
      })));
  if (coords->subscription_id.empty() || coords->resource_group.empty())
    header.children(div().cls("eg-hint")("Configure Subscription ID and Resource Group in Local Settings tab first."));

  Element panel = div().cls("eg-panel")(std::move(header));
  if (config && config->topics.size() >= 2) {
    panel.children(div()
                       .key("compare-bar")
                       .cls("eg-compare-bar")(span().cls("eg-compare-label")("Compare"),
                                              topic_picker(left_topic, &*config, "— select left —"),
                                              span().cls("eg-compare-vs")("↔"),
                                              topic_picker(right_topic, &*config, "— select right —")));
  }
  if (config && left && right && *left != *right && *left < config->topics.size() && *right < config->topics.size())
    panel.children(eg_compare_grid(config->topics[*left], config->topics[*right], detail).key("compare-grid"));
  if (error) panel.children(div().key("error").cls("settings-status error")(*error));
  if (is_loading && !config) panel.children(div().key("fetching").cls("eg-empty")("Fetching Event Grid topics…"));
  if (config) panel.children(eg_listing(*config, lower_filter, detail));
  if (open_detail) panel.children(detail_overlay(*open_detail, detail).key("detail"));
  return panel;
}

}  // namespace corvane::screens
