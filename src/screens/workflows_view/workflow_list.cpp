#include "screens/workflows_view/workflow_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "components/tooltip/tooltip.h"
#include "core/text.h"
#include "ui/virtual_list.h"

namespace corvane::screens {

using namespace ui;

namespace {

// A row of one line: 5 px padding above and below.
constexpr int kWorkflowRowHeight = 31;

struct KindInfo {
  std::string_view icon;
  std::string_view label;
};

constexpr std::array<KindInfo, kTriggerKindCount> kKinds = {{
    {"⏱", "Recurrence"},
    {"🌐", "HTTP / Request"},
    {"📨", "Service Bus"},
    {"📦", "Blob Storage"},
    {"⚡", "Event Grid"},
    {"🌌", "Cosmos DB"},
    {"🗄", "SQL"},
    {"📂", "SFTP"},
    {"🔌", "API Connection"},
    {"❓", "Unknown trigger"},
}};

constexpr const char* kMsiTitle =
    "Trigger uses Managed Identity auth against Azurite — trigger will never fire locally. Fix: change "
    "connections.json to parameterSetName: connectionString and add <Name>_connectionString = "
    "UseDevelopmentStorage=true";

template <class V>
const V* lookup(const NameMap<V>& m, const std::string& name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

bool passes_filter(const WorkflowItem& w, const WorkflowFilter& filter) {
  switch (filter.tag) {
    case WorkflowFilter::Tag::All: return true;
    case WorkflowFilter::Tag::Kind:
      return w.healthy && trigger_kind(w.trigger_type, w.service_provider_id) == filter.kind;
    case WorkflowFilter::Tag::Unhealthy: return !w.healthy;
  }
  return true;
}

// Indices into props.workflows of the visible rows, in display order.
std::vector<std::size_t> visible_rows(const WorkflowListProps& props, std::string_view search,
                                      const WorkflowFilter& filter) {
  const std::string lowered = to_lower_unicode(search);
  const auto terms = split_whitespace(lowered);
  struct Row {
    std::size_t index;
    bool running;
    std::uint64_t triggered;
    std::string name;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < props.workflows.size(); ++i) {
    const WorkflowItem& w = props.workflows[i];
    if (!passes_filter(w, filter)) continue;
    std::string name = to_lower_unicode(w.name);
    if (!terms.empty() &&
        std::none_of(terms.begin(), terms.end(), [&](std::string_view t) { return contains(name, t); }))
      continue;
    const std::uint64_t* t = lookup(props.last_triggered, w.name);
    rows.push_back({i, props.running.contains(w.name), t ? *t : 0, std::move(name)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.running != b.running) return a.running;
    if (a.triggered != b.triggered) return a.triggered > b.triggered;
    return a.name < b.name;
  });
  std::vector<std::size_t> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.index);
  return out;
}

Element filter_button(const Signal<WorkflowFilter>& filter, const WorkflowFilter& choice, std::string_view icon,
                      std::string tip, std::string key) {
  const bool active = filter.get() == choice;
  return components::tooltip(std::move(tip), "bottom",
                             button().cls(active ? "btn-filter active" : "btn-filter").on_click([filter, choice] {
                               filter.set(choice);
                             })(std::string(icon)))
      .key(std::move(key));
}

Element workflow_row(const WorkflowListProps& props, const WorkflowItem& w) {
  const TriggerKind k = trigger_kind(w.trigger_type, w.service_provider_id);
  const bool selected = props.selected && *props.selected == w.name;
  Element row = div().key(w.name).cls(selected ? "workflow-item selected" : "workflow-item");
  row.on_click([on_select = props.on_select, name = w.name] { on_select(name); });
  row.children(span().cls(w.healthy ? "wf-dot healthy" : "wf-dot unhealthy"),
               span().cls("wf-trigger-icon").title(trigger_kind_label(k))(std::string(trigger_kind_icon(k))));
  if (const auto* list = lookup(props.connectors, w.name); list && !list->empty()) {
    std::vector<Element> icons;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const WorkflowConnector c = (*list)[i];
      icons.push_back(components::tooltip(std::string(connector_tooltip(c)), "right",
                                          span().cls("wf-conn-icon")(std::string(connector_icon(c))))
                          .key(std::to_string(i)));
    }
    row.children(span().cls("wf-connectors")(std::move(icons)));
  }
  // A long name is cut by the list's width; its title holds all of it.
  row.children(span().cls(w.disabled ? "workflow-name disabled" : "workflow-name").title(w.name)(w.name));
  if (props.uses_sql.contains(w.name)) row.children(span().cls("wf-sql-icon").title("Uses SQL connection"));
  if (props.msi_trigger.contains(w.name)) row.children(span().cls("wf-msi-warn").title(kMsiTitle)("⚠ MSI"));
  if (props.running.contains(w.name)) {
    row.children(span().cls("wf-spinner").title("Running…"));
  } else if (props.with_runs.contains(w.name)) {
    row.children(span().cls("wf-trace-dot").title("Has run history — click to view"));
  }
  const std::string run_title = run_refusal(w).value_or("Run workflow");
  // The button's own handler takes the click, so it never reaches the row's.
  row.children(button()
                   .cls("btn btn-run btn-small")
                   .disabled(!w.healthy || w.disabled)
                   .title(run_title)
                   .on_click([on_run = props.on_run, req = WorkflowRunRequest{w.name, w.trigger_name, w.trigger_type}] {
                     on_run(req);
                   })("▶"));
  return row;
}

}  // namespace

TriggerKind trigger_kind(std::string_view trigger_type, const std::optional<std::string>& service_provider_id) {
  const std::string t = to_lower_ascii(trigger_type);
  const std::string p = to_lower_ascii(service_provider_id.value_or(""));
  if (t == "schedule" || t == "recurrence") return TriggerKind::Recurrence;
  if (t == "http" || t == "request") return TriggerKind::Http;
  if (t == "servicebustrigger") return TriggerKind::ServiceBus;
  if (t == "blob") return TriggerKind::BlobStorage;
  if (t == "apiconnection") return TriggerKind::ApiConnection;
  if (t == "serviceprovider") {
    if (contains(p, "servicebus")) return TriggerKind::ServiceBus;
    if (contains(p, "azureblob") || contains(p, "/blob")) return TriggerKind::BlobStorage;
    if (contains(p, "eventgrid")) return TriggerKind::EventGrid;
    if (contains(p, "documentdb") || contains(p, "cosmos")) return TriggerKind::CosmosDb;
    if (contains(p, "/sql")) return TriggerKind::Sql;
    if (contains(p, "sftp")) return TriggerKind::Sftp;
  }
  return TriggerKind::Unknown;
}

std::string_view trigger_kind_icon(TriggerKind k) { return kKinds[static_cast<std::size_t>(k)].icon; }
std::string_view trigger_kind_label(TriggerKind k) { return kKinds[static_cast<std::size_t>(k)].label; }

std::string_view connector_icon(WorkflowConnector c) {
  switch (c) {
    case WorkflowConnector::ServiceBus: return "📨";
    case WorkflowConnector::BlobStorage: return "📦";
    case WorkflowConnector::CosmosDb: return "🌌";
    case WorkflowConnector::Sql: return "🗄";
    case WorkflowConnector::Sftp: return "📂";
    case WorkflowConnector::EventGrid: return "⚡";
    case WorkflowConnector::HttpOutbound: return "🔗";
  }
  return "";
}

std::string_view connector_tooltip(WorkflowConnector c) {
  switch (c) {
    case WorkflowConnector::ServiceBus: return "Service Bus";
    case WorkflowConnector::BlobStorage: return "Blob Storage";
    case WorkflowConnector::CosmosDb: return "Cosmos DB";
    case WorkflowConnector::Sql: return "SQL";
    case WorkflowConnector::Sftp: return "SFTP";
    case WorkflowConnector::EventGrid: return "Event Grid";
    case WorkflowConnector::HttpOutbound: return "HTTP (outbound)";
  }
  return "";
}

std::vector<std::string> visible_workflow_names(const WorkflowListProps& props, std::string_view search,
                                                const WorkflowFilter& filter) {
  std::vector<std::string> names;
  for (std::size_t i : visible_rows(props, search, filter)) names.push_back(props.workflows[i].name);
  return names;
}

std::string workflow_list_title(const WorkflowFilter& filter, std::size_t visible, std::size_t total) {
  if (filter.tag == WorkflowFilter::Tag::All) return fmt::format("Workflows ({})", total);
  return fmt::format("Workflows ({}/{})", visible, total);
}

std::optional<std::string> arrow_key_target(std::string_view key, const std::vector<std::string>& visible,
                                            const std::optional<std::string>& selected) {
  if ((key != "ArrowDown" && key != "ArrowUp") || visible.empty()) return std::nullopt;
  std::optional<std::size_t> i;
  if (selected)
    if (auto it = std::find(visible.begin(), visible.end(), *selected); it != visible.end())
      i = static_cast<std::size_t>(it - visible.begin());
  if (key == "ArrowDown") return visible[i ? (*i + 1) % visible.size() : 0];
  return visible[(!i || *i == 0) ? visible.size() - 1 : *i - 1];
}

Element WorkflowList(Scope& cx, const WorkflowListProps& props) {
  auto search = cx.use_signal(std::string());
  auto filter = cx.use_signal(WorkflowFilter::all());

  std::array<std::size_t, kTriggerKindCount> counts{};
  std::size_t unhealthy = 0;
  for (const auto& w : props.workflows) {
    if (!w.healthy) {
      ++unhealthy;
      continue;
    }
    ++counts[static_cast<std::size_t>(trigger_kind(w.trigger_type, w.service_provider_id))];
  }
  const WorkflowFilter current = filter.get();
  const auto rows = visible_rows(props, search.get(), current);
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (std::size_t i : rows) names.push_back(props.workflows[i].name);

  std::vector<Element> buttons;
  for (std::size_t k = 0; k < kTriggerKindCount; ++k) {
    if (counts[k] == 0) continue;
    const auto kind = static_cast<TriggerKind>(k);
    buttons.push_back(filter_button(filter, WorkflowFilter::of_kind(kind), trigger_kind_icon(kind),
                                    fmt::format("{} ({})", trigger_kind_label(kind), counts[k]),
                                    fmt::format("kind-{}", k)));
  }
  if (unhealthy > 0)
    buttons.push_back(filter_button(filter, WorkflowFilter::unhealthy(), "🔴",
                                    fmt::format("Unhealthy / broken ({})", unhealthy), "unhealthy"));
  buttons.push_back(
      filter_button(filter, WorkflowFilter::all(), "·", fmt::format("All ({})", props.workflows.size()), "all"));

  // Only the rows in view are in the page; the search and the filters ran over all of them.
  VirtualListProps list;
  list.id = "workflow-list";
  list.row_height = kWorkflowRowHeight;
  list.fixed_rows = false;  // a row's tooltips reach outside it
  if (props.workflows.empty()) {
    list.count = 1;
    list.row = [](std::size_t) {
      return div().key("empty").cls("empty-state")("No workflows found.", br(), "Is func start running?");
    };
  } else if (rows.empty()) {
    list.count = 1;
    list.row = [](std::size_t) { return div().key("empty").cls("empty-state")("No match"); };
  } else {
    list.count = rows.size();
    // The list renders rows again as it scrolls, after this render's properties are gone.
    auto held = std::make_shared<const WorkflowListProps>(props);
    list.row = [held, rows](std::size_t at) { return workflow_row(*held, held->workflows[rows[at]]); };
    if (props.selected)
      if (auto it = std::find(names.begin(), names.end(), *props.selected); it != names.end())
        list.reveal = VirtualListProps::Reveal{static_cast<std::size_t>(it - names.begin()), *props.selected};
  }

  return div()
      .id("workflows")
      .attr("tabindex", "0")
      .on_keydown([names, selected = props.selected, on_select = props.on_select](const Event& e) {
        if (auto target = arrow_key_target(e.key, names, selected)) on_select(*target);
      })(div().id("wf-header")(div().id("wf-title-row")(h2()(workflow_list_title(current, rows.size(),
                                                                                 props.workflows.size())),
                                                        div().cls("wf-filter-group")(std::move(buttons))),
                               input()
                                   .id("wf-filter")
                                   .attr("placeholder", "Filter… (space = or, e.g. check tallmark)")
                                   .value(search.get())
                                   .on_input([search](const Event& e) { search.set(e.value); })),
         virtual_list(std::move(list)));
}

}  // namespace corvane::screens
