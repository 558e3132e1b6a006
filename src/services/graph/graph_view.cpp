#include "services/graph/graph_view.h"

#include <nlohmann/json.hpp>

namespace corvane {

namespace {

constexpr GraphPalette kDark{.bg = "#0d1117",
                             .surface = "#161b22",
                             .border = "#30363d",
                             .text = "#c9d1d9",
                             .muted = "#8b949e",
                             .accent = "#58a6ff",
                             .http_stroke = "#3fb950",
                             .queue_stroke = "#58a6ff",
                             .blob_stroke = "#d29922",
                             .recurrence_stroke = "#bc8cff",
                             .generic_stroke = "#8b949e",
                             .http_fill = "#1a3a2a",
                             .queue_fill = "#1a2a3a",
                             .blob_fill = "#2a2a1a",
                             .recurrence_fill = "#2a1a2a",
                             .generic_fill = "#1a1a2a",
                             .edge_queue = "#f0c040",
                             .edge_eventgrid = "#c060e0",
                             .edge_invoke = "#4080d0",
                             .edge_function = "#40c080",
                             .edge_other = "#888",
                             .edge_label = "#8b949e",
                             // Half-drawn, the blue and purple edges fall under 3:1 against
                             // the near-black background.
                             .edge_opacity = "0.8"};

constexpr GraphPalette kLight{.bg = "#ffffff",
                              .surface = "#f6f8fa",
                              .border = "#d0d7de",
                              .text = "#1f2328",
                              .muted = "#656d76",
                              .accent = "#0969da",
                              .http_stroke = "#1a7f37",
                              .queue_stroke = "#0969da",
                              .blob_stroke = "#9a6700",
                              .recurrence_stroke = "#8250df",
                              .generic_stroke = "#656d76",
                              .http_fill = "#dafbe1",
                              .queue_fill = "#ddf4ff",
                              .blob_fill = "#fff8c5",
                              .recurrence_fill = "#fbefff",
                              .generic_fill = "#eaeef2",
                              .edge_queue = "#b08800",
                              .edge_eventgrid = "#8250df",
                              .edge_invoke = "#0969da",
                              .edge_function = "#1a7f37",
                              .edge_other = "#8c959f",
                              .edge_label = "#656d76",
                              .edge_opacity = "0.5"};

std::string palette_json(const GraphPalette& p) {
  auto s = [](std::string_view v) { return std::string(v); };
  nlohmann::ordered_json j = {
      {"surface", s(p.surface)},
      {"border", s(p.border)},
      {"text", s(p.text)},
      {"edgeLabel", s(p.edge_label)},
      {"edgeOpacity", std::stod(std::string(p.edge_opacity))},
      {"edge",
       {{"queue", s(p.edge_queue)},
        {"eventgrid", s(p.edge_eventgrid)},
        {"invoke", s(p.edge_invoke)},
        {"function", s(p.edge_function)},
        {"other", s(p.edge_other)}}},
      {"fill",
       {{"http", s(p.http_fill)},
        {"queue", s(p.queue_fill)},
        {"blob", s(p.blob_fill)},
        {"recurrence", s(p.recurrence_fill)},
        {"generic", s(p.generic_fill)},
        {"broken", s(kBrokenFill)}}},
      {"stroke",
       {{"http", s(p.http_stroke)},
        {"queue", s(p.queue_stroke)},
        {"blob", s(p.blob_stroke)},
        {"recurrence", s(p.recurrence_stroke)},
        {"generic", s(p.generic_stroke)},
        {"broken", s(kBrokenStroke)}}},
  };
  return j.dump();
}

// The body of the drawing. NODES, EDGES and PALETTE are bound by the caller's prologue.
// Each evaluation clears the SVG; a drawing that waits for D3 gives way to a newer one.
constexpr std::string_view kScriptBody = R"JS(
  let svgEl = document.getElementById('graph-svg');
  if (!svgEl) return;
  const token = (window.__corvaneGraphDrawing = (window.__corvaneGraphDrawing || 0) + 1);
  if (svgEl.__graphSimulation) { svgEl.__graphSimulation.stop(); svgEl.__graphSimulation = null; }
  while (svgEl.firstChild) svgEl.removeChild(svgEl.firstChild);
  const kinds = ['queue', 'eventgrid', 'invoke', 'function', 'other'];
  const edgeColour = (k) => P.edge[k] || P.edge.other;
  const groupOf = (g) => (g in P.fill ? g : 'generic');

  function draw() {
    if (token !== window.__corvaneGraphDrawing || !svgEl.isConnected) return;
    while (svgEl.firstChild) svgEl.removeChild(svgEl.firstChild);
    const d3 = window.d3;
    const tip = document.getElementById('graph-tooltip');
    const box = svgEl.getBoundingClientRect();
    const width = box.width || 800;
    const height = box.height || 600;
    const svg = d3.select(svgEl);
    const g = svg.append('g');
    const zoom = d3.zoom().scaleExtent([0.1, 4]).on('zoom', (ev) => g.attr('transform', ev.transform));
    svg.call(zoom).on('dblclick.zoom', null);

    const defs = svg.append('defs');
    for (const k of kinds) {
      defs.append('marker').attr('id', 'arrow-' + k).attr('viewBox', '0 -5 10 10')
        .attr('refX', 22).attr('refY', 0).attr('markerWidth', 6).attr('markerHeight', 6)
        .attr('orient', 'auto')
        .append('path').attr('d', 'M0,-5L10,0L0,5').attr('fill', edgeColour(k));
    }

    // The layout is worked out in a frame of its own, centred on 0,0, before anything is
    // shown: the same graph comes out the same on every drawing, whatever the size of the
    // area, the theme or the machine's speed; the view is then fitted to the area.
    const sim = d3.forceSimulation(NODES)
      .randomSource(d3.randomLcg(0x5eed))
      .force('link', d3.forceLink(EDGES).id((d) => d.id).distance(140))
      .force('charge', d3.forceManyBody().strength(-400))
      .force('center', d3.forceCenter(0, 0))
      // Chains that share nothing stay near the middle instead of drifting out of view.
      .force('x', d3.forceX(0).strength(0.12))
      .force('y', d3.forceY(0).strength(0.12))
      // A node keeps its name's width clear, so names and edge labels do not cover it.
      .force('collide', d3.forceCollide((d) => 18 + Math.min(String(d.id).length, 40) * 3.3))
      .stop();
    svgEl.__graphSimulation = sim;
    for (let i = 0; i < 1000 && sim.alpha() >= sim.alphaMin(); ++i) sim.tick();

    const kindOf = (e) => (kinds.includes(e.kind) ? e.kind : 'other');
    const link = g.append('g').selectAll('line').data(EDGES).join('line')
      .attr('class', (e) => 'graph-edge edge-' + e.kind)
      .attr('fill', 'none')
      .attr('stroke-opacity', P.edgeOpacity)
      .attr('stroke', (e) => edgeColour(e.kind))
      .attr('stroke-width', (e) => (e.kind === 'invoke' ? 1 : 2))
      .attr('stroke-dasharray', (e) => (e.kind === 'invoke' ? '6 3' : e.kind === 'function' ? '4 4' : null))
      .attr('marker-end', (e) => 'url(#arrow-' + kindOf(e) + ')');

    const labelled = EDGES.filter((e) => e.kind !== 'invoke');
    const linkLabel = g.append('g').selectAll('text').data(labelled).join('text')
      .attr('class', 'graph-edge-label')
      .attr('font-size', '9px')
      .attr('fill', P.edgeLabel)
      .attr('pointer-events', 'none')
      .attr('text-anchor', 'middle')
      .attr('paint-order', 'stroke')
      .attr('stroke', P.surface)
      .attr('stroke-width', 3)
      .text((e) => String(e.label).replace('queue:', ''));

    const node = g.append('g').selectAll('g').data(NODES).join('g')
      .attr('class', 'graph-node')
      .call(d3.drag()
        .on('start', (ev, d) => { if (!ev.active) sim.alphaTarget(0.3).restart(); d.fx = d.x; d.fy = d.y; })
        .on('drag', (ev, d) => { d.fx = ev.x; d.fy = ev.y; })
        .on('end', (ev, d) => { if (!ev.active) sim.alphaTarget(0); d.fx = null; d.fy = null; }));

    const circle = node.append('circle')
      .attr('r', (d) => (d.group === 'generic' ? 6 : 10))
      .attr('fill', (d) => P.fill[groupOf(d.group)])
      .attr('stroke', (d) => P.stroke[groupOf(d.group)])
      .attr('stroke-width', 2)
      .style('cursor', 'pointer');
    const label = node.append('text')
      .attr('dx', 14).attr('dy', 4)
      .attr('fill', P.text)
      .attr('font-size', '11px')
      .attr('pointer-events', 'none')
      .text((d) => d.id);

    if (tip) {
      // The tooltip is the page's: its colours follow the theme of each drawing.
      tip.style.background = P.surface;
      tip.style.border = '1px solid ' + P.border;
      tip.style.color = P.text;
      node.on('mouseenter', (ev, d) => {
        tip.textContent = '';
        const b = document.createElement('b');
        b.textContent = d.id;
        tip.append(b, document.createElement('br'), document.createTextNode(d.trigger || 'no trigger'));
        tip.style.display = 'block';
      }).on('mousemove', (ev) => {
        tip.style.left = (ev.clientX + 12) + 'px';
        tip.style.top = (ev.clientY - 20) + 'px';
      }).on('mouseleave', () => { tip.style.display = 'none'; });
    }

    node.on('click', (ev, d) => {
      const near = new Set([d.id]);
      for (const e of EDGES) {
        if (e.source.id === d.id) near.add(e.target.id);
        if (e.target.id === d.id) near.add(e.source.id);
      }
      const both = (e) => near.has(e.source.id) && near.has(e.target.id);
      circle.attr('fill-opacity', (n) => (near.has(n.id) ? 1 : 0.15));
      label.attr('opacity', (n) => (near.has(n.id) ? 1 : 0.2));
      link.attr('stroke-opacity', (e) => (both(e) ? 0.9 : 0.1));
      linkLabel.attr('opacity', (e) => (both(e) ? 1 : 0.1));
    });
    svg.on('dblclick', () => {
      circle.attr('fill-opacity', 1);
      label.attr('opacity', 1);
      link.attr('stroke-opacity', P.edgeOpacity);
      linkLabel.attr('opacity', 1);
    });

    // Where each edge label sits: a share of the way along its edge, a side and a distance
    // off the line. The candidates are tried in order against the measured boxes of every
    // node, its name and the labels placed before; the first that meets none is taken, and
    // a label that finds no free place is not shown rather than drawn over a name.
    const place = new Map();
    const labelAt = (e) => {
      const [t, side, off] = place.get(e) || [0.5, 1, 10];
      const dx = e.target.x - e.source.x, dy = e.target.y - e.source.y;
      const len = Math.hypot(dx, dy) || 1;
      return [e.source.x + dx * t - (dy / len) * off * side, e.source.y + dy * t + (dx / len) * off * side];
    };
    const candidates = [];
    for (const off of [10, 18, 28]) {
      for (const t of [0.5, 0.4, 0.6, 0.3, 0.7, 0.22, 0.78]) for (const side of [1, -1]) candidates.push([t, side, off]);
    }
    const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    const grow = (b, m) => ({ x: b.x - m, y: b.y - m, width: b.width + 2 * m, height: b.height + 2 * m });
    const clearLabels = () => {
      const taken = [];
      node.each(function (d) {
        const r = d.group === 'generic' ? 6 : 10;
        taken.push({ x: d.x - r - 2, y: d.y - r - 2, width: 2 * r + 4, height: 2 * r + 4 });
        const t = this.querySelector('text').getBBox();
        taken.push({ x: d.x + t.x, y: d.y + t.y, width: t.width, height: t.height });
      });
      let hidden = 0;
      linkLabel.each(function (e) {
        const el = d3.select(this).style('display', null);
        let box = null;
        for (const c of candidates) {
          place.set(e, c);
          const [x, y] = labelAt(e);
          el.attr('x', x).attr('y', y);
          const b = grow(this.getBBox(), 1);
          if (!taken.some((n) => overlap(b, n))) { box = b; break; }
        }
        if (box) taken.push(box);
        else { el.style('display', 'none'); hidden += 1; }
      });
      svgEl.dataset.hiddenEdgeLabels = String(hidden);
    };
    // The whole graph in view, names included, scaled to the area as it is now.
    const fit = () => {
      const area = svgEl.getBoundingClientRect();
      const b = g.node().getBBox();
      if (!area.width || !area.height || !b.width || !b.height) return;
      const pad = 24;
      const scale = Math.min(1.2, (area.width - 2 * pad) / b.width, (area.height - 2 * pad) / b.height);
      const tx = area.width / 2 - scale * (b.x + b.width / 2);
      const ty = area.height / 2 - scale * (b.y + b.height / 2);
      svg.call(zoom.transform, d3.zoomIdentity.translate(tx, ty).scale(scale));
      svgEl.dataset.fittedTo = token + ':' + Math.round(area.width) + 'x' + Math.round(area.height);
    };
    svgEl.__graphFit = fit;

    const show = () => {
      link.attr('x1', (e) => e.source.x).attr('y1', (e) => e.source.y)
        .attr('x2', (e) => e.target.x).attr('y2', (e) => e.target.y);
      linkLabel.attr('x', (e) => labelAt(e)[0]).attr('y', (e) => labelAt(e)[1]);
      node.attr('transform', (d) => 'translate(' + d.x + ',' + d.y + ')');
    };
    // A drag moves the layout again; its labels are placed anew once it has settled.
    sim.on('tick', show).on('end', clearLabels);
    show();
    clearLabels();
    fit();

    // A window or pane that changes the area's size gets the graph fitted to it again.
    if (svgEl.__graphResize) svgEl.__graphResize.disconnect();
    const sizeOf = () => {
      const area = svgEl.getBoundingClientRect();
      return Math.round(area.width) + 'x' + Math.round(area.height);
    };
    let lastSize = sizeOf();
    const resize = new ResizeObserver(() => {
      if (token !== window.__corvaneGraphDrawing) { resize.disconnect(); return; }
      const size = sizeOf();
      if (size === lastSize) return;
      lastSize = size;
      // Names measured while the area was hidden measured nothing: they are placed again.
      clearLabels();
      fit();
    });
    resize.observe(svgEl);
    svgEl.__graphResize = resize;

    // Should the window's markup ever bring a fresh, empty drawing area in place of this
    // one, the same graph is drawn there again from where its nodes are.
    if (window.__corvaneGraphWatch) window.__corvaneGraphWatch.disconnect();
    const watch = new MutationObserver(() => {
      if (token !== window.__corvaneGraphDrawing) { watch.disconnect(); return; }
      const now = document.getElementById('graph-svg');
      if (now && now !== svgEl && !now.firstChild) {
        watch.disconnect();
        sim.stop();
        svgEl = now;
        draw();
      }
    });
    watch.observe(document.body, { childList: true, subtree: true });
    window.__corvaneGraphWatch = watch;
  }

  if (window.d3) { draw(); return; }
  // D3 comes from the program's own asset, which the panel puts in the head; wait for it.
  let lib = document.querySelector('script[src="a/d3.js"]');
  if (!lib) {
    lib = document.createElement('script');
    lib.src = 'a/d3.js';
    document.head.appendChild(lib);
  }
  let waited = 0;
  const ready = () => {
    if (window.d3) { draw(); return; }
    if ((waited += 50) < 20000) setTimeout(ready, 50);
  };
  lib.addEventListener('load', ready, { once: true });
  setTimeout(ready, 50);
)JS";

}  // namespace

const GraphPalette& graph_palette(bool light) { return light ? kLight : kDark; }

std::string_view group_stroke(const GraphPalette& p, std::string_view group) {
  if (group == "http") return p.http_stroke;
  if (group == "queue") return p.queue_stroke;
  if (group == "blob") return p.blob_stroke;
  if (group == "recurrence") return p.recurrence_stroke;
  return p.generic_stroke;
}

std::string build_graph_script(std::string_view nodes_json, std::string_view edges_json, const GraphPalette& palette) {
  std::string out;
  out.reserve(kScriptBody.size() + nodes_json.size() + edges_json.size() + 1024);
  out += "(function () {\n  const NODES = ";
  out += nodes_json;
  out += ";\n  const EDGES = ";
  out += edges_json;
  out += ";\n  const P = ";
  out += palette_json(palette);
  out += ";";
  out += kScriptBody;
  out += "})();\n";
  return out;
}

std::string render_graph_view(const GraphDrawState& state) {
  const VisibleGraph visible = visible_graph(*state.graph, state.selected_chain, state.excluded_nodes);
  auto join = [](const auto& items) {
    std::string s = "[";
    bool first = true;
    for (const auto* item : items) {
      if (!first) s += ',';
      first = false;
      s += item->json;
    }
    s += ']';
    return s;
  };
  return build_graph_script(join(visible.nodes), join(visible.edges), graph_palette(state.light));
}

}  // namespace corvane
