#pragma once
// The Graph view's colours and the page script that draws the visible part of a chain
// graph with the page's D3 (served by the program as a/d3.js, never fetched from outside).
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "vesk_chain/graph_data.h"

namespace corvane {

// The colours of the Graph view, by role; one set per theme.
struct GraphPalette {
  std::string_view bg, surface, border, text, muted, accent;
  std::string_view http_stroke, queue_stroke, blob_stroke, recurrence_stroke, generic_stroke;
  std::string_view http_fill, queue_fill, blob_fill, recurrence_fill, generic_fill;
  std::string_view edge_queue, edge_eventgrid, edge_invoke, edge_function, edge_other, edge_label;
  // The edges' stroke opacity, as a decimal text.
  std::string_view edge_opacity;
};

const GraphPalette& graph_palette(bool light);

// Broken nodes look the same in both themes.
inline constexpr std::string_view kBrokenFill = "rgba(248,81,73,0.25)";
inline constexpr std::string_view kBrokenStroke = "#f85149";

// The stroke colour of a node group ("http", "queue", "blob", "recurrence"; any other
// group, or none, is drawn as "generic").
std::string_view group_stroke(const GraphPalette& p, std::string_view group);

// What one drawing shows: a snapshot taken on the UI thread, read on a worker.
struct GraphDrawState {
  std::string selected_chain;              // a chain name, or "All"
  std::shared_ptr<const GraphData> graph;  // never null
  std::set<std::string> excluded_nodes;
  bool light = false;
};

// The script for the visible nodes and edges of `state`. Pure.
std::string render_graph_view(const GraphDrawState& state);
// The drawing script with two JSON array texts (node and edge objects) and a palette.
std::string build_graph_script(std::string_view nodes_json, std::string_view edges_json, const GraphPalette& palette);

}  // namespace corvane
