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
                             .edge_label = "#8b949e"};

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
                              .edge_label = "#656d76"};

std::string palette_json(const GraphPalette& p) {
  auto s = [](std::string_view v) { return std::string(v); };
  nlohmann::ordered_json j = {
      {"surface", s(p.surface)},
      {"border", s(p.border)},
      {"text", s(p.text)},
      {"edgeLabel", s(p.edge_label)},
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

    const sim = d3.forceSimulation(NODES)
      .force('link', d3.forceLink(EDGES).id((d) => d.id).distance(140))
      .force('charge', d3.forceManyBody().strength(-400))
      .force('center', d3.forceCenter(width / 2, height / 2))
      // Chains that share nothing stay near the middle instead of drifting out of view.
      .force('x', d3.forceX(width / 2).strength(0.12))
      .force('y', d3.forceY(height / 2).strength(0.12))
      // A node keeps its name's width clear, so names and edge labels do not cover it.
      .force('collide', d3.forceCollide((d) => 18 + Math.min(String(d.id).length, 40) * 3.3));
    svgEl.__graphSimulation = sim;

    const kindOf = (e) => (kinds.includes(e.kind) ? e.kind : 'other');
    const link = g.append('g').selectAll('line').data(EDGES).join('line')
      .attr('class', (e) => 'graph-edge edge-' + e.kind)
      .attr('fill', 'none')
      .attr('stroke-opacity', 0.5)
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
      link.attr('stroke-opacity', 0.5);
      linkLabel.attr('opacity', 1);
    });

    // Where along its edge (share of the way, side) each label sits; settled once the
    // layout has, so that no label covers a node or its name.
    const place = new Map();
    const labelAt = (e) => {
      const [t, side] = place.get(e) || [0.5, 1];
      const dx = e.target.x - e.source.x, dy = e.target.y - e.source.y;
      const len = Math.hypot(dx, dy) || 1;
      return [e.source.x + dx * t - (dy / len) * 10 * side, e.source.y + dy * t + (dx / len) * 10 * side];
    };
    const nodeBoxes = () => NODES.map((d) => [d.x - 12, d.y - 12, d.x + 16 + String(d.id).length * 6.6, d.y + 12]);
    const clearLabels = () => {
      const boxes = nodeBoxes();
      const hits = (b) => boxes.some((n) => b[0] < n[2] && n[0] < b[2] && b[1] < n[3] && n[1] < b[3]);
      for (const e of labelled) {
        const half = String(e.label).replace('queue:', '').length * 2.8 + 2;
        for (const t of [0.5, 0.38, 0.62, 0.28, 0.72]) {
          let found = false;
          for (const side of [1, -1]) {
            place.set(e, [t, side]);
            const [x, y] = labelAt(e);
            if (!hits([x - half, y - 9, x + half, y + 3])) { found = true; break; }
          }
          if (found) break;
          place.set(e, [0.5, 1]);
        }
      }
      linkLabel.attr('x', (e) => labelAt(e)[0]).attr('y', (e) => labelAt(e)[1]);
    };
    // The whole graph in view, names included, once the layout has settled.
    let fitted = false;
    const fit = () => {
      const b = g.node().getBBox();
      if (!b.width || !b.height) return;
      const pad = 24;
      const scale = Math.min(1.2, (width - 2 * pad) / b.width, (height - 2 * pad) / b.height);
      const tx = width / 2 - scale * (b.x + b.width / 2);
      const ty = height / 2 - scale * (b.y + b.height / 2);
      svg.call(zoom.transform, d3.zoomIdentity.translate(tx, ty).scale(scale));
      fitted = true;
    };
    sim.on('end', () => {
      clearLabels();
      if (!fitted) fit();
    });
    svgEl.__graphFit = fit;

    sim.on('tick', () => {
      link.attr('x1', (e) => e.source.x).attr('y1', (e) => e.source.y)
        .attr('x2', (e) => e.target.x).attr('y2', (e) => e.target.y);
      // An edge label sits beside its edge's middle, off the line and the nodes' names.
      linkLabel.attr('x', (e) => labelAt(e)[0]).attr('y', (e) => labelAt(e)[1]);
      node.attr('transform', (d) => 'translate(' + d.x + ',' + d.y + ')');
    });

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
