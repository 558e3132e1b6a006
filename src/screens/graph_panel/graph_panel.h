#pragma once
// The Graph view: the workflow chain graph of the workspace, drawn by the page's D3, with a
// re-scan button, a node filter, one chip per chain and a legend. The selected chain and
// the hidden nodes are kept per workspace in config.json and come back when the
// workspace is opened again.
//
// Properties: the workspace folder as the main screen has it (used unchanged as the key
// of the stored choices) and the window's light-theme flag. The panel stays mounted once
// its view was opened; its state lives as long as the project window.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/component.h"
#include "vesk_chain/graph_data.h"

namespace corvane::screens {

struct GraphPanelProps {
  std::string workspace_path;
  ui::Signal<bool> light_theme;
  bool operator==(const GraphPanelProps&) const = default;
};

ui::Element GraphPanel(ui::Scope& cx, const GraphPanelProps& props);

// The Graph view as the main screen hosts it.
ui::Element graph_view(const std::string& workspace, ui::Signal<bool> light_theme);

// The group written in a node's JSON text (the text after `"group": "` up to the next
// quote); empty when there is none.
std::string node_json_group(std::string_view node_json);

// The filter popover's list: every node id, duplicates kept, in ascending byte order.
std::vector<std::string> sorted_node_ids(const GraphData& graph);

}  // namespace corvane::screens
