/*
 * Draws a workspace's workflows as a graph, with chips to pick a chain and a popover to hide
 * nodes. Control runs in a fixed order: the stored choices are read first, `prefs_loaded` then
 * releases the build and the saves, and a finished graph releases the drawing. Each step is an
 * effect that spawns a task, and the slow part of the task runs on the blocking pool. The tasks
 * share the panel's signals, a `PendingSave` and a draw counter, which keep late results from
 * replacing newer ones. The panel renders the controls, while the SVG content is left to the
 * script that `draw_graph` sends to the page.
 */
#include "screens/graph_panel/graph_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "screens/screen_tasks.h"
#include "services/app/graph_prefs.h"
#include "services/graph/graph_view.h"

namespace corvane::screens {

using namespace ui;

namespace {

// With 12 chains the row shows 10 chips and "+2 more"; with exactly 10 it shows them all and no
// such button.
constexpr std::size_t kChipsShown = 10;

// `Building` and `NoGraph` carry no data, so `data` may be dereferenced only after `kind` has been
// checked.
struct GraphState {
  enum class Kind : std::uint8_t { Building, NoGraph, Ready };
  Kind kind = Kind::Building;
  std::shared_ptr<const GraphData> data;  // set when Ready
  // A new build result is a new graph even when its contents are equal: it is drawn again.
  bool operator==(const GraphState& o) const { return kind == o.kind && data == o.data; }
};

// Passed by value into tasks and helpers: the copies hold the same signals, so a value set in a
// task reaches the panel.
struct PanelState {
  Signal<bool> prefs_loaded;
  Signal<GraphState> graph;
  // Either `kAllChains` or the name of a chain, matched by text against the chips.
  Signal<std::string> selected_chain;
  Signal<bool> show_all_chains;
  // Holds what is hidden, not what is shown, so a node that first appears after a re-scan is
  // visible.
  Signal<std::set<std::string>> excluded_nodes;
  Signal<bool> filter_open;
  Signal<std::string> node_search;
  // The number itself is not used; changing it makes the build effect run again.
  Signal<std::uint32_t> rescan_count;
};

// Works byte by byte, for the node search. The `unsigned char` parameter matters, as
// `std::tolower` is undefined for the negative values a plain `char` can have.
std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The text on a selected chip or an active button, which sits on the accent colour.
std::string_view on_accent(bool light) { return light ? "#fff" : "#0d1117"; }

// The choices are set before `prefs_loaded`, because that flag lets the build and save effects go
// ahead and they must find the stored values in place.
rt::awaitable<void> load_prefs(PanelState st, std::string workspace) {
  auto job = [workspace] { return graph_prefs_for_workspace(load_app_config(), workspace); };
  auto prefs = co_await run_blocking(std::move(job));
  if (prefs) {
    st.selected_chain.set(selected_chain_text(*prefs));
    st.excluded_nodes.set(prefs->excluded_nodes);
  }
  // Set after a failed read as well; otherwise the build would not start and the panel would stay
  // at "Loading graph…".
  st.prefs_loaded.set(true);
}

// The result is shared and const, so a drawing job on the pool can keep reading a graph while the
// panel renders it or has already replaced it.
rt::awaitable<void> build_graph(PanelState st, std::string workspace) {
  auto job = [workspace] {
    std::optional<GraphData> g = build_chain_graph(std::filesystem::path(workspace));
    return g ? std::make_shared<const GraphData>(std::move(*g)) : std::shared_ptr<const GraphData>();
  };
  auto built = co_await run_blocking(std::move(job));
  // Two things can be absent: `built` when the job gave no result, and the pointer inside it when
  // the workspace yields no graph. Both end as `NoGraph`.
  if (built && *built) {
    st.graph.set(GraphState{GraphState::Kind::Ready, std::move(*built)});
  } else {
    st.graph.set(GraphState{GraphState::Kind::NoGraph, nullptr});
  }
}

// The newest choices of one panel. Saves may overlap on the blocking pool; each writes
// the newest choices under the lock, so the one that runs last never stores older ones.
struct PendingSave {
  // Separate from `lock` so that a slow write to the file does not hold up the UI thread, which
  // takes just `lock`.
  std::mutex saving;  // held by the save that runs; the UI thread never waits for it
  std::mutex lock;    // guards the two members
  std::string selected;
  std::set<std::string> excluded;
};

// The job takes the choices from `pending` when it runs, not when it was spawned. If chain A and
// then chain B are picked and the first job is late, it finds B already there and writes B, so the
// order of the two jobs makes no difference.
rt::awaitable<void> save_prefs(std::string workspace, std::shared_ptr<PendingSave> pending) {
  auto job = [workspace, pending] {
    // Held until the write is done, so two saves of this panel can't overlap in the file.
    std::lock_guard<std::mutex> one_at_a_time(pending->saving);
    std::string selected;
    std::set<std::string> excluded;
    {
      // Held just long enough to copy both members together; the block ends before the write
      // begins.
      std::lock_guard<std::mutex> hold(pending->lock);
      selected = pending->selected;
      excluded = pending->excluded;
    }
    save_graph_prefs(workspace, selected, excluded);
  };
  co_await run_blocking(std::move(job));  // a failed save is not reported; the next change tries again
}

// Drawings are made on the pool side by side; only the newest one asked for reaches the
// page, so a slow older drawing never replaces a newer one.
rt::awaitable<void> draw_graph(GraphDrawState state, std::shared_ptr<std::uint64_t> latest) {
  // The number is taken before the wait. If drawing 4 finishes after drawing 5 was asked for, the
  // counter reads 5, and 4 ends without touching the page. The counter needs no lock, since the
  // pool job does not use it.
  const std::uint64_t mine = ++*latest;
  auto job = [state] { return render_graph_view(state); };
  auto script = co_await run_blocking(std::move(job));
  if (*latest != mine) co_return;
  // A drawing that failed sends an empty script, which leaves the page as it is.
  run_script(script ? std::move(*script) : std::string());
}

// Stands in for the whole panel and uses the same id, so it fills the same place in the layout. It
// contains no SVG, so there is nothing to draw into while it shows.
Element centred_note(const GraphPalette& p, std::string_view text) {
  return div()
      .id("graph-panel")
      .style(fmt::format(
          "flex:1;min-width:0;display:flex;align-items:center;justify-content:center;background:{};color:{}", p.bg,
          p.muted))(span().cls("graph-note")(std::string(text)));
}

// Both shapes end in a semicolon because the callers append the colours directly after them.
constexpr std::string_view kButtonShape = "padding:2px 8px;border-radius:6px;font-size:12px;cursor:pointer;";
constexpr std::string_view kChipShape =
    "padding:2px 8px;border-radius:10px;font-size:10px;max-width:170px;overflow:hidden;text-overflow:ellipsis;"
    "white-space:nowrap;cursor:pointer;";

// Gives looks only; the caller chains the key, title and click handler on to the returned element.
// In the selected style `{0}` is used twice, so background and border share the accent colour.
Element chip(const GraphPalette& p, bool light, bool selected, std::string label) {
  return button()
      .cls("graph-chip")
      .cls_if(selected, "selected")
      .style(std::string(kChipShape) +
             (selected ? fmt::format("background:{0};border:1px solid {0};color:{1}", p.accent, on_accent(light))
                       : fmt::format("background:{};border:1px solid {};color:{}", p.surface, p.border, p.muted)))(
          std::move(label));
}

Element chain_row(const PanelState& st, const GraphData& g, const GraphPalette& p, bool light) {
  const std::string& selected = st.selected_chain.get();
  const bool show_all = st.show_all_chains.get();
  std::vector<Element> chips;
  // This chip is outside the limit of `kChipsShown` and is present however many chains there are.
  chips.push_back(chip(p, light, selected == kAllChains, "All").key("all").on_click([sel = st.selected_chain] {
    sel.set(std::string(kAllChains));
  }));
  const std::size_t count = g.chains.size();
  // `||` binds tighter than `?:`, so the condition is the whole of `show_all || count <=
  // kChipsShown`.
  const std::size_t shown = show_all || count <= kChipsShown ? count : kChipsShown;
  for (std::size_t i = 0; i < shown; ++i) {
    const ChainInfo& c = g.chains[i];
    // The index in the key keeps two chains of the same name apart as elements. The choice goes by
    // name alone, so both chips would be marked selected.
    chips.push_back(chip(p, light, selected == c.name, fmt::format("{} ({})", c.name, c.steps))
                        .cls("graph-chain-chip")
                        .key(fmt::format("{}#{}", c.name, i))
                        .title(fmt::format("{} — {} workflows", c.name, c.steps))
                        .on_click([sel = st.selected_chain, name = c.name] { sel.set(name); }));
  }
  const std::string link_style =
      std::string(kChipShape) + fmt::format("background:transparent;border:1px solid {};color:{}", p.border, p.accent);
  // "more" and "less" exclude each other, and neither shows when the chains fit within the limit.
  if (count > kChipsShown && !show_all) {
    chips.push_back(button().key("more").cls("graph-more").style(link_style).on_click([s = st.show_all_chains] {
      s.set(true);
    })(fmt::format("+{} more", count - kChipsShown)));
  } else if (count > kChipsShown) {
    chips.push_back(button().key("less").cls("graph-less").style(link_style).on_click([s = st.show_all_chains] {
      s.set(false);
    })("less"));
  }
  return div()
      .cls("graph-chains")
      .style("display:flex;flex-wrap:wrap;align-items:center;gap:4px;min-width:0")(std::move(chips));
}

// Lists the nodes with a check box each, narrowed by the search text. The search affects the rows
// of this list, not the drawing, which follows `excluded_nodes`.
Element filter_popover(const PanelState& st, const GraphData& g, const GraphPalette& p, bool light) {
  const std::set<std::string>& excluded = st.excluded_nodes.get();
  const std::string& search = st.node_search.get();
  const std::vector<std::string> ids = sorted_node_ids(g);
  std::map<std::string, std::string> groups;
  // `emplace` keeps the first entry, so for a repeated id the first node decides the colour of the
  // dot.
  for (const GraphNode& n : g.nodes) groups.emplace(n.id, node_json_group(n.json));

  std::string head = fmt::format("{} nodes", ids.size());
  if (!excluded.empty()) head += fmt::format(" · {} hidden", excluded.size());
  std::vector<Element> head_items;
  head_items.push_back(span().cls("graph-filter-count").style(fmt::format("flex:1;color:{}", p.text))(head));
  const std::string link = "background:none;border:0;padding:0 2px;cursor:pointer;font-size:11px;";
  // Offered only when something is hidden, as it would otherwise do nothing.
  if (!excluded.empty()) {
    head_items.push_back(button()
                             .cls("graph-show-all")
                             .style(link + fmt::format("color:{}", p.accent))
                             .on_click([ex = st.excluded_nodes] { ex.set({}); })("Show all"));
  }
  const bool all_hidden = excluded.size() == ids.size();
  head_items.push_back(button()
                           .cls("graph-toggle-all")
                           .style(link + fmt::format("color:{}", p.muted))
                           .on_click([ex = st.excluded_nodes, ids, all_hidden] {
                             if (all_hidden) {
                               ex.set({});
                             } else {
                               ex.set(std::set<std::string>(ids.begin(), ids.end()));
                             }
                           })(all_hidden ? "Show all" : "Hide all"));

  // Lower-cased once here and compared with each lower-cased id, so "ord" finds "Orders-In". An
  // empty search keeps all rows.
  const std::string needle = lowered(search);
  std::vector<Element> rows;
  std::map<std::string, int> seen;
  for (const std::string& id : ids) {
    if (!needle.empty() && lowered(id).find(needle) == std::string::npos) continue;
    const bool hidden = excluded.contains(id);
    auto git = groups.find(id);
    // An id without a group passes an empty name, leaving the choice of colour to `group_stroke`.
    const std::string_view dot = group_stroke(p, git == groups.end() ? std::string_view() : git->second);
    // Counts earlier rows with the same id, so that keys stay unique: a repeated "a" gives the
    // keys "a" and "a#1".
    const int nth = seen[id]++;
    rows.push_back(
        label()
            .key(nth == 0 ? id : fmt::format("{}#{}", id, nth))
            .cls("graph-node-row")
            .cls_if(hidden, "hidden")
            .attr("data-id", id)
            .style(fmt::format("display:flex;flex:none;align-items:center;gap:6px;padding:2px 4px;border-radius:4px;"
                               "cursor:pointer;background:{}",
                               hidden ? (light ? "rgba(0,0,0,0.04)" : "rgba(255,255,255,0.03)") : "transparent"))(
                input()
                    .attr("type", "checkbox")
                    .flag("checked", !hidden)
                    .on_change([ex = st.excluded_nodes, id](const Event& e) {
                      // Changes the one id inside the current set, so the other hidden nodes stay
                      // hidden. The change also sets off a new drawing and a save.
                      ex.update([&](std::set<std::string>& s) {
                        // A ticked box means shown, the reverse of membership in the set, so
                        // ticking erases the id.
                        if (e.checked) {
                          s.erase(id);
                        } else {
                          s.insert(id);
                        }
                      });
                    }),
                span()
                    .cls("graph-dot")
                    .style(fmt::format(
                        "display:inline-block;width:8px;height:8px;border-radius:50%;flex:none;background:{}", dot)),
                span()
                    .cls("graph-node-id")
                    .style(fmt::format("color:{};opacity:{};overflow:hidden;text-overflow:ellipsis;white-space:nowrap",
                                       p.text, hidden ? "0.4" : "1"))(id)));
  }
  Element list = div().cls("graph-node-list").style("overflow-y:auto;min-height:0;display:flex;flex-direction:column");
  if (rows.empty()) {
    list.children(div().cls("graph-no-matches").style(fmt::format("color:{};padding:4px", p.muted))("No matches"));
  } else {
    list.children(std::move(rows));
  }
  // Placed against the panel's root, over the drawing. Its z-index of 3 puts it above the header
  // (2) and the legend (1).
  return div()
      .cls("graph-popover")
      .attr("role", "dialog")
      .attr("aria-label", "Filter the graph")
      .style(fmt::format(
          "position:absolute;top:44px;left:16px;width:260px;max-height:420px;z-index:3;display:flex;"
          "flex-direction:column;gap:6px;padding:10px;box-sizing:border-box;background:{};border:1px solid {};"
          "border-radius:10px;box-shadow:0 8px 24px rgba(0,0,0,0.3);font-size:12px",
          p.surface, p.border))(
          div().cls("graph-filter-head").style("display:flex;align-items:center;gap:6px")(std::move(head_items)),
          input()
              .cls("graph-search")
              .attr("type", "text")
              .attr("placeholder", "Search nodes…")
              .value(search)
              .style(fmt::format("background:{};border:1px solid {};color:{};padding:4px 6px;border-radius:4px", p.bg,
                                 p.border, p.text))
              .on_input([s = st.node_search](const Event& e) { s.set(e.value); }),
          std::move(list));
}

Element legend(const GraphPalette& p) {
  auto dot = [](std::string_view fill, std::string_view stroke) {
    return span().style(
        fmt::format("display:inline-block;width:12px;height:12px;border-radius:50%;box-sizing:border-box;"
                    "background:{};border:2px solid {}",
                    fill, stroke));
  };
  auto line = [](std::string_view colour, std::string_view extra) {
    // `extra` is added straight after the colour, so it has to begin with a semicolon, as
    // ";opacity:0.5" does.
    return span().style(fmt::format("display:inline-block;width:24px;height:2px;background:{}{}", colour, extra));
  };
  auto row = [](Element sample, std::string text) {
    return div()
        .cls("graph-legend-row")
        .style("display:flex;align-items:center;gap:6px")(
            span().style("display:inline-flex;width:24px;justify-content:center")(std::move(sample)), std::move(text));
  };
  return div()
      .cls("graph-legend")
      .style(fmt::format(
          "position:absolute;bottom:16px;left:16px;z-index:1;display:flex;flex-direction:column;gap:4px;padding:8px 10px;"
          "background:{};border:1px solid {};color:{};font-size:11px;border-radius:8px",
          p.surface, p.border, p.muted))(
          row(dot(p.http_fill, p.http_stroke), "HTTP trigger"), row(dot(p.queue_fill, p.queue_stroke), "Queue trigger"),
          row(dot(p.blob_fill, p.blob_stroke), "Blob trigger"),
          row(dot(p.recurrence_fill, p.recurrence_stroke), "Recurrence"), row(line(p.edge_queue, ""), "Queue link"),
          row(line(p.edge_eventgrid, ""), "EventGrid"), row(line(p.edge_invoke, ";opacity:0.5"), "Invoke (child)"));
}

}  // namespace

// A plain text search, not a JSON parse: the marker must appear exactly so, with one space after
// the colon. From `{"id": "a", "group": "queue"}` it returns `queue`. Without the marker the
// result is empty, and without a closing quote it is the rest of the text.
std::string node_json_group(std::string_view node_json) {
  constexpr std::string_view marker = "\"group\": \"";
  auto at = node_json.find(marker);
  if (at == std::string_view::npos) return {};
  auto start = at + marker.size();
  auto end = node_json.find('"', start);
  return std::string(node_json.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Byte order, so "B" comes before "a". Repeated ids are kept, which is why the popover numbers its
// row keys.
std::vector<std::string> sorted_node_ids(const GraphData& graph) {
  std::vector<std::string> ids;
  ids.reserve(graph.nodes.size());
  for (const GraphNode& n : graph.nodes) ids.push_back(n.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

Element GraphPanel(Scope& cx, const GraphPanelProps& props) {
  PanelState st;
  st.prefs_loaded = cx.use_signal(false);
  st.graph = cx.use_signal(GraphState{});
  st.selected_chain = cx.use_signal(std::string(kAllChains));
  st.show_all_chains = cx.use_signal(false);
  st.excluded_nodes = cx.use_signal(std::set<std::string>{});
  st.filter_open = cx.use_signal(false);
  st.node_search = cx.use_signal(std::string());
  st.rescan_count = cx.use_signal<std::uint32_t>(0);
  // Copied because the effects and tasks below use it after this call has returned.
  const std::string workspace = props.workspace_path;
  const Signal<bool> light_theme = props.light_theme;
  const Signal<std::uint64_t> page_loads = cx.app().page_loads();

  // D3 is the program's own copy; the drawing script waits for it when it is not there yet.
  cx.head("graph-d3", Element::make_tag("script").attr("src", "a/d3.js"));

  // The stored choices are read first, so that the first save writes what was read.
  cx.use_coroutine([st, workspace] { return load_prefs(st, workspace); });

  // Build: once the choices are read, and again at every re-scan.
  cx.use_effect([&cx, st, workspace] {
    st.rescan_count.get();
    // The read also ties the effect to the flag, so the first build starts when `load_prefs` sets
    // it.
    if (!st.prefs_loaded.get()) return;
    // Back to `Building`, so the note replaces the old graph during a re-scan. It is untracked so
    // that writing `graph` does not make this effect depend on it and start builds in a loop.
    untracked([&] { st.graph.set(GraphState{}); });
    cx.spawn(build_graph(st, workspace));
  });

  // Save: the choices as read, then after every change of them.
  auto& pending = cx.use_hook<std::shared_ptr<PendingSave>>([] { return std::make_shared<PendingSave>(); });
  cx.use_effect([&cx, st, workspace, pending] {
    // Before the flag is set the signals still hold the defaults, and saving those would overwrite
    // the stored choices before they were read.
    if (!st.prefs_loaded.get()) return;
    {
      // A save job may be copying these members on a pool thread at this moment.
      std::lock_guard<std::mutex> hold(pending->lock);
      pending->selected = st.selected_chain.get();
      pending->excluded = st.excluded_nodes.get();
    }
    cx.spawn(save_prefs(workspace, pending));
  });

  // Draw: a new graph, another chain, other hidden nodes, the other theme, a reloaded page.
  auto& latest_draw = cx.use_hook<std::shared_ptr<std::uint64_t>>([] { return std::make_shared<std::uint64_t>(0); });
  cx.use_effect([&cx, st, light_theme, page_loads, latest = latest_draw] {
    const GraphState& g = st.graph.get();
    // In these cases the panel shows a note and no SVG. The effect has already read `graph`, so it
    // runs again when a build delivers one.
    if (g.kind != GraphState::Kind::Ready || g.data->nodes.empty()) return;
    page_loads.get();
    // The job gets a snapshot with its own copies and a shared hold on the graph, so it reads no
    // signals from a pool thread.
    GraphDrawState state{.selected_chain = st.selected_chain.get(),
                         .graph = g.data,
                         .excluded_nodes = st.excluded_nodes.get(),
                         .light = light_theme.get()};
    cx.spawn(draw_graph(std::move(state), latest));
  });

  const bool light = light_theme.get();
  const GraphPalette& p = graph_palette(light);
  const GraphState& g = st.graph.get();
  // The order of these checks matters: `data` is null in both other states, and `||` stops at
  // `NoGraph` before `g.data` is dereferenced.
  if (g.kind == GraphState::Kind::Building) return centred_note(p, "Loading graph…");
  if (g.kind == GraphState::Kind::NoGraph || g.data->nodes.empty()) return centred_note(p, "No workflows found");
  const GraphData& data = *g.data;

  const std::size_t hidden = st.excluded_nodes.get().size();
  // The button is also marked while the popover is open with nothing hidden, so it shows which
  // control the popover belongs to.
  const bool filter_active = hidden > 0 || st.filter_open.get();
  // Positioned with a z-index of 2, so the header stays above the legend. The click handlers use
  // `peek`, as they need the present value and no subscription to it.
  Element header =
      div()
          .key("header")
          .cls("graph-header")
          .style(
              "position:relative;z-index:2;display:flex;align-items:center;flex-wrap:wrap;gap:8px;padding:10px 16px")(
              span()
                  .cls("graph-title")
                  .style(fmt::format("color:{};font-size:14px;font-weight:600", p.accent))("vesk-chain"),
              button()
                  .cls("graph-rescan")
                  .title("Re-scan workflows")
                  .style(std::string(kButtonShape) +
                         fmt::format("background:transparent;border:1px solid {};color:{}", p.border, p.muted))
                  .on_click([n = st.rescan_count] { n.set(n.peek() + 1); })("⟳"),
              button()
                  .cls("graph-filter-btn")
                  .cls_if(filter_active, "active")
                  .title("Show / hide nodes")
                  .style(std::string(kButtonShape) +
                         (filter_active
                              ? fmt::format("background:{};color:{};border:1px solid {}", p.accent, on_accent(light),
                                            p.border)
                              : fmt::format("background:transparent;color:{};border:1px solid {}", p.muted, p.border)))
                  .on_click([open = st.filter_open] { open.set(!open.peek()); })(
                      hidden > 0 ? fmt::format("⊞ Filter ({} hidden)", hidden) : std::string("⊞ Filter")),
              chain_row(st, data, p, light));

  // When closed this is an empty element, so the popover's rows are built only while it is open.
  Element popover = st.filter_open.get() ? filter_popover(st, data, p, light).key("popover") : Element();

  // The drawing and the tooltip belong to the page script: re-renders leave them alone.
  // Keyed, so that the popover coming and going moves nothing else.
  Element drawing = svg()
                        .key("svg")
                        .id("graph-svg")
                        .attr("data-page-owned", "")
                        .attr("width", "100%")
                        .attr("height", "100%")
                        .style("flex:1;min-height:0;display:block");
  // `pointer-events:none` keeps the tooltip from catching the mouse under the cursor, which would
  // take the hover away from the node beneath it.
  Element tooltip =
      div()
          .key("tooltip")
          .id("graph-tooltip")
          .attr("data-page-owned", "")
          .style(fmt::format("position:fixed;display:none;pointer-events:none;z-index:10;padding:6px 8px;"
                             "border-radius:6px;background:{};border:1px solid {};color:{};font-size:12px",
                             p.surface, p.border, p.text));

  // `position:relative` makes this the reference for the absolutely placed legend and popover, and
  // the hidden overflow clips them to the panel.
  return div()
      .id("graph-panel")
      .style(fmt::format(
          "flex:1;min-width:0;display:flex;flex-direction:column;position:relative;overflow:hidden;background:{}",
          p.bg))(std::move(header), legend(p).key("legend"), std::move(popover), std::move(drawing),
                 std::move(tooltip));
}

// The outer element is the view's frame; the state lives in the keyed `GraphPanel` component
// inside it.
Element graph_view(const std::string& workspace, Signal<bool> light_theme) {
  return div()
      .id("view-graph")
      .cls("view-graph")(
          component(GraphPanel, GraphPanelProps{workspace, std::move(light_theme)}, "GraphPanel").key("graph-panel"));
}

}  // namespace corvane::screens
